/*
 * Exercises the checks that decide whether a path may be opened. The first tests need no files:
 * they pass plain text and hand-written mount tables to the helpers that fold, resolve and look up
 * paths. The GuardWalk tests create real files and symbolic links in a temporary folder and let
 * the walk follow them, mostly with a made-up mount table, so the machine's own mounts do not
 * matter. A true result of check_path_safe or check_path_safe_in means that the path was refused;
 * false means that it may be used.
 */
#include "core/guard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "temp_folder.hpp"

namespace mirelpad::core {
namespace {

using testing::TempFolder;

// Only the text is folded, no file is looked at. In "/a/./b/../c.." the "." goes, ".." removes
// "b", and "c.." stays because it is an ordinary name. A ".." at the root stays at the root.
// Backslashes and trailing spaces belong to the name, and a relative path comes back unchanged.
TEST(Guard, NormalizePathIsLexicalAndKeepsNamesAsWritten) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"/a/./b/../c..", "/a/c.."},
      {"/../..", "/"},
      {"//x//y/", "/x/y"},
      {"/a/b\\c/ ", "/a/b\\c/ "},
      {"/", "/"},
      {"relative/../x", "relative/../x"},
      {"/a/b/../../../c", "/c"},
      {"/a/.../b", "/a/.../b"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

// Despite its name, the function accepts only paths that begin with a slash, and returns them
// folded. Everything else gives no value, a drive-letter path included, so nothing gets resolved
// against a working or home folder.
TEST(Guard, AbsolutePathsOnly) {
  EXPECT_EQ(absolute_windows_path("/x//y/"), "/x/y");
  EXPECT_EQ(absolute_windows_path("notes/a.md"), std::nullopt);
  EXPECT_EQ(absolute_windows_path("./a.md"), std::nullopt);
  EXPECT_EQ(absolute_windows_path("~/a.md"), std::nullopt);
  EXPECT_EQ(absolute_windows_path(""), std::nullopt);
  // The system reads a path only up to a NUL: "/b.md\0.txt" would name /b.md under another name.
  EXPECT_EQ(absolute_windows_path(std::string("/b.md\0.txt", 10)), std::nullopt);
  EXPECT_EQ(absolute_windows_path("C:\\a.md"), std::nullopt);
}

// An absolute target is taken without regard to the link. A relative one starts at the link's
// folder: "../t/./x" in "/d/e/link" goes from /d/e up to /d and ends at /d/t/x. With a relative
// link path there is no folder to start from, and an empty target leads nowhere, so both give no
// value.
TEST(Guard, LinkTargets) {
  EXPECT_EQ(strip_device_prefix("/abs/t", "/d/link"), "/abs/t");
  EXPECT_EQ(strip_device_prefix("../t/./x", "/d/e/link"), "/d/t/x");
  EXPECT_EQ(strip_device_prefix("t", "link"), std::nullopt);
  EXPECT_EQ(strip_device_prefix("", "/d/link"), std::nullopt);
}

TEST(Guard, NetworkRootsComeFromTheMountTable) {
  const std::vector<platform::MountPoint> mounts = {{"/", "ext4"},
                                                    {"/mnt/share", "nfs4"},
                                                    {"/mnt/share/local", "ext4"},
                                                    {"/media/ssh", "fuse.sshfs"},
                                                    {"/media/disk", "fuseblk"},
                                                    {"/mnt/share2", "cifs"}};
  // The deepest mount point that holds the path decides, and a network root is returned with a
  // trailing slash.
  EXPECT_EQ(network_root_among(mounts, "/mnt/share/dir/f.md"), "/mnt/share/");
  EXPECT_EQ(network_root_among(mounts, "/mnt/share"), "/mnt/share/");
  // The ext4 mount lies inside the nfs4 one and is the closer match, so the path counts as local.
  EXPECT_EQ(network_root_among(mounts, "/mnt/share/local/f.md"), std::nullopt);
  EXPECT_EQ(network_root_among(mounts, "/mnt/share2/x"), "/mnt/share2/");
  // Mount points match by whole names. A plain prefix comparison would put /mnt/sharefoo on the
  // /mnt/share mount.
  EXPECT_EQ(network_root_among(mounts, "/mnt/sharefoo/x"), std::nullopt);
  EXPECT_EQ(network_root_among(mounts, "/media/ssh/x"), "/media/ssh/");
  EXPECT_EQ(network_root_among(mounts, "/media/disk/x"), std::nullopt);
  EXPECT_EQ(network_root_among(mounts, "/home/u/x"), std::nullopt);

  // A later mount on the same point hides the earlier one.
  const std::vector<platform::MountPoint> stacked = {{"/", "ext4"}, {"/srv", "nfs"}, {"/srv", "tmpfs"}};
  EXPECT_EQ(network_root_among(stacked, "/srv/x"), std::nullopt);
}

TEST(Guard, OpenDocumentsRuleComparesNfcForms) {
  // The document's folder is written as "A" plus a combining ring, while the root asked for below
  // has the single letter U+00C5. The bytes differ, so only a comparison of normalised forms finds
  // the document under that root.
  const auto rule = network_rule_open_documents({"/mnt/share/A\xCC\x8A/doc.md"});
  EXPECT_TRUE(rule("/mnt/share/"));
  EXPECT_TRUE(rule("/mnt/share/\xC3\x85/"));
  EXPECT_FALSE(rule("/mnt/other/"));
  EXPECT_FALSE(network_rule_none()("/mnt/share/"));
}

class GuardWalk : public ::testing::Test {
 protected:
  TempFolder folder;
  // Declares the whole tree local, so a refusal in tests that use it comes from links, device
  // paths or inspection errors.
  std::vector<platform::MountPoint> local = {{"/", "ext4"}};
  NetworkRootRule none = network_rule_none();

  // The target is stored as written and need not exist, which allows relative, climbing and
  // dangling links.
  void link(const std::string& target, const std::string& name) {
    std::filesystem::create_symlink(target, folder / name);
  }
};

TEST_F(GuardWalk, RefusesRelativeAndDevicePathsAllowsMissingFiles) {
  EXPECT_TRUE(check_path_safe("relative/a.md", none, 0));
  EXPECT_TRUE(check_path_safe("", none, 0));
  EXPECT_TRUE(check_path_safe("/proc/self/environ", none, 0));
  EXPECT_TRUE(check_path_safe("/sys/kernel", none, 0));
  EXPECT_TRUE(check_path_safe("/dev/null", none, 0));
  EXPECT_TRUE(check_path_safe("/dev", none, 0));
  // Shares its first letters with /dev but is another folder.
  EXPECT_FALSE(check_path_safe("/device/x", none, 0));
  EXPECT_FALSE(check_path_safe(folder / "missing/deeper.md", none, 0));
  testing::write_bytes(folder / "a.md", "x");
  EXPECT_FALSE(check_path_safe(folder / "a.md", none, 0));
  // The explicit length 5 keeps the NUL in the string. Without it the suffix would be empty and
  // the path would be the permitted a.md.
  EXPECT_TRUE(check_path_safe(folder / "a.md" + std::string("\0.txt", 5), none, 0));
}

TEST_F(GuardWalk, FollowsLinksComponentByComponent) {
  std::filesystem::create_directory(folder / "real");
  testing::write_bytes(folder / "real/a.md", "x");
  link("real", "dirlink");
  link("/proc/self", "proclink");
  // Needs at least as many ".." as the temporary folder is deep; surplus ones stay at the root.
  link("../../../../../../../../../../../dev", "devrel");
  EXPECT_FALSE(check_path_safe_in(local, folder / "dirlink/a.md", none, 0));
  EXPECT_TRUE(check_path_safe_in(local, folder / "proclink/environ", none, 0));
  EXPECT_TRUE(check_path_safe_in(local, folder / "devrel/null", none, 0));

  // A ".." after a link in a link's target goes to the parent of where that link leads: here /proc.
  link("/proc/self", "self");
  // Folding "self/.." as text would leave the missing name "1" in the folder, which is allowed.
  // The link must be followed before ".." is applied.
  link("self/../1", "sneaky");
  EXPECT_TRUE(check_path_safe_in(local, folder / "sneaky/environ", none, 0));

  // A dangling link is allowed like a missing file; an unreadable local path is refused.
  link("nowhere", "dangling");
  EXPECT_FALSE(check_path_safe_in(local, folder / "dangling", none, 0));
  // a.md is a file, so looking below it fails with "not a directory" rather than "not found", and
  // only the latter is let through.
  EXPECT_TRUE(check_path_safe_in(local, folder / "real/a.md/below", none, 0));
}

// What the shell opens and the writer writes: device paths are refused as written and behind links, while
// other refusals of the walk (a folder it cannot inspect, a network mount) are not device paths.
TEST_F(GuardWalk, DevicePathsAreFoundAsWrittenAndBehindLinks) {
  std::filesystem::create_directory(folder / "real");
  testing::write_bytes(folder / "real/a.md", "x");
  link("/proc/self", "proclink");
  link("/dev/null", "null.md");
  link("real", "dirlink");
  struct Case {
    std::string path;
    bool device;
  };
  // The last row is the one that separates this function from the walk: check_path_safe_in refuses
  // that path, yet it leads to no device.
  const std::vector<Case> cases = {
      {"/proc/self/status", true},
      {"/proc", true},
      {"/sys/kernel/x", true},
      {"/dev/null", true},
      {"/home/../proc/self/comm", true},
      {folder / "proclink/status", true},
      {folder / "null.md", true},
      {folder / "dirlink/../proclink/comm", true},
      {folder / "dirlink/a.md", false},
      {folder / "missing.md", false},
      {"/device/x", false},
      {folder / "real/a.md/below", false},
  };
  for (const Case& c : cases) EXPECT_EQ(leads_to_device_path(c.path), c.device) << c.path;
}

TEST_F(GuardWalk, LinkChainsUpToSixteenDeep) {
  testing::write_bytes(folder / "end.md", "x");
  std::string previous = "end.md";
  // l1 points to end.md and each later link to the one before, so opening l16 follows 16 links and
  // l17 follows 17. The bound also ends a cycle of links.
  for (int i = 1; i <= 17; ++i) {
    const std::string name = "l" + std::to_string(i);
    link(previous, name);
    previous = name;
  }
  EXPECT_FALSE(check_path_safe_in(local, folder / "l16", none, 0));
  EXPECT_TRUE(check_path_safe_in(local, folder / "l17", none, 0));
}

TEST_F(GuardWalk, NetworkMountsNeedTheRule) {
  std::filesystem::create_directories(folder / "share/sub");
  testing::write_bytes(folder / "share/sub/f.md", "x");
  link(folder / "share/sub", "tolink");
  // The share is an ordinary local folder; only this table calls it nfs4, so no network is needed.
  const std::vector<platform::MountPoint> mounts = {{"/", "ext4"}, {folder / "share", "nfs4"}};
  const std::string root = folder / "share/";
  // open.md is never created: the rule goes by the listed paths alone.
  const auto allow_open = network_rule_open_documents({folder / "share/open.md"});

  EXPECT_TRUE(check_path_safe_in(mounts, folder / "share/sub/f.md", none, 0));
  EXPECT_FALSE(check_path_safe_in(mounts, folder / "share/sub/f.md", allow_open, 0));
  // A link from a local folder onto the mount needs the rule just the same.
  EXPECT_TRUE(check_path_safe_in(mounts, folder / "tolink/f.md", none, 0));
  EXPECT_FALSE(check_path_safe_in(mounts, folder / "tolink/f.md", allow_open, 0));
  // Under an allowed network root an inspection error does not refuse.
  EXPECT_FALSE(check_path_safe_in(mounts, folder / "share/sub/f.md/below", allow_open, 0));
  EXPECT_EQ(network_root_among(mounts, folder / "share/sub"), root);
}

}  // namespace
}  // namespace mirelpad::core
