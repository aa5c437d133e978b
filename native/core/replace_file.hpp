// Replacing a file's contents all at once: a power cut or a crash leaves either the old file or the new one,
// never a half-written mix.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace mirelpad::core {

struct ReplaceFailure {
  enum class Step { Create, Write, Rename, FlushFolder };
  Step step;
  std::string path;  // the temporary file (Create, Write), the target (Rename) or its folder (FlushFolder)
  platform::SysError error;
};

// Writes `bytes` to a new temporary file, flushes it, renames it over `target` and flushes the folder.
// `temporary_name` gives a fresh name beside the target on each call; a name that happens to exist is
// skipped (a few times) rather than reused, so two writers of one target never share a temporary file.
// On failure nothing is left behind but what the target held before (a failed folder flush comes after
// the rename: the new contents are in place).
std::expected<void, ReplaceFailure> replace_file(const std::string& target, std::string_view bytes,
                                                 const std::function<std::string()>& temporary_name);

// replace_file with a temporary name beside the target that no other writer picks (the process id and a
// counter of this process). A folder that cannot be flushed counts as written: the new file is in place.
// The error is the system's text.
std::expected<void, std::string> replace_file_contents(const std::string& target, std::string_view bytes);

}  // namespace mirelpad::core
