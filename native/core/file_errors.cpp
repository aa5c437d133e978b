/*
 * Builds the error values for document reads and writes and puts them into words. An IoError
 * either wraps a system error or carries a refusal, and the presence of the refusal decides how it
 * is treated later: the errno tests answer false for it, and describe_file_error gives it a key
 * and params instead of plain text. The stored English message and the described error draw on the
 * same two keys.
 */
#include "core/file_errors.hpp"

#include "core/i18n.hpp"
#include "core/paths.hpp"

namespace mirelpad::core {
namespace {

constexpr std::string_view TOO_LARGE_KEY = "native.shell.x_is_y_mb";
constexpr std::string_view NOT_TEXT_KEY = "native.shell.x_is_not_a_text_file";

// When the path has no file name part the whole path stands in, so the message still shows what
// was refused.
std::string refused_name(std::string_view path) {
  const std::string_view name = file_name_of(path);
  return std::string(name.empty() ? path : name);
}

I18nParams refusal_params(const Refused& refused) {
  I18nParams params{{"name", refused.name}};
  if (refused.too_large) params.emplace_back("size", std::to_string(refused.size_mb));
  return params;
}

}  // namespace

IoError IoError::system(const platform::SysError& error) { return IoError{error.code, error.message(), std::nullopt}; }

IoError IoError::refused(Refused refusal) {
  // The text must be made first: the next line moves the refusal, and with it the name the text
  // needs.
  std::string message = refusal_text(refusal);
  return IoError{0, std::move(message), std::move(refusal)};
}

bool IoError::not_found() const { return !refusal && platform::SysError{code}.not_found(); }
bool IoError::storage_full() const { return !refusal && platform::SysError{code}.storage_full(); }
bool IoError::already_exists() const { return !refusal && platform::SysError{code}.already_exists(); }

IoError too_large_error(std::string_view path, std::uint64_t bytes) {
  // Adding the remainder's 1 after the division cannot overflow, as adding before it could:
  // 1'048'576 bytes give 1 MB, 1'048'577 give 1 + 1 = 2.
  const std::uint64_t mb = bytes / 1'048'576 + (bytes % 1'048'576 != 0 ? 1 : 0);
  return IoError::refused(Refused{true, refused_name(path), mb});
}

IoError not_text_error(std::string_view path) { return IoError::refused(Refused{false, refused_name(path), 0}); }

IoError open_error(std::string_view path, const platform::SysError& error) {
  if (error.code == platform::NOT_REGULAR_FILE) return not_text_error(path);
  return IoError::system(error);
}

bool held_for_a_moment(const IoError& error) {
  return !error.refusal && platform::SysError{error.code}.held_for_a_moment();
}

std::string refusal_text(const Refused& refused) {
  return fill_placeholders(translate(Language::English, refused.too_large ? TOO_LARGE_KEY : NOT_TEXT_KEY),
                           refusal_params(refused));
}

ApiError describe_file_error(const IoError& error) {
  if (error.refusal) {
    ApiError described =
        localized_error(error.refusal->too_large ? TOO_LARGE_KEY : NOT_TEXT_KEY, refusal_params(*error.refusal));
    // localized_error gives the kind Plain, so the refusal's own kind is set afterwards.
    described.kind = error.refusal->too_large ? ApiErrorKind::FileTooLarge : ApiErrorKind::FileNotText;
    return described;
  }
  std::string_view message = error.message;
  // A text that ends in the system's error number ("... (os error 2)") is shown without it.
  if (message.ends_with(')')) {
    if (const auto open = message.rfind(" (os error "); open != std::string_view::npos)
      message = message.substr(0, open);
  }
  return ApiError::plain(std::string(message));
}

ApiError device_path_error(std::string_view path) {
  return localized_error(DEVICE_PATH_KEY, {{"path", std::string(path)}});
}

std::optional<Refused> refusal_in(const IoError& error) { return error.refusal; }

}  // namespace mirelpad::core
