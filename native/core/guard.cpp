/*
 * Judges path texts by string work, the mount table and looks at single entries with lstat and
 * readlink. The checks meet in walk_path, which takes a path one component at a time and starts
 * again on the link's target when it meets a symbolic link. check_path_safe reads the mount table
 * once and hands it to the whole walk, then turns every result but Allowed into a refusal.
 * leads_to_device_path runs the same walk but asks only whether it ended at a device path.
 */
#include "core/guard.hpp"

#include <algorithm>

#include "core/paths.hpp"

namespace mirelpad::core {
namespace {

// The parts are views into the path, so its text must outlive them. Empty parts are kept and left
// for callers to skip: "/a//b" gives "", "a", "", "b".
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> components;
  while (!path.empty()) {
    const auto slash = path.find('/');
    components.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

// Whether the path is the folder or lies below it; both without a trailing "/".
bool is_at_or_below(std::string_view path, std::string_view folder) {
  if (folder == "/" || folder.empty()) return path.starts_with('/');
  // The character after the folder must be "/", or "/devices" would count as lying below "/dev".
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// A relative link target is joined to the link's folder without lexical normalisation: a ".." after a
// link in the target must go to the parent of where that link leads, which only the walk can tell.
std::optional<std::string> link_target_path(std::string_view target, std::string_view link_path) {
  if (target.empty()) return std::nullopt;
  if (target.starts_with('/')) return std::string(target);
  const auto slash = link_path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string joined(link_path.substr(0, slash));
  joined.push_back('/');
  joined.append(target);
  return joined;
}

}  // namespace

NetworkRootRule network_rule_none() {
  return [](std::string_view) { return false; };
}

NetworkRootRule network_rule_open_documents(std::vector<std::string> open_paths) {
  // The open paths are brought to NFC once, here; each later call converts only the root it is
  // asked about.
  for (std::string& path : open_paths) path = to_nfc(path);
  return [paths = std::move(open_paths)](std::string_view root) {
    const std::string key = to_nfc(root);
    // The root's trailing "/" keeps the prefix test honest: "/mnt/a/" does not match an open
    // "/mnt/ab/x.md".
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return p.starts_with(key); });
  };
}

std::string normalize_path(std::string_view path) {
  if (!path.starts_with('/')) return std::string(path);
  std::vector<std::string_view> kept;
  for (std::string_view component : split_components(path)) {
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // At the root there is nothing to remove, so "/../a/./b/../c" becomes "/a/c".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(component);
  }
  if (kept.empty()) return "/";
  std::string out;
  for (std::string_view component : kept) {
    out.push_back('/');
    out.append(component);
  }
  return out;
}

bool has_nul_byte(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::optional<std::string> absolute_windows_path(std::string_view path) {
  if (!path.starts_with('/') || has_nul_byte(path)) return std::nullopt;
  return normalize_path(path);
}

bool is_network_fs_type(std::string_view fs_type) {
  // "fuseblk" is a local disk behind FUSE (ntfs-3g); other FUSE mounts may be anywhere and count as network.
  static constexpr std::string_view NETWORK_TYPES[] = {"nfs",  "nfs4",  "cifs", "smb3", "smbfs",     "ncpfs",
                                                       "afs",  "9p",    "ceph", "coda", "glusterfs", "lustre",
                                                       "fuse", "davfs", "gfs2", "ocfs2"};
  if (std::ranges::find(NETWORK_TYPES, fs_type) != std::end(NETWORK_TYPES)) return true;
  // A FUSE mount with a subtype, such as "fuse.sshfs", is caught here, while "fuseblk" lacks the
  // dot and stays local.
  return fs_type.starts_with("fuse.");
}

std::optional<std::string> network_root_among(std::span<const platform::MountPoint> mounts, std::string_view path) {
  // The longest mount point above the path holds it; of mounts on the same point the last one is visible.
  const platform::MountPoint* holder = nullptr;
  for (const platform::MountPoint& mount : mounts) {
    if (!is_at_or_below(path, mount.path)) continue;
    // Two mount points of equal length that both hold the path are the same point, so ">=" lets
    // the later one win. For "/mnt/nas/a.md", "/mnt/nas" wins over "/" in either order.
    if (holder == nullptr || mount.path.size() >= holder->path.size()) holder = &mount;
  }
  if (holder == nullptr || !is_network_fs_type(holder->fs_type)) return std::nullopt;
  // A mount on "/" already ends in the slash and must not become "//".
  return holder->path.ends_with('/') ? holder->path : holder->path + "/";
}

std::optional<std::string> unc_share_root(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  const std::vector<platform::MountPoint> mounts = platform::mount_table();
  return network_root_among(mounts, path);
}

bool is_device_path(std::string_view path) {
  return is_at_or_below(path, "/proc") || is_at_or_below(path, "/sys") || is_at_or_below(path, "/dev");
}

std::optional<std::string> strip_device_prefix(std::string_view link_target, std::string_view link_path) {
  auto joined = link_target_path(link_target, link_path);
  if (!joined || link_target.starts_with('/')) return joined;
  // For the link "/a/b/l" with target "../c" the joined "/a/b/../c" becomes "/a/c". The walk uses
  // the joined form directly, since it resolves each ".." itself.
  return normalize_path(*joined);
}

bool check_path_safe(std::string_view path, const NetworkRootRule& rule, int depth) {
  const std::vector<platform::MountPoint> mounts = platform::mount_table();
  return check_path_safe_in(mounts, path, rule, depth);
}

namespace {

// What the walk along a path found first; everything but Allowed refuses the path.
enum class Walk { Allowed, NotAbsolute, Device, Network, Uninspectable, TooManyLinks };

Walk walk_path(std::span<const platform::MountPoint> mounts, std::string_view path, const NetworkRootRule& rule,
               int depth) {
  // The depth counts links followed: starting from 0, the sixteenth link leads to depth 16 and is
  // still walked, the seventeenth is refused. This also ends a cycle of links.
  if (depth > MAX_LINK_DEPTH) return Walk::TooManyLinks;
  if (!path.starts_with('/') || has_nul_byte(path)) return Walk::NotAbsolute;

  // The walk keeps a prefix that holds no link (the first link ends this round), so a ".." can simply drop
  // its last component and every check sees where the path really leads.
  const std::vector<std::string_view> components = split_components(path);
  std::string prefix;
  std::optional<std::string> allowed_root;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string_view component = components[i];
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      const auto slash = prefix.rfind('/');
      // "/a/b" shrinks to "/a", then to the empty prefix, which stands for the root and stays
      // empty on a further "..".
      prefix.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    prefix.push_back('/');
    prefix.append(component);
    // The device and network checks come before lstat, so no entry is inspected in a device folder
    // or on a mount the rule has not allowed.
    if (is_device_path(prefix)) return Walk::Device;
    if (auto root = network_root_among(mounts, prefix)) {
      // The rule is asked once while the walk stays on the same root; entering another network
      // mount asks again.
      if (root != allowed_root) {
        if (!rule(*root)) return Walk::Network;
        allowed_root = std::move(root);
      }
    }
    const auto info = platform::lstat_path(prefix);
    if (!info) {
      // Nothing can lie below a missing component, so the walk ends here without looking at the
      // rest.
      if (info.error().not_found()) return Walk::Allowed;
      // On an allowed network mount a failed look does not refuse the path. The added "/" lets the
      // mount point itself match its root.
      const bool under_allowed_root = allowed_root && (prefix + "/").starts_with(*allowed_root);
      return under_allowed_root ? Walk::Allowed : Walk::Uninspectable;
    }
    if (info->type != platform::FileType::Symlink) continue;
    const auto target = platform::read_link(prefix);
    if (!target) return Walk::Uninspectable;
    auto next = link_target_path(*target, prefix);
    if (!next) return Walk::Uninspectable;
    // The components after the link move behind its target: "/a/l/c.md" with l leading to "/b"
    // goes on as "/b/c.md". The new walk starts from the root, because the target may itself pass
    // through links, mounts or device folders.
    for (std::size_t rest = i + 1; rest < components.size(); ++rest) {
      next->push_back('/');
      next->append(components[rest]);
    }
    return walk_path(mounts, *next, rule, depth + 1);
  }
  return Walk::Allowed;
}

}  // namespace

bool check_path_safe_in(std::span<const platform::MountPoint> mounts, std::string_view path,
                        const NetworkRootRule& rule, int depth) {
  return walk_path(mounts, path, rule, depth) != Walk::Allowed;
}

bool leads_to_device_path(std::string_view path) {
  // The lexical form is tested first because the walk stops at a missing component: with no "/x"
  // on disk, it would end "/x/../proc/1" before reaching "/proc".
  if (is_device_path(normalize_path(path))) return true;
  const std::vector<platform::MountPoint> mounts = platform::mount_table();
  // The rule accepts every root, so a network mount on the way does not end the walk before a
  // device path is found.
  return walk_path(
             mounts, path, [](std::string_view) { return true; }, 0) == Walk::Device;
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool contains_ignore_ascii_case(std::string_view text, std::string_view needle) {
  // Adding to i avoids subtracting the sizes, which would wrap around for a needle longer than the
  // text.
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (equals_ignore_ascii_case(text.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

}  // namespace mirelpad::core
