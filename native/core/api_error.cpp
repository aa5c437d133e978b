/*
 * Gives each error kind the fixed text that a reply carries as its code; ApiError::code() passes
 * it on to control_error_line.
 */
#include "core/api_error.hpp"

namespace mirelpad::core {

std::optional<std::string_view> error_code(ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::PermissionDenied: return "permissionDenied";
    case ApiErrorKind::UnknownMethod: return "unknownMethod";
    case ApiErrorKind::NoSuchTab: return "noSuchTab";
    case ApiErrorKind::FileNotFound: return "fileNotFound";
    case ApiErrorKind::FileTooLarge: return "fileTooLarge";
    case ApiErrorKind::FileNotText: return "fileNotText";
    case ApiErrorKind::ChangedOnDisk: return "changedOnDisk";
    case ApiErrorKind::UnsavedText: return "unsavedText";
    case ApiErrorKind::EditorTimeout: return "editorTimeout";
    case ApiErrorKind::TabRequired: return "tabRequired";
    // Plain leaves the switch here, so its error reply has a message but no code member.
    case ApiErrorKind::Plain: break;
  }
  return std::nullopt;
}

}  // namespace mirelpad::core
