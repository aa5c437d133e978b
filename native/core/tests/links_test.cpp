/*
 * Checks how a link in a note is resolved: a kind and a target go in, and an address for the
 * browser, a file with an optional heading and create flag, or a refusal with its reason comes
 * out. The fixture builds a real folder tree, since the answers depend on which files exist, and
 * its helpers keep the tables of cases short. The last test works without the disk: it passes a
 * made-up mount table to the check for network paths.
 */
#include "core/links.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace mirelpad::core {

// GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the types they print and not move into the anonymous one below.
void PrintTo(const OpenInBrowser& browser, std::ostream* out) { *out << "browser " << browser.url; }
void PrintTo(const LinkedFile& file, std::ostream* out) {
  *out << "file " << file.path << " heading " << file.heading.value_or("(none)") << (file.create ? " create" : "");
}
// Prints the reason alone; the path that a "file not found" refusal also carries does not appear
// in the output.
void PrintTo(const LinkRefused& refusal, std::ostream* out) { *out << "refused " << refusal.reason; }

namespace {

using mirelpad::testing::TempFolder;
using mirelpad::testing::write_bytes;

// root/notes is the folder of the note that holds the links; root/elsewhere lies beside it and is
// reachable from inside through the linked folder notes/linked.
class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Deep3 lies three folders below notes and Deep4 four, one on each side of the search limit.
    // The two Dup files test the order of the search, and zz is written before aa so that the
    // order of creation cannot give the right answer by chance.
    for (const char* file :
         {"notes/a.md", "notes/b.md", "notes/b c.md", "notes/Plan.md", "notes/sub/c.csv", "notes/sub/deep/Target.md",
          "notes/.hidden/Hidden.md", "notes/node_modules/Mod.md", "notes/Node_Modules/Mod2.md", "notes/1/2/3/Deep3.md",
          "notes/1/2/3/4/Deep4.md", "notes/zz/Dup.md", "notes/aa/Dup.md", "notes/img.png", "elsewhere/Linked.md"}) {
      const std::string path = root_ / file;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      write_bytes(path, "x");
    }
    // A folder with a note's ending passes the check of the file type, so it must fail later, as
    // no file.
    std::filesystem::create_directories(notes_ + "/folder.md");
    // A relative link target is read from the folder that holds the link, so this leads to
    // root/elsewhere.
    std::filesystem::create_directory_symlink("../elsewhere", notes_ + "/linked");
  }

  LinkResolution link(std::string_view kind, std::string_view target, bool untitled = false) const {
    const std::optional<std::string> folder = untitled ? std::nullopt : std::optional(notes_);
    return resolve_note_link(kind, target, open_paths_, folder);
  }
  LinkedFile file(const std::string& path, std::optional<std::string> heading = std::nullopt,
                  bool create = false) const {
    return LinkedFile{path, std::move(heading), create};
  }

  // Must stay the first member: notes_ and open_paths_ are built from it, and members are
  // initialised in the order of their declaration.
  TempFolder root_;
  const std::string notes_ = root_ / "notes";
  const std::vector<std::string> open_paths_{root_ / "notes/a.md"};
};

struct Case {
  const char* kind;
  std::string target;
  LinkResolution expected;
};

// An accepted address comes out in normal form: in the first case the host is lowered, the default
// port 443 goes and "/a/../b" folds to "/b", while the case of the fragment stays. An address that
// does not parse gets the same refusal as a foreign scheme.
TEST_F(LinksTest, WebAddressesGoToTheBrowserAndOtherSchemesAreRefused) {
  const std::vector<Case> cases{
      {"url", "https://Example.COM:443/a/../b?q=1#Frag", OpenInBrowser{"https://example.com/b?q=1#Frag"}},
      {"url", "  HTTP://x.org  ", OpenInBrowser{"http://x.org/"}},
      {"url", "https://ex.com/a b", OpenInBrowser{"https://ex.com/a%20b"}},
      {"url", "http://[::1]:80/x", OpenInBrowser{"http://[::1]/x"}},
      {"url", "mailto:someone@example.com", LinkRefused{"scheme not allowed"}},
      {"url", "javascript:alert(1)", LinkRefused{"scheme not allowed"}},
      {"url", "https://", LinkRefused{"scheme not allowed"}},
      {"url", "https://exa mple.com/", LinkRefused{"scheme not allowed"}},
      {"url", "https://ex.com/%zz", LinkRefused{"scheme not allowed"}},
      {"url", "1http://ex.com", LinkRefused{"scheme not allowed"}},
      {"url", "   ", LinkRefused{"empty link"}},
      {"heading", "Intro", LinkRefused{"unknown link kind heading"}},
  };
  for (const Case& c : cases) EXPECT_EQ(link(c.kind, c.target), c.expected) << c.target;
}

TEST_F(LinksTest, PathLinksResolveAgainstTheNotesFolder) {
  // The heading starts after the first "#", so "Part #2" stays whole, and a blank heading counts
  // as none. The type is checked before the file is looked for: the folder "sub" is refused for
  // its type, not as missing. In file URLs percent escapes are decoded and "localhost" counts as
  // no host, while another host makes a network path.
  const std::vector<Case> cases{
      {"url", "b.md#Intro", file(notes_ + "/b.md", "Intro")},
      {"url", "./sub/../b.md#", file(notes_ + "/b.md")},
      {"file", "sub/c.csv#  ", file(notes_ + "/sub/c.csv")},
      {"file", "b c.md", file(notes_ + "/b c.md")},
      {"file", notes_ + "//sub/deep/Target.md#Part #2", file(notes_ + "/sub/deep/Target.md", "Part #2")},
      {"file", "linked/Linked.md", file(notes_ + "/linked/Linked.md")},  // a linked folder is followed
      {"file", "../elsewhere/Linked.md", file(root_ / "elsewhere/Linked.md")},
      // One character before a colon is no scheme: this is a relative name.
      {"url", "C:/b.md", LinkRefused{"file not found", notes_ + "/C:/b.md"}},
      {"url", "#Intro", LinkRefused{"link to a heading in the same note"}},
      {"file", "missing.md", LinkRefused{"file not found", notes_ + "/missing.md"}},
      {"file", "folder.md", LinkRefused{"file not found", notes_ + "/folder.md"}},
      {"file", "img.png", LinkRefused{"not a supported file type"}},
      {"file", "sub", LinkRefused{"not a supported file type"}},
      {"file", "/dev/null.md", LinkRefused{"device path not allowed"}},
      {"file", "/proc/../proc/self/x.md", LinkRefused{"device path not allowed"}},
      // File URLs are made paths without the note's folder.
      {"url", "file://" + notes_ + "/b%20c.md#Top", file(notes_ + "/b c.md", "Top")},
      {"url", "FILE://localhost" + notes_ + "/b.md", file(notes_ + "/b.md")},
      {"file", "file:" + notes_ + "/b.md", file(notes_ + "/b.md")},
      {"url", "file://server/share/b.md", LinkRefused{"network path not allowed"}},
      {"url", "file:b.md", LinkRefused{"bad path"}},
      {"url", "file:///x%00.md", LinkRefused{"bad path"}},
      {"file", "file:///x%zz.md", LinkRefused{"bad path"}},
      {"url", "file:///x%zz.md", LinkRefused{"scheme not allowed"}},  // as a URL it does not parse
  };
  for (const Case& c : cases) EXPECT_EQ(link(c.kind, c.target), c.expected) << c.kind << " " << c.target;

  // An untitled note has no folder: relative links cannot resolve, absolute ones and file URLs can.
  EXPECT_EQ(link("url", "b.md", true), LinkResolution(LinkRefused{"relative link in a note with no folder"}));
  // An empty target is reported as such even without a folder; the missing folder is not what
  // stops it.
  EXPECT_EQ(link("file", "", true), LinkResolution(LinkRefused{"empty link"}));
  EXPECT_EQ(resolve_link("#x", open_paths_, std::nullopt),
            LinkResolution(LinkRefused{"link to a heading in the same note"}));
  EXPECT_EQ(link("file", notes_ + "/b.md", true), LinkResolution(file(notes_ + "/b.md")));
  EXPECT_EQ(link("url", "file://" + notes_ + "/b.md", true), LinkResolution(file(notes_ + "/b.md")));
}

TEST_F(LinksTest, WikiNamesAreLookedForInTheFolderThenBelowItThenCreated) {
  // The text after "|" is only for display and is cut off, and ".md" is always added: "sub/c.csv"
  // names an existing file, yet the answer is a new "sub/c.csv.md". "deep/Target" is no path in
  // notes itself, but the search below finds it under sub. A name may lead outside the folder to
  // open an existing note, as "../elsewhere/Linked" does, but not to create one, as "../x" shows.
  const std::vector<Case> cases{
      {"wiki", "Plan|see the plan", file(notes_ + "/Plan.md")},
      {"wiki", " Plan # Goals ", file(notes_ + "/Plan.md", "Goals")},
      {"wiki", "Plan#^^Goals^x1", file(notes_ + "/Plan.md", "Goals^x1")},  // only leading carets go
      {"wiki", "Plan#^ ", file(notes_ + "/Plan.md")},
      {"wiki", "Target", file(notes_ + "/sub/deep/Target.md")},
      {"wiki", "deep/Target", file(notes_ + "/sub/deep/Target.md")},
      {"wiki", "Deep3", file(notes_ + "/1/2/3/Deep3.md")},
      {"wiki", "Dup", file(notes_ + "/aa/Dup.md")},  // sorted by name
      {"wiki", "../elsewhere/Linked", file(root_ / "elsewhere/Linked.md")},
      // Not found, so created in the note's folder: too deep, hidden, in node_modules, behind a link, or
      // under a folder whose name does not match.
      {"wiki", "Deep4", file(notes_ + "/Deep4.md", std::nullopt, true)},
      {"wiki", "Hidden", file(notes_ + "/Hidden.md", std::nullopt, true)},
      {"wiki", "Mod", file(notes_ + "/Mod.md", std::nullopt, true)},
      {"wiki", "Mod2", file(notes_ + "/Mod2.md", std::nullopt, true)},
      {"wiki", "Linked", file(notes_ + "/Linked.md", std::nullopt, true)},
      {"wiki", "other/Target#Top", file(notes_ + "/other/Target.md", "Top", true)},
      {"wiki", "data.json", file(notes_ + "/data.json.md", std::nullopt, true)},
      {"wiki", "sub/c.csv", file(notes_ + "/sub/c.csv.md", std::nullopt, true)},
      {"wiki", "#Goals", LinkRefused{"link to a heading in the same note"}},
      {"wiki", " |shown", LinkRefused{"link to a heading in the same note"}},
      {"wiki", "../x", LinkRefused{"cannot create a note outside the folder of the document"}},
      {"wiki", "a/ ../x", LinkRefused{"cannot create a note outside the folder of the document"}},
      {"wiki", "a:b", LinkRefused{"rooted name not allowed"}},
      {"wiki", "/etc/x", LinkRefused{"rooted name not allowed"}},
      {"wiki", "\\x", LinkRefused{"rooted name not allowed"}},
      {"wiki", "con.", LinkRefused{"bad name"}},
      {"wiki", "a /b", LinkRefused{"bad name"}},
      {"wiki", "x*y", LinkRefused{"bad name"}},
      {"wiki", "x\"y", LinkRefused{"bad name"}},
      {"wiki", "tab\there", LinkRefused{"bad name"}},
      // The linked folder leads out of the note's folder: no note is made there.
      {"wiki", "linked/New", LinkRefused{"cannot create a note outside the folder of the document"}},
      {"wiki", "linked/Linked", file(notes_ + "/linked/Linked.md")},  // an existing one still opens
  };
  for (const Case& c : cases) EXPECT_EQ(link(c.kind, c.target), c.expected) << c.target;
  // Plan.md exists in the tree, but without a folder there is no place to look for it.
  EXPECT_EQ(link("wiki", "Plan", true), LinkResolution(LinkRefused{"the note has no folder yet"}));
}

TEST_F(LinksTest, NamesAndFoldersCompareInNormalFormC) {
  // Both spell the same word in different bytes: here the accented letter is the single U+00E9,
  // below it is a plain "e" followed by the combining accent U+0301.
  const std::string composed = "caf\xC3\xA9";
  const std::string decomposed = "cafe\xCC\x81";
  // The folder lies under sub, so the direct lookup in notes misses and the search below has to
  // match the name. The answer keeps the spelling found on disk.
  std::filesystem::create_directories(notes_ + "/sub/" + composed);
  write_bytes(notes_ + "/sub/" + composed + "/x.md", "x");
  // The folder search matches the folder's name whatever composition the link uses.
  EXPECT_EQ(link("wiki", decomposed + "/x"), LinkResolution(file(notes_ + "/sub/" + composed + "/x.md")));
  // Neither of these folders was created, so the answer cannot rest on the disk; the extra slashes
  // at the end do not matter either.
  EXPECT_TRUE(is_inside_folder(notes_ + "/" + composed + "/x.md", notes_ + "/" + decomposed + "//"));
  // A folder is not inside itself, and the next line shows that a shared beginning of the name is
  // not enough without a slash after it.
  EXPECT_FALSE(is_inside_folder(notes_ + "/", notes_));
  EXPECT_FALSE(is_inside_folder(notes_ + "x/a.md", notes_));
  EXPECT_EQ(join_link_path("/a/", "b.md"), "/a/b.md");
  EXPECT_EQ(join_link_path("/a", "b.md"), "/a/b.md");
}

TEST(Links, NetworkMountsNeedAnOpenTabOnThem) {
  // A local disk is mounted inside the network share, so a path can lie below several mount points
  // at once.
  const std::vector<platform::MountPoint> mounts{
      {"/", "ext4"}, {"/mnt/share", "nfs4"}, {"/mnt/share/local", "ext4"}, {"/media/box", "fuse.sshfs"}};
  const std::vector<std::string> open{"/home/u/a.md", "/mnt/share/team/plan.md"};
  EXPECT_EQ(check_unc_link_in(mounts, "/home/u/b.md", open), std::nullopt);
  // The open plan.md lies on the same share, which is enough even though it is in another folder.
  EXPECT_EQ(check_unc_link_in(mounts, "/mnt/share/other/b.md", open), std::nullopt);
  // The innermost mount point decides: this path is on ext4, so it passes with no open tab at all.
  EXPECT_EQ(check_unc_link_in(mounts, "/mnt/share/local/b.md", {}), std::nullopt);
  // An open tab on one network mount does not open up another.
  EXPECT_EQ(check_unc_link_in(mounts, "/media/box/b.md", open), "network path not allowed");
  EXPECT_EQ(check_unc_link_in(mounts, "/mnt/share/b.md", std::vector<std::string>{"/home/u/a.md"}),
            "network path not allowed");
  // The mount table would put this path on the local root, so the device check has to work apart
  // from it.
  EXPECT_EQ(check_unc_link_in(mounts, "/sys/kernel/x.md", open), "device path not allowed");
}

}  // namespace
}  // namespace mirelpad::core
