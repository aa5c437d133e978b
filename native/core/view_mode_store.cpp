/*
 * Keeps a short list of per-path view modes and turns it into JSON and back. Lookups go through
 * one linear search that compares normalized paths, so two spellings of a path share an entry.
 * Loading and moving both store through remember_view_mode, so its checks and the size limit hold
 * there too.
 */
#include "core/view_mode_store.hpp"

#include <algorithm>

#include "core/file_types.hpp"
#include "core/paths.hpp"

namespace mirelpad::core {
namespace {

// True for an empty text as well, so an empty path is never stored.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Each stored path is converted once per lookup; the limit keeps that bounded.
template <class Entries>
auto find_entry(Entries& entries, std::string_view path) {
  const std::string key = to_nfc(path);
  return std::find_if(entries.begin(), entries.end(), [&](const ViewModeEntry& e) { return to_nfc(e.path) == key; });
}

}  // namespace

bool forget_view_mode(ViewModeStore& store, std::optional<std::string_view> path) {
  if (!path) return false;
  const auto found = find_entry(store.entries, *path);
  if (found == store.entries.end()) return false;
  store.entries.erase(found);
  return true;
}

bool remember_view_mode(ViewModeStore& store, std::optional<std::string_view> path, std::string_view mode) {
  if (!path || is_blank(*path)) return false;
  // Reports a change only if an entry was there to remove.
  if (mode == default_view_mode(*path) || check_view_mode(*path, mode)) return forget_view_mode(store, path);
  if (const auto found = find_entry(store.entries, *path); found != store.entries.end()) {
    // An unchanged choice keeps its place in the age order.
    if (found->mode == mode) return false;
    store.entries.erase(found);
  }
  store.entries.push_back({std::string(*path), std::string(mode)});
  // The newest entry is last, so the surplus leaves from the front: with 1001 entries, the first
  // one goes.
  if (store.entries.size() > VIEW_MODE_STORE_LIMIT) {
    store.entries.erase(
        store.entries.begin(),
        store.entries.begin() + static_cast<std::ptrdiff_t>(store.entries.size() - VIEW_MODE_STORE_LIMIT));
  }
  return true;
}

std::optional<std::string> view_mode_of(const ViewModeStore& store, std::optional<std::string_view> path) {
  if (!path) return std::nullopt;
  const auto found = find_entry(store.entries, *path);
  if (found == store.entries.end()) return std::nullopt;
  return found->mode;
}

void move_view_mode(ViewModeStore& store, std::string_view old_path, std::string_view new_path) {
  // Copied out first, since the next call erases the entry it comes from.
  const std::optional<std::string> mode = view_mode_of(store, old_path);
  forget_view_mode(store, old_path);
  if (mode && same_extension(old_path, new_path)) {
    remember_view_mode(store, new_path, *mode);
  } else {
    forget_view_mode(store, new_path);
  }
}

ViewModeStore view_modes_from_json(const nlohmann::ordered_json* object) {
  ViewModeStore store;
  if (object == nullptr || !object->is_object()) return store;
  for (const auto& [path, mode] : object->items()) {
    // Members are replayed in order, so of two paths equal after NFC the later valid one wins.
    if (mode.is_string()) remember_view_mode(store, path, mode.get_ref<const std::string&>());
  }
  return store;
}

nlohmann::ordered_json view_modes_to_json(const ViewModeStore& store) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, which carries the age order through a save and load.
  for (const ViewModeEntry& entry : store.entries) object[entry.path] = entry.mode;
  return object;
}

}  // namespace mirelpad::core
