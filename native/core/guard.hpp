#pragma once
// The rules for path texts from outside (the page, links in documents, the command line, the control
// channel): one canonical absolute form, the network mount a path lies on, and whether a path may be
// served or handed on. Only "/" separates components and names are kept as written (no trailing dots or
// spaces are dropped). /proc, /sys and /dev count as device paths and are refused; a network mount takes
// the place of a network share; symbolic links are followed component by component, so that a link
// cannot lead around the rules. Nothing here opens a file.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace mirelpad::core {

// Answers, for the root of a network mount (its mount point with a trailing "/"), whether paths below it
// may be used.
using NetworkRootRule = std::function<bool(std::string_view root)>;

// No network root is allowed (the shell's checks of paths it hands to native dialogs).
NetworkRootRule network_rule_none();
// A root is allowed when the NFC form of some open tab's path starts with the NFC form of the root (the
// local-file scheme).
NetworkRootRule network_rule_open_documents(std::vector<std::string> open_paths);

// Lexical normalisation of an absolute path: empty and "." components dropped, ".." removes the component
// before it (at the root it is dropped), no trailing "/". A text that does not begin with "/" comes back
// as it is. Never fails.
std::string normalize_path(std::string_view path);

// Whether the text holds a NUL byte. No file name can: the system reads a path only up to its first NUL,
// so "b.md\0.txt" would name b.md while the editor took it for another file.
bool has_nul_byte(std::string_view path);

// The canonical form of an absolute path, none for a relative one (or an empty text) and for one with a
// NUL byte.
std::optional<std::string> absolute_windows_path(std::string_view path);

// The root of the network mount that holds the path: its mount point followed by "/"; none when the path
// lies on a local file system. The path is taken as written (callers pass canonical paths).
std::optional<std::string> unc_share_root(std::string_view path);
std::optional<std::string> network_root_among(std::span<const platform::MountPoint> mounts, std::string_view path);
bool is_network_fs_type(std::string_view fs_type);

// /proc, /sys, /dev and everything below them.
bool is_device_path(std::string_view path);
// Whether an absolute path is a device path or reaches one through symbolic links (network mounts and
// missing files do not matter here). Nothing from outside opens or writes such a path.
bool leads_to_device_path(std::string_view path);

// The path a symbolic link points to: an absolute target as it is, a relative one joined to the link's
// folder and normalised; none for an empty target or a link path without a folder.
std::optional<std::string> strip_device_prefix(std::string_view link_target, std::string_view link_path);

// True when the path must be refused: not absolute, a device path, on a network mount the rule does not
// allow, a path whose inspection fails on a local file system, or one that leads through more than 16
// links. A missing file is allowed (the caller reports it). Callers pass depth 0.
bool check_path_safe(std::string_view path, const NetworkRootRule& rule, int depth);
// The same over a given mount table.
bool check_path_safe_in(std::span<const platform::MountPoint> mounts, std::string_view path,
                        const NetworkRootRule& rule, int depth);

inline constexpr int MAX_LINK_DEPTH = 16;

// Comparisons that fold only the ASCII letters A-Z.
bool contains_ignore_ascii_case(std::string_view text, std::string_view needle);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);

}  // namespace mirelpad::core
