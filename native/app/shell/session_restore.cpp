#include "app/shell/session_restore.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "app/shell/page_messages.hpp"
#include "app/shell/questions.hpp"
#include "app/shell/shell_recovery.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/shell_tabs.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/panes.hpp"
#include "core/paths.hpp"
#include "core/tabs.hpp"
#include "core/unsaved_store.hpp"
#include "platform/files.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TARGET = "mirelpad_lib::shell";
constexpr std::string_view UNSAVED_PREFIX = "unsaved:";
// A start opens at most this many records of the store as tabs: each is a tab with its whole text, and a
// folder of a thousand records (left by a crash loop, say) would hold the start for minutes.
constexpr std::size_t UNSAVED_START_LIMIT = 100;

// What the session kept, copied out of the settings so no file is read under the state lock.
struct SavedSession {
  std::vector<std::string> tabs;
  std::optional<std::string> active_tab;
  std::optional<Json> layout;
  ViewStates view_states;
};

struct StoredDoc {
  std::string key;
  core::UnsavedDoc doc;
};

struct SortedDocs {
  std::vector<StoredDoc> untitled;  // in key order, the renamed kept copies among them
  std::vector<StoredDoc> offers;    // kept copies whose file exists, one per file
};

bool is_existing_file(const std::string& path) {
  auto info = platform::stat_path(path);
  return info && info->type != platform::FileType::Directory;
}

bool is_kept_copy(const core::UnsavedDoc& doc) { return doc.recovered_from && doc.cause; }

// Only members whose value is an object count; the object goes on to its tab as it is.
ViewStates view_state_table(const std::optional<Json>& view_states) {
  ViewStates table;
  if (!view_states || !view_states->is_object()) return table;
  for (const auto& [key, value] : view_states->items()) {
    if (value.is_object()) table.insert_or_assign(key, value);
  }
  return table;
}

SavedSession saved_session(Shell& shell) {
  auto state = core::lock(shell.state);  // rank 2
  const core::AppSettings& settings = state->settings;
  SavedSession saved{settings.tabs, settings.activeTab, std::nullopt, view_state_table(settings.viewStates)};
  if (settings.windows && !settings.windows->empty()) {
    const Json& first = settings.windows->front();
    if (first.is_object() && first.contains("layout")) saved.layout = first["layout"];
  }
  return saved;
}

std::vector<std::string> existing_session_files(const std::vector<std::string>& entries) {
  std::vector<std::string> files;
  for (const std::string& entry : entries) {
    if (entry.starts_with(UNSAVED_PREFIX) || !is_existing_file(entry)) continue;
    files.push_back(entry);
  }
  return files;
}

std::optional<std::string> read_whole_file(const std::string& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::nullopt;
  auto info = file->info();
  auto bytes = file->read_up_to(info ? info->size : 0, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<StoredDoc> read_stored_doc(const fs::path& file) {
  const std::string key = file.stem().string();
  if (!core::is_unsaved_key(key)) return std::nullopt;
  std::optional<std::string> bytes = read_whole_file(file.string());
  if (!bytes) return std::nullopt;
  auto doc = core::read_unsaved_doc(*bytes);
  if (!doc) return std::nullopt;
  return StoredDoc{key, std::move(*doc)};
}

// What a start takes from the store: the records it opens, and how many more wait in the folder.
struct StoreRead {
  std::vector<StoredDoc> docs;
  std::size_t waiting = 0;
};

// The newest UNSAVED_START_LIMIT records of the store (keys grow with time), in key order. Leftovers of
// interrupted writes are deleted; a record that does not read stays where it is for the user to rescue, and
// so do the older records past the limit, which a later start opens once tabs of these are closed.
StoreRead read_store(const std::string& folder) {
  std::vector<fs::path> records;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return {};
  for (const fs::directory_entry& entry : entries) {
    const fs::path& file = entry.path();
    const std::string extension = file.extension().string();
    if (extension == ".tmp") {
      (void)platform::remove_file(file.string());
    } else if (extension == ".json") {
      records.push_back(file);
    }
  }
  std::ranges::sort(records, {}, [](const fs::path& file) { return file.stem().string(); });
  StoreRead read;
  std::size_t left = records.size();
  for (; left > 0 && read.docs.size() < UNSAVED_START_LIMIT; --left) {
    if (auto doc = read_stored_doc(records[left - 1])) {
      read.docs.push_back(std::move(*doc));
    } else {
      core::log_warn(TARGET, "Cannot read the unsaved copy {}. It stays in the folder.", records[left - 1].string());
    }
  }
  std::ranges::reverse(read.docs);
  read.waiting = left;
  if (left > 0) {
    core::log_warn(TARGET, "{} more unsaved copies stay in {} for a later start: one start opens at most {}.", left,
                   folder, UNSAVED_START_LIMIT);
  }
  return read;
}

// The window says that older texts wait, once the page can show it; the user's answer is only an "OK".
void tell_of_waiting_texts(const ShellRef& shell, std::size_t waiting) {
  const std::string count = std::to_string(waiting);
  const std::string limit = std::to_string(UNSAVED_START_LIMIT);
  Json fields{
      {"kind", "message"},
      {"level", "info"},
      {"title", core::translate_with("native.start.more_kept_texts", {})},
      {"text", core::translate_with("native.start.x_more_kept_texts_wait", {{"count", count}, {"total", limit}})}};
  const bool started = core::spawn_named_thread(
      "mirelpad-message", [shell, fields = std::move(fields)] { (void)page_dialog(*shell, fields); });
  if (!started) core::log_warn(TARGET, "Cannot tell the user that {} more unsaved copies wait.", waiting);
}

// The file each existing file's offer comes from: of several copies of one file the greatest key wins.
std::map<std::string, std::string> offer_keys(const std::vector<StoredDoc>& docs) {
  std::map<std::string, std::string> keys;
  for (const StoredDoc& stored : docs) {
    if (is_kept_copy(stored.doc) && is_existing_file(*stored.doc.recovered_from)) {
      keys.insert_or_assign(core::to_nfc(*stored.doc.recovered_from), stored.key);
    }
  }
  return keys;
}

// A kept copy that cannot be an offer becomes an untitled text named after its file, stored so at once.
StoredDoc as_untitled(const std::string& folder, const StoredDoc& copy, std::vector<std::string>& names) {
  std::string name = recovered_title(*copy.doc.recovered_from, names);
  names.push_back(name);
  StoredDoc untitled{copy.key, core::unsaved_doc_renamed(copy.doc, std::move(name))};
  if (auto stored = core::store_unsaved_doc(folder, untitled.key, untitled.doc); !stored) {
    core::log_warn(TARGET, "Cannot store the copy {} as an untitled tab: {}", untitled.key, stored.error().message);
  }
  return untitled;
}

SortedDocs sort_stored_docs(const std::string& folder, std::vector<StoredDoc> docs) {
  std::vector<std::string> names;
  for (const StoredDoc& stored : docs) {
    if (!is_kept_copy(stored.doc)) names.push_back(stored.doc.name);
  }
  const std::map<std::string, std::string> keys = offer_keys(docs);
  SortedDocs sorted;
  for (StoredDoc& stored : docs) {
    if (!is_kept_copy(stored.doc)) {
      sorted.untitled.push_back(std::move(stored));
      continue;
    }
    auto winner = keys.find(core::to_nfc(*stored.doc.recovered_from));
    if (winner != keys.end() && winner->second == stored.key) {
      sorted.offers.push_back(std::move(stored));
    } else {
      sorted.untitled.push_back(as_untitled(folder, stored, names));
    }
  }
  return sorted;
}

std::vector<std::string> paths_to_open(std::vector<std::string> session_files, const std::vector<StoredDoc>& offers) {
  for (const StoredDoc& offer : offers) {
    const std::string& path = *offer.doc.recovered_from;
    auto same = [&](const std::string& listed_path) { return core::same_path(listed_path, path); };
    const bool listed = std::ranges::any_of(session_files, same);
    if (!listed) session_files.push_back(path);
  }
  return session_files;
}

void give_offers_their_own_tabs(Shell& shell, const std::vector<StoredDoc>& offers) {
  for (const StoredDoc& offer : offers) {
    const std::string nfc_path = core::to_nfc(*offer.doc.recovered_from);
    if (core::tab_by_path(core::lock(shell.state)->tabs, nfc_path)) continue;
    if (auto restored = restore_recovery(shell, nfc_path, false); !restored) {
      core::log_warn(TARGET, "Cannot give a kept copy its own tab: {}", restored.error().message);
    }
  }
}

void open_untitled_docs(Shell& shell, const std::vector<StoredDoc>& untitled, const ViewStates& view_states) {
  auto state = core::lock(shell.state);  // rank 2
  for (const StoredDoc& stored : untitled) {
    if (core::find_tab_by_key(state->tabs, std::string(UNSAVED_PREFIX) + stored.key)) continue;
    std::optional<Json> view_state;
    if (auto found = view_states.find(std::string(UNSAVED_PREFIX) + stored.key); found != view_states.end()) {
      view_state = found->second;
    }
    open_recovered_tab(shell, *state, stored.key, stored.doc, std::move(view_state), false);
  }
}

std::optional<std::string> tab_of_entry(const ShellState& state, const std::string& entry) {
  const core::ShellTab* tab = core::find_tab_by_key(state.tabs, entry);
  return tab ? std::optional<std::string>(tab->id) : std::nullopt;
}

// The session's order first, then every other tab in its present order.
std::vector<std::string> session_tab_order(const ShellState& state, const std::vector<std::string>& entries) {
  std::vector<std::string> order;
  for (const std::string& entry : entries) {
    auto id = tab_of_entry(state, entry);
    if (id && std::ranges::find(order, *id) == order.end()) order.push_back(*id);
  }
  for (const core::ShellTab& tab : state.tabs.tabs) {
    if (std::ranges::find(order, tab.id) == order.end()) order.push_back(tab.id);
  }
  return order;
}

void restore_order_and_layout(Shell& shell, const SavedSession& saved) {
  auto state = core::lock(shell.state);  // rank 2
  core::sort_pane_tabs(state->layout.root, session_tab_order(*state, saved.tabs));
  focus_pane(shell, *state);

  if (saved.layout) {
    const ShellState& lookup = *state;
    auto key_to_tab = [&lookup](const std::string& key) { return tab_of_entry(lookup, key); };
    if (std::optional<core::PaneLayout> layout = core::restore_layout(*saved.layout, key_to_tab)) {
      for (const core::ShellTab& tab : state->tabs.tabs) core::add_tab_to_layout(*layout, tab.id);
      state->layout = std::move(*layout);
      focus_pane(shell, *state);
    }
  }

  if (saved.active_tab) {
    if (auto id = tab_of_entry(*state, *saved.active_tab)) activate_tab(shell, *state, *id);
  }
}

// The saved active tab opens before the others and is shown at once, so that the first note the window
// draws is the one the user left, while the others' opens still come on behind it. Gives its tab id.
std::optional<std::string> open_active_first(const ShellRef& shell, const SavedSession& saved,
                                             const std::vector<std::string>& session_files,
                                             const std::vector<StoredDoc>& untitled) {
  if (!saved.active_tab) return std::nullopt;
  const std::string& entry = *saved.active_tab;
  if (entry.starts_with(UNSAVED_PREFIX)) {
    const std::string_view key = std::string_view(entry).substr(UNSAVED_PREFIX.size());
    auto doc = std::ranges::find(untitled, key, &StoredDoc::key);
    if (doc == untitled.end()) return std::nullopt;
    open_untitled_docs(*shell, {*doc}, saved.view_states);
  } else {
    auto same = [&](const std::string& path) { return core::same_path(path, entry); };
    if (!std::ranges::any_of(session_files, same)) return std::nullopt;
    open_files_async(shell, {entry}, false, saved.view_states);
  }
  auto state = core::lock(shell->state);  // rank 2
  std::optional<std::string> id = tab_of_entry(*state, entry);
  if (!id) return std::nullopt;
  activate_tab(*shell, *state, *id);
  shell->send(doc_message("show", *id));
  return id;
}

// Holds the page's tab strip and shown tab while the session comes back; at the end the page is told the
// restored strip once and shown the active tab, unless that one was shown already.
class HeldTabState {
 public:
  explicit HeldTabState(Shell& shell) : shell_(shell) { core::lock(shell_.state)->restoring_session = true; }
  HeldTabState(const HeldTabState&) = delete;
  HeldTabState& operator=(const HeldTabState&) = delete;
  ~HeldTabState() {
    auto state = core::lock(shell_.state);  // rank 2
    state->restoring_session = false;
    if (state->tabs.active && state->tabs.active != shown) shell_.send(doc_message("show", *state->tabs.active));
    send_tab_state(shell_, *state);
  }
  std::optional<std::string> shown;

 private:
  Shell& shell_;
};

}  // namespace

void restore_session(const ShellRef& shell, const std::vector<std::string>& command_line_files) {
  const SavedSession saved = saved_session(*shell);
  const std::vector<std::string> session_files = existing_session_files(saved.tabs);

  StoreRead store = read_store(shell->config.unsaved_folder);
  const SortedDocs docs = sort_stored_docs(shell->config.unsaved_folder, std::move(store.docs));
  {
    auto state = core::lock(shell->state);  // rank 2
    for (const StoredDoc& offer : docs.offers) {
      register_recovery_offer(*state, core::to_nfc(*offer.doc.recovered_from), offer.key, offer.doc);
    }
  }

  {
    HeldTabState held(*shell);
    // Files named on the command line take the window's show from the session's active tab.
    if (command_line_files.empty()) held.shown = open_active_first(shell, saved, session_files, docs.untitled);
    open_files_async(shell, paths_to_open(session_files, docs.offers), false, saved.view_states);
    give_offers_their_own_tabs(*shell, docs.offers);
    open_untitled_docs(*shell, docs.untitled, saved.view_states);
    restore_order_and_layout(*shell, saved);

    open_files_async(shell, command_line_files, true, {});
    if (core::lock(shell->state)->tabs.tabs.empty()) new_untitled_tab(*shell, true);
  }
  if (store.waiting > 0) tell_of_waiting_texts(shell, store.waiting);
}

}  // namespace mirelpad::app
