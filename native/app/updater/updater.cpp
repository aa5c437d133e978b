/*
 * Carries an update from the check to the restarted program. A schedule or a user command takes
 * the check flag, a check finds a release, a download puts its bytes in memory and on disk, and an
 * install unpacks them beside the program's folder and exchanges the two folders. The kept release
 * and kept bytes link these steps: "download" needs the first, "restart" needs both. Status
 * changes are made under the status lock, which is let go before the state is sent. At the next
 * start the stored files are checked again before they are installed or offered.
 */
#include "app/updater/updater.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/shell/shell.hpp"
#include "app/shell/shell_state.hpp"
#include "app/updater/package_unpack.hpp"
#include "app/updater/pending_update.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "platform/file_modes.hpp"
#include "platform/files.hpp"
#include "platform/local_socket.hpp"
#include "platform/process.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view TARGET = "mirelpad_lib::updater";
constexpr auto FIRST_CHECK = std::chrono::seconds(5);
constexpr auto CHECK_INTERVAL = std::chrono::seconds(86400);
constexpr auto REPORT_INTERVAL = std::chrono::milliseconds(250);
constexpr double REPORT_STEP = 0.01;
// An install that keeps failing at start is given up after this many tries.
constexpr int MAX_INSTALL_ATTEMPTS = 3;

// Returns a copy, so the state lock is held no longer than this one read.
std::optional<std::string> read_mode(Shell& shell) { return core::lock(shell.state)->settings.updateMode; }

// Builds a new client for each use. Settings that did not read at setup come out here as a Failed
// error with the text kept from then.
std::expected<UpdateClient, UpdateError> make_update_client(Shell& shell) {
  const UpdateRecords& updates = shell.updates;
  if (!updates.settings)
    return std::unexpected(
        UpdateError{UpdateErrorKind::Failed, updates.settings_error.value_or("The updater has no settings.")});
  return UpdateClient::make(*updates.settings, shell.config.version);
}

// Counts in ticks of 100 nanoseconds, the unit that rfc3339_utc() takes for its fraction. A clock
// set before 1970 gives none.
std::optional<std::string> now_rfc3339() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(now).count();
  if (ticks < 0) return std::nullopt;
  return rfc3339_utc(ticks / 10'000'000, static_cast<std::uint32_t>(ticks % 10'000'000));
}

void end_check(Shell& shell) { shell.updates.check_running.store(false); }

// The doubled optional has three meanings: an outer none leaves the last check's time alone, an
// inner none clears it, and a text replaces it. Downloads and installs pass the outer none, since
// they are not checks.
void fail_status(Shell& shell, const UpdateError& error, bool clear_progress,
                 std::optional<std::optional<std::string>> last_check) {
  {
    auto status = core::lock(shell.update_status);
    status->state = "error";
    if (clear_progress) status->progress.reset();
    update_error_code(*status, error);
    if (last_check) status->last_check = *last_check;
  }
  send_update_state(shell);
}

// Reports at most four times a second, and only growth of a hundredth or more.
class ProgressReporter {
 public:
  // The clock starts here, so the first report comes after 250 milliseconds at the earliest.
  explicit ProgressReporter(Shell& shell) : shell_(shell), last_time_(std::chrono::steady_clock::now()) {}
  void piece(std::size_t size, std::optional<std::uint64_t> length) {
    received_ += size;
    // Without a length there is no share to work out, but the bytes were counted above all the
    // same.
    if (!length || *length == 0) return;
    // The cap keeps the share at 1.0 when more bytes arrive than the length promised.
    const double progress = std::min(static_cast<double>(received_) / static_cast<double>(*length), 1.0);
    core::lock(shell_.update_status)->progress = progress;
    const auto now = std::chrono::steady_clock::now();
    // Both limits must be met: growth from 0.40 to 0.45 after 100 milliseconds waits, and so does
    // growth from 0.40 to 0.405 after a second. The status itself was already updated above, so a
    // state sent for another reason shows the latest share.
    if (now - last_time_ >= REPORT_INTERVAL && progress - last_progress_ >= REPORT_STEP) {
      last_time_ = now;
      last_progress_ = progress;
      send_update_state(shell_);
    }
  }

 private:
  Shell& shell_;
  std::chrono::steady_clock::time_point last_time_;
  double last_progress_ = 0;
  std::uint64_t received_ = 0;
};

// Stores the update for the next start. The old record goes first and the new one is written last,
// after the bytes, so a stop in between does not leave a record describing bytes that are not
// there yet. A failure is logged and no more, because the copy in memory can still be installed in
// this run.
void keep_pending_files(Shell& shell, const Release& release, std::string_view bytes) {
  const std::string& folder = shell.updates.folder;
  if (auto made = platform::create_folders(folder, 0700); !made) {
    core::log_warn(TARGET, "Cannot keep the downloaded update: {}", made.error().message());
    return;
  }
  (void)platform::remove_file(folder + "/pending.json");
  if (auto written = write_file_via_tmp(folder + "/pending.bin", bytes); !written) {
    core::log_warn(TARGET, "Cannot keep the downloaded update: {}", written.error());
    return;
  }
  const PendingUpdate record{release.version, release.raw_json, 0};
  if (auto written = write_file_via_tmp(folder + "/pending.json", pending_update_json(record).dump()); !written) {
    core::log_warn(TARGET, "Cannot keep the downloaded update: {}", written.error());
  }
}

// Expects the caller to hold the check flag. A failure leaves the kept release in place, so the
// user can ask for the download again without a new check.
void download_update(const ShellRef& shell, const Release& release) {
  {
    auto status = core::lock(shell->update_status);
    status->state = "downloading";
    status->progress = 0.0;
  }
  send_update_state(*shell);
  auto client = make_update_client(*shell);
  // A placeholder; both branches below replace it.
  std::expected<std::string, UpdateError> bytes = std::unexpected(UpdateError{});
  if (client) {
    ProgressReporter reporter(*shell);
    bytes = client->download(
        release, [&](std::size_t size, std::optional<std::uint64_t> length) { reporter.piece(size, length); });
  } else {
    bytes = std::unexpected(client.error());
  }
  if (!bytes) {
    core::log_warn(TARGET, "Update download failed: {}", bytes.error().text);
    fail_status(*shell, bytes.error(), true, std::nullopt);
    return;
  }
  // The files are written before the bytes are moved into memory for "restart", because the move
  // empties this variable. The state turns "ready" last, when "restart" can already find them.
  keep_pending_files(*shell, release, *bytes);
  *core::lock(shell->updates.kept_bytes) = std::make_shared<const std::string>(std::move(*bytes));
  core::log_info(TARGET, "Update {} is downloaded and verified.", release.version);
  set_update_available(*shell, release, "ready");
}

// Runs on the thread that holds the check flag. It ends in one of three ways: a failure, no newer
// offer, or a release that is kept and, in automatic mode, downloaded at once.
void check_for_update(const ShellRef& shell, bool by_user) {
  {
    auto status = core::lock(shell->update_status);
    status->state = "checking";
    status->error.reset();
    status->error_code.reset();
  }
  send_update_state(*shell);
  auto client = make_update_client(*shell);
  std::expected<std::optional<Release>, UpdateError> result =
      client ? client->check() : std::expected<std::optional<Release>, UpdateError>(std::unexpected(client.error()));
  // Taken after the answer, and recorded for failed checks as well as successful ones.
  const std::optional<std::string> last_check = now_rfc3339();
  if (!result) {
    core::log_warn(TARGET, "Update check failed{}: {}", by_user ? " (by the user)" : "", result.error().text);
    fail_status(*shell, result.error(), false, last_check);
    return;
  }
  if (!*result) {
    {
      auto status = core::lock(shell->update_status);
      status->state = "upToDate";
      status->version.reset();
      status->notes.reset();
      status->notes_de.reset();
      status->error.reset();
      status->error_code.reset();
      status->progress.reset();
      status->last_check = last_check;
    }
    send_update_state(*shell);
    return;
  }
  const Release& release = **result;
  core::log_info(TARGET, "Update {} is available.", release.version);
  core::lock(shell->update_status)->last_check = last_check;
  set_update_available(*shell, release, "available");
  *core::lock(shell->updates.kept_update) = release;
  // These bytes came with an earlier find. Without them "restart" refuses until a download has
  // filled them again.
  core::lock(shell->updates.kept_bytes)->reset();
  // The download runs on this same thread, still under the check flag, so it must not try to take
  // the flag itself.
  if (read_mode(*shell) == std::optional<std::string>("automatic") && shell->config.can_install_updates) {
    download_update(shell, release);
  }
}

// Runs the body on a thread of its own while the update-check flag is held; the flag goes when it ends.
bool run_update_task(const ShellRef& shell, std::string name, std::function<void()> body) {
  // The thread gets its own copies of the shell reference and the body, since the caller returns
  // at once.
  const bool started = core::spawn_named_thread(std::move(name), [shell, body = std::move(body)] {
    body();
    end_check(*shell);
  });
  // No thread means no body that could release the flag; without this, later checks would be
  // refused as already running.
  if (!started) end_check(*shell);
  return started;
}

// After success the old version lies at the unpacked path. The sync of the parent folder is a best
// effort: its failure does not undo the exchange or count as an error.
std::expected<void, std::string> exchange_program_folder(const fs::path& folder, const fs::path& unpacked) {
  if (auto swapped = platform::exchange_paths(unpacked.string(), folder.string()); !swapped) {
    return std::unexpected(fmt::format("Cannot move the new version into place: {}", swapped.error().message()));
  }
  (void)platform::sync_folder(folder.parent_path().string());
  return {};
}

// Unpacks the package beside the program's folder and checks that it holds a program to start.
std::expected<fs::path, std::string> unpack_beside(const fs::path& folder, const std::string& program_name,
                                                   std::string_view bytes) {
  // The name lies next to the program's folder: for /opt/mirelpad and process 4321 it is
  // /opt/mirelpad.update-4321. The process number keeps two running copies from using the same
  // folder.
  const fs::path unpacked =
      folder.parent_path() / (folder.filename().string() + ".update-" + std::to_string(platform::process_id()));
  std::error_code ec;
  // A leftover under this name would make the unpacking fail, as its target must not exist.
  fs::remove_all(unpacked, ec);
  if (auto done = unpack_package(bytes, unpacked); !done) {
    fs::remove_all(unpacked, ec);
    return std::unexpected(done.error());
  }
  const auto program = platform::stat_path((unpacked / program_name).string());
  // The 0100 bit is the owner's right to execute; without it the new program could not be started
  // after the exchange.
  if (!program || program->type != platform::FileType::Regular || (program->mode & 0100) == 0) {
    fs::remove_all(unpacked, ec);
    return std::unexpected(fmt::format("The package holds no program {}.", program_name));
  }
  // The two folders are exchanged whole, so the old one must hold nothing but the program's own files:
  // a folder shared with other programs (a bin folder) would lose theirs.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The marker and files such as installed-x.json may be missing from the package without
    // stopping the update.
    const bool ours = name == INSTALL_MARKER || (name.starts_with("installed") && name.ends_with(".json"));
    // The status of the link itself is asked for, so a link in the package counts as present even
    // when its target does not exist.
    if (!ours && !fs::exists(fs::symlink_status(unpacked / name))) {
      fs::remove_all(unpacked, ec);
      return std::unexpected(
          fmt::format("The folder {} holds {}, which the new version does not bring: it is not a folder of "
                      "Mirelpad's own, so the update is not installed there.",
                      folder.string(), name));
    }
  }
  // The new copy stays an installed one even when the package leaves the marker out.
  if (!fs::exists(unpacked / INSTALL_MARKER)) fs::copy_file(folder / INSTALL_MARKER, unpacked / INSTALL_MARKER, ec);
  // From here the caller owns this folder and must exchange or remove it.
  return unpacked;
}

// Installs the verified bytes: unpacked first, so that a broken package ends nothing; then the exit path
// (when documents are open), the exchange of the two folders, and the new program started once this one
// has ended.
std::expected<void, UpdateError> install(Shell& shell, const Release& release, std::string_view bytes,
                                         bool run_exit_path) {
  // The bytes may have waited in memory since the download, so the signature is checked once more
  // right before use.
  auto client = make_update_client(shell);
  if (!client) return std::unexpected(client.error());
  if (auto verified = client->verify(release, bytes); !verified) return std::unexpected(verified.error());
  const UpdateRecords& updates = shell.updates;
  if (!shell.config.can_install_updates || !updates.program_path) {
    return std::unexpected(UpdateError{UpdateErrorKind::Failed, "This copy cannot install updates itself."});
  }
  const fs::path program(*updates.program_path);
  const fs::path folder = program.parent_path();
  auto unpacked = unpack_beside(folder, program.filename().string(), bytes);
  if (!unpacked) return std::unexpected(UpdateError{UpdateErrorKind::Failed, unpacked.error()});
  // Comes after the unpacking because the documents are still open until then: a package that
  // fails leaves the user's session as it was.
  if (run_exit_path && updates.before_exit) updates.before_exit();
  std::error_code ec;
  if (auto moved = exchange_program_folder(folder, *unpacked); !moved) {
    // The program's folder was not exchanged, so the unpacked copy is of no more use.
    fs::remove_all(*unpacked, ec);
    return std::unexpected(UpdateError{UpdateErrorKind::Failed, moved.error()});
  }
  // The old version now lies under the unpacked folder's name; this process still runs from its files.
  fs::remove_all(*unpacked, ec);
  // The stored files go before the new program starts, so that it does not find the update it
  // already is.
  remove_pending_update(updates.folder);
  // The path is the same as before but now leads to the new version's file. A failed start is
  // logged and still counts as success, because the installation itself is complete.
  if (auto started = platform::start_detached_after_exit(program.string(), updates.restart_arguments); !started) {
    core::log_warn(TARGET, "Update: the new version is installed but cannot be started: {}", started.error());
  }
  core::log_info(TARGET, "Update {} is installed; the program starts again.", release.version);
  return {};
}

// The program goes on running after a failed install, so the exiting flag is cleared again. The
// pending files are left alone, which lets a later start try once more.
void install_failed(Shell& shell, const UpdateError& error) {
  core::log_warn(TARGET, "Update install failed: {}", error.text);
  shell.exiting.store(false);
  fail_status(shell, error, false, std::nullopt);
}

// The shared pointer keeps the bytes alive through the install even when a new check drops the
// kept ones.
void install_update_thread(const ShellRef& shell, const Release& release, std::shared_ptr<const std::string> bytes) {
  if (auto done = install(*shell, release, *bytes, true); !done) {
    install_failed(*shell, done.error());
    return;
  }
  if (shell->updates.exit_program) shell->updates.exit_program(0);
}

// An empty result has two causes: the wait ran out, or the channel was closed. The loop goes on in
// the first case and ends in the second.
void schedule_loop(const ShellRef& shell, const std::shared_ptr<core::Channel<bool>>& wake) {
  auto woken = wake->receive_for(FIRST_CHECK);
  while (woken || !wake->is_closed()) {
    if (core::update_checks_enabled(read_mode(*shell))) {
      // A downloaded update that waits for its restart needs no new check. The result is dropped
      // because a check that is already running serves as well.
      if (!*core::lock(shell->updates.kept_bytes)) (void)start_update_check(shell, false);
    } else if (woken) {
      core::log_info(TARGET, "Update schedule woken, but the mode does not check by itself.");
    }
    // The wait starts afresh after every round, so a wake also moves the next regular check to a
    // day later.
    woken = wake->receive_for(CHECK_INTERVAL);
  }
}

// None means that the file could not be opened or read. An empty file gives empty text, which then
// fails as a record or as a package.
std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

}  // namespace

std::string_view install_kind_text(InstallKind kind) {
  return kind == InstallKind::Installed ? "linux-installed" : "linux-portable";
}

bool can_install(InstallKind kind) { return kind == InstallKind::Installed; }

// Answers Installed when every condition is met and Portable in all other cases, so a path or
// folder that cannot be examined leads to a copy that does not replace itself.
InstallKind install_kind_of(const std::optional<std::string>& program_path, std::uint32_t uid) {
  if (!program_path) return InstallKind::Portable;
  const fs::path folder = fs::path(*program_path).parent_path();
  if (folder.empty()) return InstallKind::Portable;
  const auto marker = platform::stat_path((folder / INSTALL_MARKER).string());
  const auto info = platform::stat_path(folder.string());
  const auto parent = platform::stat_path(folder.parent_path().string());
  // The marker must be a regular file and the folder must belong to the given user; write access
  // alone is not enough.
  if (!marker || marker->type != platform::FileType::Regular || !info || info->uid != uid) return InstallKind::Portable;
  // The folder is exchanged as a whole, so both it and the folder around it must be ours to change.
  if (!parent || !platform::may_write(folder.string()) || !platform::may_write(folder.parent_path().string())) {
    return InstallKind::Portable;
  }
  return InstallKind::Installed;
}

// Sets the code and the text together. The detail in the error reaches the status for Failed
// alone; the other kinds get a fixed English sentence, and their detail is left to the log.
void update_error_code(UpdateStatus& status, const UpdateError& error) {
  auto english = [](std::string_view key) { return core::translate(core::Language::English, key); };
  switch (error.kind) {
    case UpdateErrorKind::NoUpdate:
      status.error_code = "noUpdate";
      status.error = english("settings.sections.update_error_no_update");
      break;
    case UpdateErrorKind::Unreachable:
      status.error_code = "unreachable";
      status.error = english("settings.sections.update_error_unreachable");
      break;
    case UpdateErrorKind::BadSignature:
      status.error_code = "badSignature";
      status.error = english("settings.sections.update_error_bad_signature");
      break;
    case UpdateErrorKind::Failed:
      status.error_code = "failed";
      status.error = fmt::format("The update failed: {}", error.text);
      break;
  }
}

std::string rfc3339_utc(std::int64_t seconds, std::uint32_t hundred_nanoseconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                                 parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  // A whole second gets no fraction. This test also protects the loop below, which would strip
  // seven zeros down to an empty string. For example, 2500000 becomes ".25" and 500 becomes
  // ".00005".
  if (hundred_nanoseconds != 0) {
    std::string fraction = fmt::format("{:07}", hundred_nanoseconds);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + "Z";
}

core::ApiResult<void> start_update_check(const ShellRef& shell, bool by_user) {
  // The exchange tests and takes the flag in one step, so two callers at the same moment cannot
  // both start a check. From here run_update_task() is responsible for releasing it.
  if (shell->updates.check_running.exchange(true)) {
    return std::unexpected(core::localized_error("native.updates.check_already_running", {}));
  }
  run_update_task(shell, "mirelpad-update-check", [shell, by_user] { check_for_update(shell, by_user); });
  return {};
}

// Serves both "available" and "ready". The German notes are read from the manifest here and not
// from the release's own member, and whatever an earlier failure or download left in the status is
// cleared.
void set_update_available(Shell& shell, const Release& release, std::string_view state) {
  {
    auto status = core::lock(shell.update_status);
    status->state = std::string(state);
    status->version = release.version;
    status->notes = release.notes;
    auto de = release.raw_json.find("notes_de");
    status->notes_de =
        de != release.raw_json.end() && de->is_string() ? std::optional(de->get<std::string>()) : std::nullopt;
    status->progress.reset();
    status->error.reset();
    status->error_code.reset();
  }
  send_update_state(shell);
}

core::ApiResult<void> update_command(const ShellRef& shell, const std::string& action) {
  UpdateRecords& updates = shell->updates;
  if (action == "check") return start_update_check(shell, true);
  if (action == "download") {
    if (!shell->config.can_install_updates)
      return std::unexpected(core::localized_error("native.updates.cannot_install_itself", {}));
    // Copies the release, so the lock is not held while the thread is started.
    std::optional<Release> kept = *core::lock(updates.kept_update);
    if (!kept) return std::unexpected(core::localized_error("native.updates.nothing_to_download", {}));
    // Downloads share the flag with checks, because a check may replace the kept release and drop
    // the kept bytes.
    if (updates.check_running.exchange(true))
      return std::unexpected(core::localized_error("native.updates.check_already_running", {}));
    run_update_task(shell, "mirelpad-update-download",
                    [shell, release = std::move(*kept)] { download_update(shell, release); });
    return {};
  }
  if (action == "restart") {
    std::optional<Release> kept;
    std::shared_ptr<const std::string> bytes;
    {
      // Both locks are held together, so the release and its bytes are read as a pair. Code that
      // needs both must take them in this order, or two threads could wait for each other.
      auto update = core::lock(updates.kept_update);
      auto kept_bytes = core::lock(updates.kept_bytes);
      if (*update && *kept_bytes) {
        kept = *update;
        bytes = *kept_bytes;
      }
    }
    if (!kept) return std::unexpected(core::localized_error("native.updates.no_update_ready", {}));
    core::spawn_named_thread("mirelpad-update-install", [shell, release = std::move(*kept), bytes] {
      install_update_thread(shell, release, bytes);
    });
    return {};
  }
  return std::unexpected(core::ApiError::plain(fmt::format("Unknown update action \"{}\".", action)));
}

// The channel is stored before the thread starts, so a wake that comes early already finds it.
std::expected<void, std::string> start_update_schedule(const ShellRef& shell) {
  auto wake = std::make_shared<core::Channel<bool>>();
  *core::lock(shell->updates.wake) = wake;
  std::string failed = core::spawn_required_thread("mirelpad-updates", [shell, wake] { schedule_loop(shell, wake); });
  if (!failed.empty()) return std::unexpected(failed);
  return {};
}

void wake_update_schedule(Shell& shell) {
  // Before the schedule has started there is no channel, and the wake does nothing.
  if (auto wake = *core::lock(shell.updates.wake)) wake->send(true);
}

// Replaces a file so that a reader finds the old content or the new, not a part. The temporary
// name swaps the extension, so pending.json and pending.bin both go through pending.tmp and must
// not be written at the same time.
std::expected<void, std::string> write_file_via_tmp(const std::string& path, std::string_view bytes) {
  const fs::path target(path);
  const std::string temporary = fs::path(target).replace_extension("tmp").string();
  auto file = platform::open_for_writing(temporary);
  if (!file) return std::unexpected(fmt::format("{}: {}", temporary, file.error().message()));
  // An interrupted write may have left a longer file, whose tail would otherwise stay behind the
  // new bytes.
  if (auto emptied = file->truncate(0); !emptied)
    return std::unexpected(fmt::format("{}: {}", temporary, emptied.error().message()));
  if (auto written = file->write_all(bytes); !written)
    return std::unexpected(fmt::format("{}: {}", temporary, written.error().message()));
  // The content must reach the disk before the rename, or a power failure could leave the final
  // name on an incomplete file.
  if (auto synced = file->sync(); !synced)
    return std::unexpected(fmt::format("{}: {}", temporary, synced.error().message()));
  *file = platform::File();
  if (auto renamed = platform::rename_replacing(temporary, path); !renamed) {
    return std::unexpected(fmt::format("{}: {}", path, renamed.error().message()));
  }
  return {};
}

// The record goes before the bytes, since bytes without a record are not restored. Failures are
// ignored, as a file may well be absent.
void remove_pending_update(const std::string& update_folder) {
  for (const char* name : {"pending.json", "pending.bin", "pending.tmp"})
    (void)platform::remove_file(update_folder + "/" + name);
}

// Brings back an update downloaded in an earlier run. Both files must be readable, the version
// must be higher than the running one, and the manifest and signature must pass the same checks as
// a fresh release; otherwise the files are removed. What remains is installed at once in automatic
// mode and offered as "ready" in the others.
void restore_pending_update(const ShellRef& shell) {
  const std::string& folder = shell->updates.folder;
  const auto text = read_whole(folder + "/pending.json");
  if (!text) return remove_pending_update(folder);
  auto record = parse_pending_update(*text);
  if (!record) return remove_pending_update(folder);
  auto bytes = read_whole(folder + "/pending.bin");
  if (!bytes) return remove_pending_update(folder);
  const auto version = parse_semver(record->version);
  const auto running = parse_semver(shell->config.version);
  // Stricter than a check, which offers any different version: with 1.5.0 running, a stored 1.4.0
  // is dropped and not installed backwards.
  if (!version || !running || compare_semver(*version, *running) != std::strong_ordering::greater) {
    return remove_pending_update(folder);
  }
  auto client = make_update_client(*shell);
  std::expected<std::optional<Release>, UpdateError> release =
      client ? client->release_from(record->raw_json)
             : std::expected<std::optional<Release>, UpdateError>(std::unexpected(client.error()));
  if (!release) {
    core::log_warn(TARGET, "Cannot restore the downloaded update {}: {}", record->version, release.error().text);
    return remove_pending_update(folder);
  }
  if (!*release) return remove_pending_update(folder);
  // The bytes come from disk and may have changed since the download, so they are verified in full
  // before use.
  if (auto verified = client->verify(**release, *bytes); !verified) {
    core::log_warn(TARGET, "The stored update {} fails its signature check and goes: {}", record->version,
                   verified.error().text);
    return remove_pending_update(folder);
  }
  if (read_mode(*shell) == std::optional<std::string>("automatic") && shell->config.can_install_updates) {
    // The count holds the tries already made: records with 0, 1 or 2 are tried again, and one with
    // 3 is removed.
    if (record->attempts >= MAX_INSTALL_ATTEMPTS) {
      core::log_warn(TARGET, "The downloaded update {} failed to install {} times and goes.", record->version,
                     record->attempts);
      return remove_pending_update(folder);
    }
    // Counted and saved before the install, so a try that crashes the program counts too and
    // cannot repeat at every start.
    record->attempts += 1;
    (void)write_file_via_tmp(folder + "/pending.json", pending_update_json(*record).dump());
    core::log_info(TARGET, "Installing the downloaded update {} at start.", record->version);
    auto done = install(*shell, **release, *bytes, false);
    // The files stay with the raised count, so the next start tries again until the limit is
    // reached.
    if (!done) return install_failed(*shell, done.error());
    // No document is open yet and no thread holds anything worth saving: the new version takes over.
    std::fflush(stderr);
    // Ends the process without running destructors or exit handlers, and it need not flush open
    // streams, hence the flush of the log output just before.
    std::_Exit(0);
  }
  set_update_available(*shell, **release, "ready");
  *core::lock(shell->updates.kept_update) = **release;
  *core::lock(shell->updates.kept_bytes) = std::make_shared<const std::string>(std::move(*bytes));
}

}  // namespace mirelpad::app
