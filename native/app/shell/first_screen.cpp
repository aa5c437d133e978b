/*
 * Stores a copy of what the window shows and puts it into the entry document at the next start.
 * keep_first_screen builds a record from the page's message and writes it beside the settings. At
 * a start, first_screen_for_start accepts that record only if the path, look and text hash all
 * still match, and turns it into markup. FirstScreenSlot passes the result between threads once,
 * and with_first_screen inserts it into the document.
 */
#include "app/shell/first_screen.hpp"

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/shell/page_messages.hpp"
#include "app/shell/shell.hpp"
#include "core/document_file.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/replace_file.hpp"
#include "core/sync.hpp"
#include "core/tabs.hpp"

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::string_view TARGET = "mirelpad_lib::shell";
// This and the two places below must match the entry document byte for byte; if one is not found,
// with_first_screen returns the document unchanged.
constexpr std::string_view DATA_ELEMENT = R"(<script type="application/json" id="mp-first-screen"></script>)";
// The copy's style elements go before the first screen's sheet, where the page's own come, so that the page's
// rules override them; its layer after the page's root element, before the script that scrolls it.
constexpr std::string_view HEAD_PLACE = R"(<style id="mp-first-style">)";
constexpr std::string_view BODY_PLACE = "<div id=\"app\"></div>\n";
constexpr std::string_view UNSAVED_KEY_PREFIX = "unsaved:";

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // The high half of the byte comes first, so 0xaf becomes "af" and the 32 bytes give 64 digits.
    hex += HEX[byte >> 4];
    hex += HEX[byte & 0xf];
  }
  return hex;
}

// Accepts lower case only, because the hash is later compared as text with what sha256_hex writes.
bool is_sha256_hex(std::string_view text) {
  return text.size() == 2 * crypto_hash_sha256_BYTES &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<Json> read_record(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  // The size is checked before reading, so a huge file is not loaded. A missing file ends here
  // too, through the error code.
  if (error || size > 2 * MAX_FIRST_SCREEN_BYTES) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // With exceptions turned off, broken JSON gives a discarded value, which the object test below
  // refuses.
  Json record = Json::parse(text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  return record;
}

// Only one copy is written at a time, so the last one the page sent is the one that stays.
std::mutex& write_lock() {
  static std::mutex lock;  // a leaf lock
  return lock;
}

}  // namespace

Json first_screen_look(const core::AppSettings& settings) {
  const Json all = core::settings_to_json(settings);
  Json look = Json::object();
  for (const char* key : {"theme", "themeName", "colors", "zoom", "showLogo", "formatToolbar", "lineNumbers",
                          "wordCount", "renderHtml", "language", "systemTitleBar", "palette", "contentWidth"}) {
    // A missing setting is stored as null, so the set of keys stays fixed. Adding a key or
    // changing the order makes older records differ, and they are then ignored until the page
    // sends a new copy.
    look[key] = all.contains(key) ? all[key] : Json(nullptr);
  }
  return look;
}

std::optional<Json> first_screen_record(const Json& message, std::string_view tab_path,
                                        const core::AppSettings& settings) {
  const auto hash = text_member(message, "hash");
  const Json* screen = object_member(message, "screen");
  if (!hash || !is_sha256_hex(*hash) || screen == nullptr) return std::nullopt;
  const auto path = text_member(*screen, "path");
  // A copy that names another file than the tab's is refused, so one document's picture is not
  // stored under another's path.
  if (!path || !core::same_path(*path, tab_path)) return std::nullopt;
  Json record = Json::object();
  record["path"] = std::string(tab_path);
  record["hash"] = *hash;
  record["look"] = first_screen_look(settings);
  record["screen"] = *screen;
  return record;
}

void keep_first_screen(Shell& shell, const Json& message) {
  const auto doc_id = text_member(message, "docId");
  if (!doc_id) return;
  std::optional<Json> record;
  {
    auto state = core::lock(shell.state);  // rank 2
    const core::ShellTab* tab = core::find_tab(state->tabs, *doc_id);
    if (tab == nullptr || !tab->path) return;
    // Built under the lock because it reads the tab's path and the settings; the slower dump and
    // file write come after the release.
    record = first_screen_record(message, *tab->path, state->settings);
  }
  if (!record) return;
  const std::string text = record->dump();
  // An oversized copy leaves the earlier file in place. The checks at the next start refuse that
  // one if the document's text has changed since.
  if (text.size() > MAX_FIRST_SCREEN_BYTES) return;
  const fs::path file = fs::path(shell.config.settings_path).parent_path() / FIRST_SCREEN_FILE;
  std::lock_guard guard(write_lock());
  if (auto written = core::replace_file_contents(file.string(), text); !written) {
    core::log_warn(TARGET, "First screen: cannot keep the copy: {}", written.error());
  }
}

std::optional<std::string> first_shown_file(const core::AppSettings& settings,
                                            const std::vector<std::string>& command_line_files) {
  // With several files on the command line the last one counts, ahead of the session's active tab.
  if (!command_line_files.empty()) return command_line_files.back();
  if (!settings.activeTab || settings.activeTab->starts_with(UNSAVED_KEY_PREFIX)) return std::nullopt;
  return settings.activeTab;
}

std::optional<FirstScreenMarkup> first_screen_for_start(const std::string& data_folder,
                                                        const core::AppSettings& settings,
                                                        const std::vector<std::string>& command_line_files) {
  const auto shown = first_shown_file(settings, command_line_files);
  if (!shown) return std::nullopt;
  const auto record = read_record(fs::path(data_folder) / FIRST_SCREEN_FILE);
  if (!record) return std::nullopt;
  const auto path = text_member(*record, "path");
  const auto hash = text_member(*record, "hash");
  const Json* screen = object_member(*record, "screen");
  if (!path || !hash || screen == nullptr || !core::same_path(*path, *shown)) return std::nullopt;
  // On a const value operator[] requires the key to exist, so contains must come first. This
  // comparison also comes before the costlier reading and hashing of the document.
  if (!record->contains("look") || (*record)["look"] != first_screen_look(settings)) return std::nullopt;
  std::error_code error;
  const auto size = fs::file_size(*path, error);
  if (error || size > MAX_FIRST_SCREEN_FILE_BYTES) return std::nullopt;
  const auto document = core::read_document_file(*path);
  // The hash covers the text as read_document_file returns it, not the raw bytes on disk.
  if (!document || sha256_hex(document->text) != *hash) return std::nullopt;
  return first_screen_markup(*screen);
}

namespace {

std::string json_for_data_element(std::string_view screen_json) {
  std::string safe;
  safe.reserve(screen_json.size() + screen_json.size() / 8);
  for (std::size_t i = 0; i < screen_json.size(); ++i) {
    const char c = screen_json[i];
    // In JSON these characters occur only inside strings, where the escape stands for the same
    // character, so the parsed value does not change.
    if (c == '<') safe += "\\u003c";
    else if (c == '>') safe += "\\u003e";
    else if (c == '&') safe += "\\u0026";
    // U+2028 and U+2029 (E2 80 A8, E2 80 A9) end a line in a script's text.
    else if (c == '\xe2' && i + 2 < screen_json.size() && screen_json[i + 1] == '\x80' &&
             (screen_json[i + 2] == '\xa8' || screen_json[i + 2] == '\xa9')) {
      safe += screen_json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      // Skips the other two bytes of the separator; the loop's own step passes the first.
      i += 2;
    } else {
      safe += c;
    }
  }
  return safe;
}

}  // namespace

std::string with_first_screen(std::string document, const FirstScreenMarkup& markup) {
  const auto data = document.find(DATA_ELEMENT);
  const auto head = document.find(HEAD_PLACE);
  const auto body = document.find(BODY_PLACE);
  // The order head, body, data is required because the insertions below run from the back to the
  // front. That way each one leaves the offsets still to be used valid.
  if (data == std::string::npos || head == std::string::npos || body == std::string::npos || head > body || body > data)
    return document;
  // The offset lands just behind the opening tag's bracket, so the JSON becomes the element's
  // content.
  document.insert(data + DATA_ELEMENT.find("></") + 1, json_for_data_element(markup.window));
  document.insert(body + BODY_PLACE.size(), markup.body);
  document.insert(head, markup.head);
  return document;
}

void FirstScreenSlot::set(std::optional<FirstScreenMarkup> markup) {
  {
    std::lock_guard guard(mutex_);
    // Only the first call counts. Passing none still matters: it ends the wait in take early
    // instead of letting it run to its limit.
    if (checked_) return;
    checked_ = true;
    markup_ = std::move(markup);
  }
  changed_.notify_all();
}

std::optional<FirstScreenMarkup> FirstScreenSlot::take(std::chrono::milliseconds limit) {
  std::unique_lock guard(mutex_);
  if (taken_) return std::nullopt;
  // Set before the wait, which releases the mutex, so a second take meanwhile gets none at once. A
  // copy that arrives after the limit is not handed out.
  taken_ = true;
  changed_.wait_for(guard, limit, [this] { return checked_; });
  if (!checked_) return std::nullopt;
  return std::exchange(markup_, std::nullopt);
}

bool FirstScreenSlot::open() const {
  std::lock_guard guard(mutex_);
  // True while the check is still running or a copy lies ready, and false as soon as a take has
  // begun.
  return !taken_ && (!checked_ || markup_.has_value());
}

}  // namespace mirelpad::app
