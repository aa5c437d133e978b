/*
 * Unpacks a gzip-compressed tar archive held in memory into a folder it creates. The archive is
 * read twice: check_entries walks over all headers and refuses the whole package for one bad
 * entry, and only then does unpack_package make the folder and write. Each pass opens its own
 * reader, because a reader only moves forward. When the second pass fails, the folder stays behind
 * with whatever was written so far.
 */
#include "app/updater/package_unpack.hpp"

#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "platform/file_modes.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing a disk writer also closes it, and libarchive sets the postponed modes and times of
// folders at that point, so the folder is finished only once the writer is gone.
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

// The reader works directly on these bytes without copying them, so they must stay alive as long
// as it does. Only gzip and tar are enabled; other formats are not recognised.
std::expected<Reader, std::string> open_package(std::string_view bytes) {
  Reader reader(archive_read_new());
  if (!reader) return std::unexpected(std::string("The package reader cannot start."));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected(fmt::format("The package cannot be read: {}", archive_error_string(reader.get())));
  }
  return reader;
}

// Splits a path and drops empty and "." steps, so "./bin//tool/" gives "bin" and "tool". ".." is
// kept, because the callers have to see it.
std::vector<std::string_view> steps_of(std::string_view name) {
  std::vector<std::string_view> steps;
  while (!name.empty()) {
    const auto end = name.find('/');
    std::string_view step = name.substr(0, end);
    if (!step.empty() && step != ".") steps.push_back(step);
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return steps;
}

// A link's target must be relative and never step up: then every chain of links inside the new folder
// resolves inside it, whatever the links point at (a ".." after a link to "." would climb out of it).
bool link_stays_inside(std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  for (std::string_view step : steps_of(target)) {
    // Refuses even a target such as "a/../b", which looks harmless, because "a" may itself be a
    // link to somewhere else.
    if (step == "..") return false;
  }
  return true;
}

// Returns an empty string for an acceptable entry, otherwise a phrase that fits after "The package
// holds".
std::string entry_problem(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  const std::string name = raw ? raw : "";
  if (auto problem = unsafe_entry_name(name); !problem.empty()) return problem;
  // Tested before the file type, since a hard link can carry the type of a regular file and would
  // pass the switch.
  if (archive_entry_hardlink(entry)) return fmt::format("the hard link \"{}\"", name);
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR: return {};
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (!link_stays_inside(target ? target : "")) return fmt::format("the link \"{}\" that leaves the folder", name);
      return {};
    }
    // Devices, pipes and whatever else is not a file, folder or symbolic link.
    default: return fmt::format("the special file \"{}\"", name);
  }
}

std::expected<void, std::string> check_entries(std::string_view bytes) {
  auto reader = open_package(bytes);
  if (!reader) return std::unexpected(reader.error());
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  // Moving to the next header skips the data of the entry before it, so this pass reads through
  // the whole archive and a package that was cut short fails before anything is written.
  while ((status = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK) {
    if (auto problem = entry_problem(entry); !problem.empty()) {
      return std::unexpected(fmt::format("The package holds {} and is refused.", problem));
    }
  }
  // Only the regular end counts as success; a mere warning from libarchive also ends the loop and
  // refuses the package.
  if (status != ARCHIVE_EOF)
    return std::unexpected(fmt::format("The package cannot be read: {}", archive_error_string(reader->get())));
  return {};
}

std::expected<void, std::string> copy_data(archive* from, archive* to) {
  const void* block = nullptr;
  std::size_t size = 0;
  // Blocks come with their place in the file. Passing it on keeps the gaps of a sparse file, where
  // one block need not start where the last one ended.
  la_int64_t offset = 0;
  while (true) {
    const int status = archive_read_data_block(from, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status != ARCHIVE_OK) return std::unexpected(std::string(archive_error_string(from)));
    if (archive_write_data_block(to, block, size, offset) != ARCHIVE_OK)
      return std::unexpected(std::string(archive_error_string(to)));
  }
}

}  // namespace

std::string unsafe_entry_name(std::string_view name) {
  if (name.empty()) return "an entry without a name";
  if (name.front() == '/') return fmt::format("the absolute path \"{}\"", name);
  for (std::string_view step : steps_of(name)) {
    if (step == "..") return fmt::format("the path \"{}\" that leaves the folder", name);
  }
  // Only "." and "./" may stand for the folder itself; other spellings without a real step, such
  // as "././", are refused.
  if (steps_of(name).empty() && name != "." && name != "./") return fmt::format("the entry \"{}\"", name);
  return {};
}

std::expected<void, std::string> unpack_package(std::string_view bytes, const fs::path& target) {
  if (auto checked = check_entries(bytes); !checked) return checked;
  std::error_code ec;
  // Returns false without an error when the folder already exists, so a package is never unpacked
  // over older files. The parent folder must be there already.
  if (!fs::create_directory(target, ec)) {
    return std::unexpected(
        fmt::format("Cannot make the folder {}: {}", target.string(), ec ? ec.message() : "it exists"));
  }
  // The program folder is not the editor's own data, which is made private: it gets the modes the user's
  // umask asks for, as the copy it replaces had.
  fs::permissions(target, static_cast<fs::perms>(platform::document_mode(0777)), ec);
  auto reader = open_package(bytes);
  if (!reader) return std::unexpected(reader.error());
  Writer writer(archive_write_disk_new());
  // The stored modes are applied as they are, without the umask, along with the stored times. The
  // last flag makes libarchive refuse ".." steps on its own as well.
  archive_write_disk_set_options(writer.get(),
                                 ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK) {
    // Cannot be null here: the first pass read the same bytes and refuses an entry without a name.
    const std::string name = archive_entry_pathname(entry);
    // Writing this entry would replace the modes just given to the target with those from the
    // archive.
    if (steps_of(name).empty()) continue;  // the folder itself
    // Only the entry's own path is moved under the target; a link's target stays relative, as it
    // was checked.
    archive_entry_set_pathname(entry, (target / name).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return std::unexpected(fmt::format("Cannot unpack {}: {}", name, archive_error_string(writer.get())));
    }
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader->get(), writer.get()); !copied) {
        return std::unexpected(fmt::format("Cannot unpack {}: {}", name, copied.error()));
      }
    }
    // Closes the entry, which is where late errors of a file show up, so it is checked like the
    // writes before it.
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return std::unexpected(fmt::format("Cannot unpack {}: {}", name, archive_error_string(writer.get())));
    }
  }
  if (status != ARCHIVE_EOF)
    return std::unexpected(fmt::format("The package cannot be read: {}", archive_error_string(reader->get())));
  return {};
}

}  // namespace mirelpad::app
