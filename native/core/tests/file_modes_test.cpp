// Who may read what the program makes: its own data is its user's alone under any umask, documents get the
// modes the umask of the program's start asks for, and a data folder left open is closed again.
#include "platform/file_modes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/replace_file.hpp"
#include "core/unsaved_store.hpp"
#include "temp_folder.hpp"

namespace mirelpad::platform {
namespace {

using mirelpad::testing::TempFolder;
using mirelpad::testing::write_bytes;

std::uint32_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The usual umask of a desktop session, for one test; the test program's own is put back after it.
class UsualUmask {
 public:
  UsualUmask() : saved_(::umask(022)) {}
  ~UsualUmask() { ::umask(saved_); }
  UsualUmask(const UsualUmask&) = delete;
  UsualUmask& operator=(const UsualUmask&) = delete;

 private:
  mode_t saved_;
};

TEST(FileModes, TheProgramsOwnFilesAndFoldersAreItsUsersAloneUnderAnOpenUmask) {
  UsualUmask umask;
  TempFolder temp;
  const std::string folder = temp / "data/unsaved";
  ASSERT_TRUE(create_folders(folder, 0700));
  EXPECT_EQ(mode_of(temp / "data"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  ASSERT_TRUE(create_folders(folder, 0755));  // an existing folder is left as it is
  EXPECT_EQ(mode_of(folder), 0700u);

  ASSERT_TRUE(core::replace_file_contents(temp / "data/settings.json", "{}"));
  EXPECT_EQ(mode_of(temp / "data/settings.json"), 0600u);

  const std::string store = temp / "store/unsaved";
  ASSERT_TRUE(core::store_unsaved_doc(store, "abc", core::UnsavedDoc{"Untitled 1", "markdown", "secret", {}, {}, {}}));
  EXPECT_EQ(mode_of(temp / "store"), 0700u);
  EXPECT_EQ(mode_of(store), 0700u);
  EXPECT_EQ(mode_of(core::unsaved_doc_path(store, "abc")), 0600u);
}

TEST(FileModes, FoldersCannotBeMadeThroughAFile) {
  TempFolder temp;
  write_bytes(temp / "file", "x");
  EXPECT_FALSE(create_folders(temp / "file", 0700));
  EXPECT_FALSE(create_folders(temp / "file/below", 0700));
}

TEST(FileModes, DocumentsGetTheModesOfTheStartUmask) {
  // The test program's start umask stands for the user's: a document made now gets what it asks for, even
  // while the process itself runs with a narrower one.
  const mode_t start = ::umask(077);
  ::umask(start);
  EXPECT_EQ(document_mode(0666), 0666u & ~start);
  EXPECT_EQ(document_mode(0777), 0777u & ~start);

  TempFolder temp;
  const mode_t saved = ::umask(077);
  auto file = create_new_document_file(temp / "note.md");
  ::umask(saved);
  ASSERT_TRUE(file);
  EXPECT_EQ(mode_of(temp / "note.md"), 0666u & ~start);
  EXPECT_FALSE(create_new_document_file(temp / "note.md"));  // never over an existing name
}

TEST(FileModes, AnOpenDataFolderIsClosedWithEverythingInIt) {
  TempFolder temp;
  const std::string root = temp / "Mirelpad";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/unsaved").c_str(), 0775), 0);
  write_bytes(root + "/settings.json", "{}");
  write_bytes(root + "/unsaved/a.json", "{}");
  write_bytes(root + "/private.txt", "x");
  write_bytes(temp / "outside.txt", "x");
  ::chmod((root + "/settings.json").c_str(), 0644);
  ::chmod((root + "/unsaved/a.json").c_str(), 0666);
  ::chmod((root + "/private.txt").c_str(), 0600);
  ::chmod((temp / "outside.txt").c_str(), 0644);
  ::symlink((temp / "outside.txt").c_str(), (root + "/link").c_str());

  EXPECT_EQ(tighten_folder_tree(root), 4u);
  const std::pair<std::string, std::uint32_t> expected[] = {
      {root, 0700},
      {root + "/unsaved", 0700},
      {root + "/settings.json", 0600},
      {root + "/unsaved/a.json", 0600},
      {root + "/private.txt", 0600},
      {temp / "outside.txt", 0644},  // a link is not followed out of the folder
  };
  for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
  EXPECT_EQ(tighten_folder_tree(root), 0u);
  EXPECT_EQ(tighten_folder_tree(temp / "missing"), 0u);
}

}  // namespace
}  // namespace mirelpad::platform
