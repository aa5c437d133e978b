/*
 * Turns a tab's state and a text into a write request, and turns the outcome of that write back
 * into tab state and a report for the page. Both request makers end in fill_write_request, which
 * stores the text as pending; apply_write_result later clears it and records what happened. The
 * texts last read and last written, with the flag telling which is newer, decide what the next
 * request compares with the disk, so every path that changes one of them has to keep the flag in
 * step.
 */
#include "core/tab_writes.hpp"

#include <type_traits>

#include "core/utf8_text.hpp"

namespace mirelpad::core {

// With no written text this falls back to the read text, which may itself be absent. The reference
// points into the tab and shows whatever is recorded there next.
const std::optional<SharedText>& newest_disk_text(const ShellTab& tab) {
  return tab.disk_text_is_newest || !tab.written_text ? tab.disk_text : tab.written_text;
}

WriteRequest fill_write_request(ShellTab& tab, std::string path, SharedText text, TextForm form, WriteMode mode,
                                std::optional<std::uint64_t> seq) {
  // The pending text and the request share this one string, so the later comparison in
  // apply_write_result is usually settled without reading characters.
  text = normalized_text(std::move(text));
  tab.pending_text = text;
  // Only the checks against the disk compare with the texts the tab knows, and only with the newest of them.
  const bool compares = mode == WriteMode::CheckDisk || mode == WriteMode::CheckedEdit;
  // At most one of these two is true, so a request carries one text to compare with or none.
  const bool written_is_newest = compares && !tab.disk_text_is_newest && tab.written_text;
  const bool read_is_newest = compares && !written_is_newest;
  // A link at the tab's own path is followed only when the tab reached its file through it; a path the user
  // chose anew (save as) is taken as it is.
  const bool own_path = tab.path && *tab.path == path;
  const bool follow_link = !own_path || tab.through_link;
  // The initialisers go by position and must follow the field order of WriteRequest. The path may
  // be moved here because own_path was worked out before.
  return WriteRequest{seq,
                      tab.known_size,
                      std::move(form),
                      std::move(path),
                      std::move(text),
                      written_is_newest ? tab.written_text : std::nullopt,
                      read_is_newest ? tab.disk_text : std::nullopt,
                      mode,
                      follow_link,
                      own_path ? tab.folder : std::nullopt};
}

std::expected<WriteRequest, WriteRequestRefusal> make_write_request(ShellTab& tab, SharedText text, bool stale_check,
                                                                    std::uint64_t version) {
  if (!tab.path) return std::unexpected(WriteRequestRefusal::NoPath);
  // With disk version 3, an edit based on version 2 is stale and one based on 3 passes.
  if (stale_check && version < tab.disk_version) return std::unexpected(WriteRequestRefusal::Stale);
  // The written text was stored with LF breaks, so the new text must have them too before the two
  // are compared.
  text = normalized_text(std::move(text));
  const WriteMode mode =
      !tab.deleted_on_disk && tab.written_text == text ? WriteMode::RecreateOnly : WriteMode::CheckDisk;
  return fill_write_request(tab, *tab.path, std::move(text), tab.form, mode, std::nullopt);
}

WriteRequest make_write_request_for_text(ShellTab& tab, std::string path, SharedText text, TextForm form) {
  return fill_write_request(tab, std::move(path), std::move(text), std::move(form), WriteMode::Always, std::nullopt);
}

void set_disk_text(ShellTab& tab, DocumentText disk) {
  // The form and the length are taken before the text is moved out of the document.
  tab.form = disk.form();
  tab.length = utf16_length(disk.text);
  tab.disk_text = std::move(disk.text);
  tab.disk_text_is_newest = true;
  // A written text from before this read must not make the next request RecreateOnly.
  tab.written_text.reset();
}

DiskChange record_disk_change(ShellTab& tab, const DocumentText& disk) {
  tab.form = disk.form();
  tab.disk_text = disk.text;
  tab.disk_text_is_newest = true;
  tab.length = utf16_length(disk.text);
  tab.disk_version += 1;
  return DiskChange{tab.id, tab.disk_version, disk.text};
}

WriteReport apply_write_result(ShellTab& tab, const WriteRequest& request, const WriteOutcome& outcome) {
  // A later request may have put a newer text here while this write ran; that one stays pending.
  if (tab.pending_text == request.text) tab.pending_text.reset();
  // A request in Always mode may name a path other than the tab's, as a save elsewhere does, so
  // only the other modes are dropped for a changed path.
  if (request.mode != WriteMode::Always && tab.path != request.path) return write_report::Dropped{};

  auto failed = [&](const IoError& error) -> WriteReport {
    tab.write_counter += 1;
    tab.unwritten_text = request.text;
    tab.last_write_error = describe_file_error(error);
    tab.failed_seq = request.seq;
    std::optional<int> os_code;
    // A refusal carries no system error number, nor does a code of 0 or below.
    if (!error.refusal && error.code > 0) os_code = error.code;
    return write_report::Failed{request.path, tab.last_write_error->message, os_code, request.seq};
  };
  return std::visit(
      [&](const auto& result) -> WriteReport {
        using Result = std::decay_t<decltype(result)>;
        if constexpr (std::is_same_v<Result, write_outcome::Written>) {
          tab.write_counter += 1;
          tab.form = result.form;
          tab.known_size = result.length;
          tab.written_text = request.text;
          tab.disk_text_is_newest = false;
          tab.unwritten_text.reset();
          tab.last_write_error.reset();
          tab.failed_seq.reset();
          tab.deleted_on_disk = false;
          // A write to another path says nothing about the folder of the tab's own file.
          if (tab.path == request.path) tab.folder = result.folder;
          if (request.seq) tab.written_seq = request.seq;
          return write_report::Written{request.seq};
        } else if constexpr (std::is_same_v<Result, write_outcome::Failed>) {
          // Once marked deleted, the tab gets CheckDisk requests even for a text equal to the last
          // one written.
          if (result.gone) tab.deleted_on_disk = true;
          return failed(result.error);
        } else if constexpr (std::is_same_v<Result, write_outcome::ReadRefused>) {
          return failed(result.error);
        } else if constexpr (std::is_same_v<Result, write_outcome::Unchanged>) {
          tab.deleted_on_disk = false;
          return write_report::NothingNeeded{};
        } else {
          DiskChange change = record_disk_change(tab, result.disk);
          return write_report::OutsideChange{std::move(change.id), change.version, std::move(change.text)};
        }
      },
      outcome);
}

}  // namespace mirelpad::core
