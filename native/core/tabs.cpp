/*
 * Creates tabs, finds them and answers questions about them, all on a tab list the caller passes
 * in. Lookups go by id, by path or by session key, and the helper templates serve both constant
 * and changeable lists. The active tab is stored as an id and looked up on each use, so it can
 * name a tab that has gone; lookups then give null.
 */
#include "core/tabs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "core/document_replace.hpp"
#include "core/file_types.hpp"
#include "core/paths.hpp"

namespace mirelpad::core {
namespace {

inline constexpr std::string_view UNSAVED_KEY_PREFIX = "unsaved:";

// The pointer leads into the list's own storage, so it is for use before tabs are added or
// removed.
template <class List>
auto* find_by_id(List& list, std::string_view id) {
  const auto found = std::find_if(list.tabs.begin(), list.tabs.end(), [&](const ShellTab& t) { return t.id == id; });
  return found == list.tabs.end() ? nullptr : &*found;
}

template <class List>
auto* find_by_path(List& list, std::string_view path) {
  // Both sides are brought to NFC, so a name with a composed é matches the same name with e and a
  // combining accent. Tabs without a path never match.
  const std::string key = to_nfc(path);
  const auto found = std::find_if(list.tabs.begin(), list.tabs.end(),
                                  [&](const ShellTab& t) { return t.path && to_nfc(*t.path) == key; });
  return found == list.tabs.end() ? nullptr : &*found;
}

template <class List>
auto* find_by_key(List& list, std::string_view key) {
  // A key with the prefix is looked up among unsaved keys only and never tried as a path:
  // "unsaved:ab" finds the tab whose unsaved key is "ab".
  if (key.size() >= UNSAVED_KEY_PREFIX.size() && key.starts_with(UNSAVED_KEY_PREFIX)) {
    const std::string_view unsaved = key.substr(UNSAVED_KEY_PREFIX.size());
    const auto found = std::find_if(list.tabs.begin(), list.tabs.end(),
                                    [&](const ShellTab& t) { return t.unsaved_key && *t.unsaved_key == unsaved; });
    return found == list.tabs.end() ? nullptr : &*found;
  }
  return find_by_path(list, key);
}

}  // namespace

std::string untitled_title(Language language, std::uint64_t n) {
  // Both 0 and 1 give the plain title; numbers appear from 2 on.
  if (n < 2) return translate(language, "native.tabs.untitled");
  return fill_placeholders(translate(language, "native.tabs.untitled_n"), {{"n", std::to_string(n)}});
}

// The new tab is returned, not added: the list itself only has its id counter raised. Because the
// counter goes up even if the tab is never added, an id is not handed out twice; after 7 comes
// "t8".
ShellTab make_tab(TabList& list, std::optional<std::string_view> path) {
  ShellTab tab;
  list.last_id += 1;
  tab.id = fmt::format("t{}", list.last_id);
  if (path) {
    tab.path = std::string(*path);
    tab.view_mode = std::string(default_view_mode(*path));
    tab.through_link = is_symbolic_link(*tab.path);
    tab.folder = folder_id_of(*tab.path);
    return tab;
  }
  const Language language = CURRENT_UI_LANGUAGE.load(std::memory_order_relaxed);
  // These views point at the titles inside the list, which stays unchanged while they are in use.
  std::vector<std::string_view> taken;
  for (const ShellTab& other : list.tabs) {
    if (!other.path) taken.push_back(other.untitled_title);
  }
  // Takes the lowest free number: with the titles for 1 and 3 in use, the new tab gets 2. Titles
  // are compared as text, so one made in another language holds its number only if it reads the
  // same.
  for (std::uint64_t n = 1;; ++n) {
    std::string title = untitled_title(language, n);
    if (std::ranges::find(taken, title) == taken.end()) {
      tab.untitled_title = std::move(title);
      break;
    }
  }
  tab.view_mode = std::string(VIEW_MODE_MARKDOWN);
  return tab;
}

// The counterpart of find_tab_by_key: a path stands for itself, an unsaved key gets the prefix. A
// tab with neither has no key.
std::optional<std::string> tab_session_key(const ShellTab& tab) {
  if (tab.path) return *tab.path;
  if (tab.unsaved_key) return std::string(UNSAVED_KEY_PREFIX) + *tab.unsaved_key;
  return std::nullopt;
}

std::string tab_title(const ShellTab& tab) {
  return tab.path ? std::string(file_name_of(*tab.path)) : tab.untitled_title;
}

std::optional<std::string> tab_folder(const ShellTab& tab) {
  if (!tab.path) return std::nullopt;
  return folder_of(*tab.path);
}

bool tab_is_dirty(const ShellTab& tab) {
  // A failed write keeps the tab dirty until a later write succeeds. A tab without a path also
  // counts as dirty when its shell text is not empty.
  return tab.dirty || tab.last_write_error.has_value() || (!tab.path && tab.shell_text && !tab.shell_text->empty());
}

ShellTab* find_tab(TabList& list, std::string_view id) { return find_by_id(list, id); }
const ShellTab* find_tab(const TabList& list, std::string_view id) { return find_by_id(list, id); }

std::optional<TabWriteCount> tab_write_count(const TabList& list, std::string_view id) {
  const ShellTab* tab = find_tab(list, id);
  if (tab == nullptr) return std::nullopt;
  // A copy of id and counter, usable after the tab is gone. The counter rises for failed writes as
  // well as successful ones.
  return TabWriteCount{tab->id, tab->write_counter};
}

ShellTab* tab_by_path(TabList& list, std::string_view path) { return find_by_path(list, path); }
const ShellTab* tab_by_path(const TabList& list, std::string_view path) { return find_by_path(list, path); }
ShellTab* find_tab_by_key(TabList& list, std::string_view key) { return find_by_key(list, key); }
const ShellTab* find_tab_by_key(const TabList& list, std::string_view key) { return find_by_key(list, key); }

ShellTab* active_tab(TabList& list) { return list.active ? find_tab(list, *list.active) : nullptr; }
const ShellTab* active_tab(const TabList& list) { return list.active ? find_tab(list, *list.active) : nullptr; }

void set_active_tab(TabList& list, std::optional<std::string_view> id) {
  if (id && find_tab(list, *id) != nullptr) {
    list.active = std::string(*id);
  } else {
    // An unknown id clears the active tab instead of leaving the earlier one active.
    list.active.reset();
  }
}

std::optional<std::size_t> tab_position(const TabList& list, std::string_view id) {
  for (std::size_t i = 0; i < list.tabs.size(); ++i) {
    if (list.tabs[i].id == id) return i;
  }
  return std::nullopt;
}

void mark_deleted_on_disk(TabList& list, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    // Ids of tabs closed meanwhile are skipped. The mark lasts until apply_write_result records a
    // written or unchanged file.
    if (ShellTab* tab = find_tab(list, id)) tab->deleted_on_disk = true;
  }
}

// Gives 36 hex digits: 16 zeros, 16 for the time and 4 for the sequence.
std::string new_unsaved_id() {
  static std::atomic<std::uint16_t> counter{0};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Nanoseconds since 1970 fill 64 bits until the year 2262; the upper half of the 128-bit field stays 0.
  const std::uint64_t time = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  // The sequence tells apart ids made at the same clock reading, also from several threads. It
  // wraps to 0 after 65535, where the time has to make the difference.
  const std::uint16_t sequence = counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("{:016x}{:016x}{:04x}", std::uint64_t{0}, time, sequence);
}

std::string title_or_product_name(std::optional<std::string_view> title) {
  return title ? std::string(*title) : std::string("Mirelpad");
}

// A NUL byte ends a path for the system, so a text holding one names another file than it seems to.
bool is_absolute_path(std::string_view text) {
  // An empty text and a relative path both fail the first test.
  return text.starts_with('/') && text.find('\0') == std::string_view::npos;
}

}  // namespace mirelpad::core
