#pragma once
// The error value of control methods, shell calls and every operation whose failure the user or an agent
// may read. Errors made from the string tables keep their key and parameters so the page can show them in
// its own language.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirelpad::core {

// Named values for placeholders, in order; the first pair of a name wins.
using I18nParams = std::vector<std::pair<std::string, std::string>>;

enum class ApiErrorKind : std::uint8_t {
  PermissionDenied = 0,
  UnknownMethod = 1,
  NoSuchTab = 2,
  FileNotFound = 3,
  FileTooLarge = 4,
  FileNotText = 5,
  ChangedOnDisk = 6,
  UnsavedText = 7,
  EditorTimeout = 8,
  TabRequired = 9,
  Plain = 10,  // every other error; it has no reply code
};

// The reply code of a kind, none for the plain kind.
std::optional<std::string_view> error_code(ApiErrorKind kind);

struct ApiError {
  std::string message;
  I18nParams params;
  std::optional<std::string> key;
  ApiErrorKind kind = ApiErrorKind::Plain;

  static ApiError plain(std::string message) {
    return ApiError{std::move(message), {}, std::nullopt, ApiErrorKind::Plain};
  }
  static ApiError of_kind(ApiErrorKind kind, std::string message) {
    return ApiError{std::move(message), {}, std::nullopt, kind};
  }
  std::optional<std::string_view> code() const { return error_code(kind); }
  bool operator==(const ApiError&) const = default;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

}  // namespace mirelpad::core
