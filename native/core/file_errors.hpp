#pragma once
// The failures of reading and writing a document file: a system error with its errno, or a refusal (too
// large, not text), and how each is shown to the page and to agents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.hpp"
#include "platform/files.hpp"

namespace mirelpad::core {

// Why a file is not read: too large, or not a text file (which includes FIFOs and devices).
struct Refused {
  bool too_large = false;
  std::string name;           // the file's name
  std::uint64_t size_mb = 0;  // only when too large: whole MB, rounded up
  bool operator==(const Refused&) const = default;
};

// The failure of reading or writing a document: a system error with its errno, or a refusal.
struct IoError {
  int code = 0;  // errno; 0 for a refusal and for errors of the document modules' own
  std::string message;
  std::optional<Refused> refusal;

  static IoError system(const platform::SysError& error);
  static IoError refused(Refused refusal);
  bool not_found() const;
  bool storage_full() const;
  bool already_exists() const;
  bool operator==(const IoError&) const = default;
};

// The refusal of a file of `bytes` bytes, above the size limit.
IoError too_large_error(std::string_view path, std::uint64_t bytes);
IoError not_text_error(std::string_view path);
// A system error of opening `path`; what is not a regular file is refused as not text.
IoError open_error(std::string_view path, const platform::SysError& error);
// A system error that goes away by itself when tried again a moment later.
bool held_for_a_moment(const IoError& error);

// The English text of a refusal, as the string tables have it.
std::string refusal_text(const Refused& refused);

// The error value the page and agents see: FileTooLarge or FileNotText with the string-table key and
// params for a refusal, else the plain kind with the system's text.
ApiError describe_file_error(const IoError& error);

// The refusal of a path under /proc, /sys or /dev (also behind a symbolic link): nothing opens or writes it.
inline constexpr std::string_view DEVICE_PATH_KEY = "native.shell.device_path";
ApiError device_path_error(std::string_view path);
std::optional<Refused> refusal_in(const IoError& error);

}  // namespace mirelpad::core
