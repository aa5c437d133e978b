/*
 * Finds WebKitGTK helper processes in snapshots of the process list and ends those that outlive
 * their editor, in two separate ways. The watchdog thread reads the records of earlier starts,
 * writes this start's helpers into the same file, and ends the old ones only while the page stays
 * unconnected and they sit idle. The reaper collects one editor's helpers while that editor runs
 * and ends the survivors after it. Both know a process by its pid together with its start time,
 * since the system hands out pids again.
 */
#include "app/integration/stale_webview.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/link/page_link.hpp"
#include "core/agent_skills.hpp"
#include "core/log.hpp"
#include "core/sync.hpp"
#include "platform/local_socket.hpp"

namespace mirelpad::app {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view TARGET = "mirelpad_lib::stale_webview";
constexpr std::string_view HELPER_PREFIX = "WebKit";
// The log texts about processes that did not end in time spell this out as 3 s, so the two have to
// change together.
constexpr std::chrono::milliseconds END_WAIT{3000};
constexpr std::string_view HELPER_MARK_VARIABLE = "MIRELPAD_HELPERS_OF";

// The pointer leads into the snapshot and is valid only while that vector lives unchanged. Null
// means that no process had the pid at the time of the look.
const platform::ProcessEntry* find(const Snapshot& snapshot, std::uint32_t pid) {
  for (const auto& entry : snapshot)
    if (entry.pid == pid) return &entry;
  return nullptr;
}

void sort_by_pid(std::vector<WebviewProcess>& list) {
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
}

WebviewProcess as_webview(const platform::ProcessEntry& entry) {
  return {webview_type(entry.name), entry.start, entry.pid};
}

// Reads both a helper's object and the nested editor object. The editor's has no type, so a
// missing type becomes an empty text, while a pid or start that is missing, negative or not a
// whole number refuses the entry.
std::optional<WebviewProcess> process_from_json(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto pid = json.find("pid");
  auto start = json.find("start");
  auto type = json.find("type");
  if (pid == json.end() || !pid->is_number_unsigned() || start == json.end() || !start->is_number_unsigned())
    return std::nullopt;
  return WebviewProcess{type != json.end() && type->is_string() ? type->get<std::string>() : std::string(),
                        start->get<std::uint64_t>(), pid->get<std::uint32_t>()};
}

std::string joined(const std::vector<std::string>& texts) { return fmt::format("{}", fmt::join(texts, ", ")); }

}  // namespace

// The bare prefix is refused: "WebKit" is no helper, "WebKitGPUProces" is one.
bool is_webview_exe(std::string_view name) {
  return name.starts_with(HELPER_PREFIX) && name.size() > HELPER_PREFIX.size();
}

std::string webview_type(std::string_view name) {
  // "WebKitNetworkPr", "WebKitWebProces", "WebKitGPUProces": what stands between the prefix and "Pr".
  std::string_view rest = name.substr(std::min(name.size(), HELPER_PREFIX.size()));
  // The search starts at 1, so that a rest which itself begins with "Pr" is not cut to nothing.
  // "WebProces" has it at 3 and gives "Web"; where it is not found, the whole rest stays.
  rest = rest.substr(0, rest.find("Pr", 1));
  std::string type;
  for (char c : rest) type += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return type.empty() ? std::string("browser") : type;
}

// Climbs from each helper to the topmost helper above it and keeps the helper when that one is a
// direct child of own_pid. With own_pid 100, helper 120 under helper 110 under 100 climbs to 110,
// whose parent is 100, and is kept. The list is empty when own_pid is not in the snapshot, as
// there is no start time to compare with.
std::vector<WebviewProcess> own_webview_processes(std::uint32_t own_pid, const Snapshot& snapshot) {
  const platform::ProcessEntry* own = find(snapshot, own_pid);
  if (own == nullptr) return {};
  std::vector<WebviewProcess> list;
  for (const auto& entry : snapshot) {
    if (!is_webview_exe(entry.name)) continue;
    // Up through helper parents that are not younger than their child, to the top of this helper tree.
    const platform::ProcessEntry* top = &entry;
    // Parent links that go through reused pids could form a ring; a pid met a second time ends the
    // climb.
    std::set<std::uint32_t> met;
    while (met.insert(top->pid).second) {
      const platform::ProcessEntry* parent = find(snapshot, top->parent);
      // A parent younger than its child is another process that has taken the real parent's pid,
      // so the climb must not go through it.
      if (parent == nullptr || parent->pid == top->pid || parent->start > top->start || !is_webview_exe(parent->name))
        break;
      top = parent;
    }
    // The same test against the editor: a top helper older than this process was started by a
    // former holder of its pid.
    if (top->parent == own_pid && top->start >= own->start) list.push_back(as_webview(entry));
  }
  sort_by_pid(list);
  return list;
}

std::vector<WebviewProcess> stale_webview_processes(const Snapshot& snapshot,
                                                    const std::vector<RecordedProcess>& records, std::uint32_t uid) {
  std::vector<WebviewProcess> list;
  for (const auto& record : records) {
    // The pid alone does not show that the editor lives: the same pid with another start time is a
    // different process, and the recorded editor is gone.
    const platform::ProcessEntry* editor = find(snapshot, record.editor_pid);
    if (editor != nullptr && editor->start == record.editor_start) continue;  // its editor still runs
    const platform::ProcessEntry* entry = find(snapshot, record.process.pid);
    if (entry == nullptr || entry->start != record.process.start || entry->uid != uid || !is_webview_exe(entry->name))
      continue;
    // Two records can name the same helper, which must be listed, and later killed, only once.
    if (std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.pid == entry->pid; }) != list.end())
      continue;
    list.push_back(as_webview(*entry));
  }
  // unchanged compares two such lists index by index, so their order must not depend on the order
  // of the records.
  sort_by_pid(list);
  return list;
}

// Works in two passes, so that a process which cannot be opened stops the call before anything is
// killed. Once the second pass runs there is no way back: a kill that fails is logged and the
// remaining processes are still ended.
std::expected<Ended, WebviewProcess> end_stale_processes(const std::vector<WebviewProcess>& processes) {
  std::vector<platform::ProcessHandle> handles;
  for (const auto& process : processes) {
    auto handle = platform::open_same_process(process.pid, process.start);
    if (!handle) return std::unexpected(process);
    handles.push_back(std::move(*handle));
  }
  Ended outcome;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    // One that ended by itself after it was opened is not named in the outcome.
    if (!handles[i].running()) continue;
    if (auto killed = handles[i].kill(); killed) {
      outcome.ended.push_back(fmt::format("{} {}", processes[i].pid, processes[i].type));
    } else {
      core::log_warn(TARGET, "Web view: cannot end process {} ({}): {}", processes[i].pid, processes[i].type,
                     killed.error());
    }
  }
  // Waits on every handle, also one whose kill failed; if that process still runs after END_WAIT,
  // all_in_time becomes false.
  outcome.all_in_time = platform::wait_all_ended(handles, END_WAIT);
  return outcome;
}

std::filesystem::path records_path(const std::filesystem::path& folder) { return folder / "webview-processes.json"; }

// A file that is missing, is not JSON or holds no array gives an empty list, which to the watchdog
// means that there is nothing to end. A bad entry is skipped alone and the others are kept.
std::vector<RecordedProcess> read_records(const std::filesystem::path& folder) {
  std::ifstream in(records_path(folder), std::ios::binary);
  if (!in) return {};
  // With exceptions turned off, a text that does not parse gives a discarded value, which the
  // array check below turns away.
  const Json json =
      Json::parse(std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, nullptr, false);
  std::vector<RecordedProcess> records;
  if (!json.is_array()) return records;
  for (const auto& item : json) {
    if (!item.is_object()) continue;
    auto process = process_from_json(item);
    // Without an "editor" member this passes null, which process_from_json refuses, so the entry
    // is skipped.
    auto editor = process_from_json(item.value("editor", Json()));
    if (process && editor) records.push_back({editor->pid, editor->start, *process});
  }
  return records;
}

// Rewrites the whole file from one snapshot: first the records of other editors that still hold,
// then this start's helpers. Without a snapshot, or without this process in it, the file stays as
// it is, since no record could be checked.
void record_own_webview_processes(const std::filesystem::path& folder) {
  auto snapshot = platform::snapshot_processes();
  if (!snapshot) return;
  const std::uint32_t own_pid = static_cast<std::uint32_t>(platform::current_pid());
  const platform::ProcessEntry* own = find(*snapshot, own_pid);
  if (own == nullptr) return;
  Json list = Json::array();
  // Records of other editors stay while their helper still runs as recorded.
  for (const auto& record : read_records(folder)) {
    // Records under this pid are either this start's own, which are added afresh below, or those
    // of an earlier editor that had the same pid.
    if (record.editor_pid == own_pid) continue;
    const platform::ProcessEntry* entry = find(*snapshot, record.process.pid);
    if (entry == nullptr || entry->start != record.process.start) continue;
    list.push_back(Json{{"pid", record.process.pid},
                        {"start", record.process.start},
                        {"type", record.process.type},
                        {"editor", {{"pid", record.editor_pid}, {"start", record.editor_start}}}});
  }
  for (const auto& process : own_webview_processes(own_pid, *snapshot)) {
    list.push_back(Json{{"pid", process.pid},
                        {"start", process.start},
                        {"type", process.type},
                        {"editor", {{"pid", own_pid}, {"start", own->start}}}});
  }
  (void)core::write_skill_file(records_path(folder).string(), list.dump(2) + "\n");
}

// Failures are only logged and never passed on, so report_start_failure reaches its exit whatever
// happens here. The rule of all or none in end_stale_processes holds here too.
void end_own_webview_processes() {
  auto snapshot = platform::snapshot_processes();
  if (!snapshot) {
    core::log_warn(TARGET, "Web view: cannot list the processes: {}", snapshot.error());
    return;
  }
  const auto own = own_webview_processes(static_cast<std::uint32_t>(platform::current_pid()), *snapshot);
  if (own.empty()) return;
  auto ended = end_stale_processes(own);
  if (!ended) {
    core::log_warn(TARGET, "Web view: this start's process {} ({}) cannot be ended, so none is ended",
                   ended.error().pid, ended.error().type);
    return;
  }
  if (!ended->ended.empty())
    core::log_info(TARGET, "Web view: ended this start's own processes: {}", joined(ended->ended));
  if (!ended->all_in_time) core::log_warn(TARGET, "Web view: this start's processes did not end within {} s", 3);
}

namespace {

// The processes hang when both looks list the same ones and none used processor time in between.
bool unchanged(const Snapshot& first, const Snapshot& second, const std::vector<WebviewProcess>& l1,
               const std::vector<WebviewProcess>& l2) {
  // Both lists are ordered by pid, so the same helpers stand at the same index; one that came or
  // went between the looks counts as a change.
  if (l1.size() != l2.size()) return false;
  for (std::size_t i = 0; i < l1.size(); ++i) {
    if (l1[i].pid != l2[i].pid || l1[i].start != l2[i].start) return false;
    const auto* before = find(first, l2[i].pid);
    const auto* after = find(second, l2[i].pid);
    // Processor time only grows, so a higher value means that the helper worked: 40 and then 40 is
    // idle, 40 and then 41 is not. One busy helper is enough to spare the whole list.
    if (before == nullptr || after == nullptr || after->cpu > before->cpu) return false;
  }
  return true;
}

void end_and_log(const std::vector<WebviewProcess>& list) {
  auto ended = end_stale_processes(list);
  if (!ended) {
    core::log_warn(TARGET, "Web view: an earlier start's process {} ({}) hangs, but cannot be ended, so none is ended",
                   ended.error().pid, ended.error().type);
    return;
  }
  if (!ended->ended.empty())
    core::log_info(TARGET, "Web view: ended the hanging processes of an earlier start: {}", joined(ended->ended));
  if (!ended->all_in_time)
    core::log_warn(TARGET, "Web view: the processes of an earlier start did not end within {} s", 3);
}

}  // namespace

// With the default timing the first look comes after 15 s and the second about 3 s later, so
// nothing is ended before some 18 s have passed. The loop ends helpers at most once and leaves as
// soon as the page connects, no stale helper is left or a snapshot fails.
void stale_webview_loop(const std::filesystem::path& folder, const std::shared_ptr<PageLink>& page,
                        WatchdogTiming timing) {
  const auto started = std::chrono::steady_clock::now();
  // Has to be read before record_own_webview_processes rewrites the file, which drops the records
  // under this pid. Every later decision uses this earlier list.
  const auto records = read_records(folder);
  const bool connected = page->wait_for_page_connect(timing.first_wait);
  // By now this start's helpers run (whether or not the page got through): a later start knows them.
  record_own_webview_processes(folder);
  if (connected) return;
  const std::uint32_t uid = platform::own_uid();
  auto first = platform::snapshot_processes();
  if (!first) {
    core::log_warn(TARGET, "Web view: cannot list the processes: {}", first.error());
    return;
  }
  if (stale_webview_processes(*first, records, uid).empty()) return;
  // The limit is tested before each wait, so the last round can run past it by about one
  // `between`.
  while (std::chrono::steady_clock::now() - started < timing.give_up) {
    if (page->wait_for_page_connect(timing.between)) return;
    auto second = platform::snapshot_processes();
    if (!second) {
      core::log_warn(TARGET, "Web view: cannot list the processes: {}", second.error());
      return;
    }
    const auto l2 = stale_webview_processes(*second, records, uid);
    if (l2.empty()) return;
    if (unchanged(*first, *second, stale_webview_processes(*first, records, uid), l2)) {
      end_and_log(l2);
      return;
    }
    // Each look is compared with the one just before it, so a helper that was busy at first can
    // still be found hanging later.
    first = std::move(second);
  }
}

namespace {

// Adds the helpers not known yet.
void remember(std::vector<WebviewProcess>& known, const std::vector<WebviewProcess>& found) {
  // Compares type, start time and pid together, so a reused pid with a new start time becomes an
  // entry of its own.
  for (const auto& process : found)
    if (std::find(known.begin(), known.end(), process) == known.end()) known.push_back(process);
}

// Helpers that carry the editor's mark in the environment they started with: those it started since the
// last look, which the system has handed to another parent once the editor ended. A helper whose parent is
// a live program that is neither the editor, nor a helper, nor older than the editor (one the editor
// started, with its own helpers) is not the editor's.
std::vector<WebviewProcess> marked_helpers(std::uint32_t editor_pid, std::uint64_t editor_start,
                                           const std::string& mark, const Snapshot& snapshot) {
  std::vector<WebviewProcess> list;
  const std::uint32_t uid = platform::own_uid();
  for (const auto& entry : snapshot) {
    if (!is_webview_exe(entry.name) || entry.uid != uid || entry.start < editor_start) continue;
    const platform::ProcessEntry* parent = find(snapshot, entry.parent);
    // After the editor's end its helpers usually pass to a process that ran before it, such as
    // init or the user's service manager, which is why an older parent fits. A null parent is one
    // that the snapshot does not hold.
    const bool parent_fits =
        parent == nullptr || parent->pid == editor_pid || is_webview_exe(parent->name) || parent->start < editor_start;
    // The environment is looked into last, only for helpers that passed every check on the
    // snapshot.
    if (parent_fits && platform::process_environment_holds(entry.pid, mark)) list.push_back(as_webview(entry));
  }
  return list;
}

}  // namespace

// Collects while the editor runs and ends helpers only afterwards. `known` never shrinks, so a
// helper seen once stays known even when its parent changes. By default the looks are 500 ms apart
// for the first 30 s and then 3 s apart; helpers started within the last gap are found by the
// collection after the loop.
void helper_reaper_loop(std::uint32_t editor_pid, const platform::EndedWait& ended, const std::string& mark,
                        ReaperTiming timing) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<WebviewProcess> known;
  // The editor's own entry at once, alone; the looks at every process come after a wait, since the editor
  // has started no helper yet as the reaper starts, and it starts its window and page meanwhile.
  std::optional<std::uint64_t> editor_start;
  // This may stay empty if the look fails; the loop then takes the start time from a later
  // snapshot. Without one, the collection after the loop is skipped, as marked_helpers needs it as
  // a lower bound.
  if (const auto editor = platform::process_entry(editor_pid)) editor_start = editor->start;
  for (;;) {
    const bool early = std::chrono::steady_clock::now() - started < timing.settled;
    // This call is both the pause between two looks and the test for the editor's end.
    if (ended(early ? timing.early : timing.later)) break;
    const auto snapshot = platform::snapshot_processes();
    if (!snapshot) continue;
    remember(known, own_webview_processes(editor_pid, *snapshot));
    if (const platform::ProcessEntry* editor = find(*snapshot, editor_pid); editor && !editor_start)
      editor_start = editor->start;
  }
  // Helpers started after the last look, by their mark (and their parent, where the system has not handed
  // them on yet).
  if (auto snapshot = platform::snapshot_processes(); snapshot && editor_start) {
    remember(known, own_webview_processes(editor_pid, *snapshot));
    remember(known, marked_helpers(editor_pid, *editor_start, mark, *snapshot));
  }
  // Only the very processes seen: one that has ended, or whose id another process now has, does not open.
  std::vector<platform::ProcessHandle> handles;
  // Grows in step with handles, so that opened[i] describes handles[i]. The pointers lead into
  // `known`, which must not change from here on.
  std::vector<const WebviewProcess*> opened;
  for (const auto& process : known) {
    if (auto handle = platform::open_same_process(process.pid, process.start)) {
      handles.push_back(std::move(*handle));
      opened.push_back(&process);
    }
  }
  // When every helper ends by itself within the grace time, nothing is killed or logged.
  if (handles.empty() || platform::wait_all_ended(handles, timing.grace)) return;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (!handles[i].running()) continue;
    // A kill that fails only keeps the helper out of the log text; the others are still ended.
    if (auto killed = handles[i].kill(); killed) texts.push_back(fmt::format("{} {}", opened[i]->pid, opened[i]->type));
  }
  if (!texts.empty())
    core::log_info(TARGET, "Web view: ended the helpers of an editor that has ended: {}", joined(texts));
  (void)platform::wait_all_ended(handles, END_WAIT);
}

// Has to run before the first helper starts, because a process gets its copy of the environment at
// its start. For editor 4242 the mark reads "MIRELPAD_HELPERS_OF=4242-" followed by the
// nanoseconds of the system clock; the time tells this start from another with the same pid.
void start_helper_reaper() {
  const auto editor = static_cast<std::uint32_t>(platform::current_pid());
  // Every helper the editor starts from now on inherits the mark; this start's alone, by its time too.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string value =
      fmt::format("{}-{}", editor, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  platform::set_environment(std::string(HELPER_MARK_VARIABLE), value);
  const std::string mark = fmt::format("{}={}", HELPER_MARK_VARIABLE, value);
  // The editor's pid and the mark are captured by value, as the body goes on after this function
  // has returned.
  auto started = platform::start_watcher("mirelpad-reaper", [editor, mark](const platform::EndedWait& ended) {
    try {
      helper_reaper_loop(editor, ended, mark);
    } catch (const std::exception& error) {
      core::log_warn(TARGET, "Web view: the helper reaper stopped: {}", error.what());
    }
  });
  if (!started) core::log_warn(TARGET, "Web view: cannot start the helper reaper: {}", started.error());
}

// The thread's own copy of the pointer keeps the page link alive for as long as the loop may wait
// on it.
void start_stale_webview_watchdog(const std::filesystem::path& folder, std::shared_ptr<PageLink> page) {
  core::spawn_named_thread("mirelpad-stale-webview", [folder, page] { stale_webview_loop(folder, page); });
}

}  // namespace mirelpad::app
