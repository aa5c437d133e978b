/*
 * Drives a list of tabs through creation, naming, lookup and the rule for unsaved changes. Tabs
 * are made from a path, or from none for an untitled one, and appended to the fixture's list,
 * whose counter and existing titles decide the next id and title. Lookups then find tabs by id,
 * path or session key and answer with an empty result when nothing matches. The interface language
 * is shared by the whole process, so the fixture sets it before and after each test.
 */
#include "core/tabs.hpp"

#include <gtest/gtest.h>

#include <set>

namespace mirelpad::core {
namespace {

class Tabs : public ::testing::Test {
 protected:
  void SetUp() override { CURRENT_UI_LANGUAGE.store(Language::English); }
  void TearDown() override { CURRENT_UI_LANGUAGE.store(Language::English); }
  TabList list;

  // The returned reference points into the list. The tests finish with one before adding the next
  // tab, so they hold even if growth moves the elements.
  ShellTab& add(std::optional<std::string_view> path) {
    list.tabs.push_back(make_tab(list, path));
    return list.tabs.back();
  }
};

TEST_F(Tabs, IdsCountUpAndAreNeverReused) {
  EXPECT_EQ(add("/a.md").id, "t1");
  // Only the tabs go; the counter stays in the list, so the next id is t2 and not t1 again.
  list.tabs.clear();
  EXPECT_EQ(add("/b.md").id, "t2");
  EXPECT_EQ(list.last_id, 2u);
}

// The extension is compared without regard to case; an unknown or absent one gives "plain", while
// a tab without a path starts as "markdown".
TEST_F(Tabs, NewTabsTakeTheirFileTypesViewMode) {
  EXPECT_EQ(add("/x/settings.cfg").view_mode, "plain");
  EXPECT_EQ(add("/x/README.MD").view_mode, "markdown");
  EXPECT_EQ(add("/x/data.TSV").view_mode, "table");
  EXPECT_EQ(add("/x/noext").view_mode, "plain");
  const ShellTab& untitled = add(std::nullopt);
  EXPECT_EQ(untitled.view_mode, "markdown");
  EXPECT_EQ(untitled.form, TextForm{});
  EXPECT_TRUE(untitled.disk_text_is_newest);
}

TEST_F(Tabs, UntitledTitlesFillTheFirstGap) {
  EXPECT_EQ(add(std::nullopt).untitled_title, "Untitled");
  EXPECT_EQ(add(std::nullopt).untitled_title, "Untitled 2");
  EXPECT_EQ(add(std::nullopt).untitled_title, "Untitled 3");
  // Removes "Untitled 2", leaving "Untitled" and "Untitled 3". The file tab added next takes no
  // number, so the following untitled tab gets 2.
  list.tabs.erase(list.tabs.begin() + 1);
  add("/a.md");
  EXPECT_EQ(add(std::nullopt).untitled_title, "Untitled 2");
  EXPECT_EQ(add("/b.md").untitled_title, "");

  CURRENT_UI_LANGUAGE.store(Language::German);
  list.tabs.clear();
  EXPECT_EQ(add(std::nullopt).untitled_title, "Unbenannt");
  EXPECT_EQ(add(std::nullopt).untitled_title, "Unbenannt 2");
  // Number 0 gives the bare title.
  EXPECT_EQ(untitled_title(Language::English, 0), "Untitled");
}

TEST_F(Tabs, TitlesFoldersAndSessionKeys) {
  ShellTab& file = add("/home/u/notes/a.md");
  EXPECT_EQ(tab_title(file), "a.md");
  EXPECT_EQ(tab_folder(file), "/home/u/notes");
  EXPECT_EQ(tab_session_key(file), "/home/u/notes/a.md");
  ShellTab& root = add("/a.md");
  EXPECT_EQ(tab_folder(root), "/");
  ShellTab& bare = add("a.md");
  // A path without a slash has no folder at all, unlike "/a.md", whose folder is the root.
  EXPECT_EQ(tab_folder(bare), std::nullopt);

  ShellTab& untitled = add(std::nullopt);
  EXPECT_EQ(tab_title(untitled), "Untitled");
  EXPECT_EQ(tab_folder(untitled), std::nullopt);
  // Without a path or an unsaved key there is nothing to identify the tab by in a session; setting
  // the key below gives it one, with the prefix "unsaved:".
  EXPECT_EQ(tab_session_key(untitled), std::nullopt);
  untitled.unsaved_key = "0123abcd";
  EXPECT_EQ(tab_session_key(untitled), "unsaved:0123abcd");

  EXPECT_EQ(title_or_product_name("a.md"), "a.md");
  EXPECT_EQ(title_or_product_name(std::nullopt), "Mirelpad");
}

TEST_F(Tabs, Lookups) {
  // "A" followed by a combining ring (U+030A). The lookups below use the single character U+00C5
  // and still find it, while the lower-case U+00E5 finds nothing: composition is evened out, case
  // is not.
  add("/notes/A\xCC\x8A.md");
  ShellTab& untitled = add(std::nullopt);
  untitled.unsaved_key = "k1";
  ShellTab& empty_key = add(std::nullopt);
  empty_key.unsaved_key = "";

  EXPECT_EQ(find_tab(list, "t2")->unsaved_key, "k1");
  EXPECT_EQ(find_tab(list, "t9"), nullptr);
  EXPECT_EQ(tab_by_path(list, "/notes/\xC3\x85.md")->id, "t1");
  EXPECT_EQ(tab_by_path(list, "/notes/\xC3\xA5.md"), nullptr);
  EXPECT_EQ(find_tab_by_key(list, "unsaved:k1")->id, "t2");
  // An empty key is still a key: it matches t3, whose key is set but empty.
  EXPECT_EQ(find_tab_by_key(list, "unsaved:")->id, "t3");
  EXPECT_EQ(find_tab_by_key(list, "/notes/\xC3\x85.md")->id, "t1");
  EXPECT_EQ(find_tab_by_key(list, "unsaved:none"), nullptr);
  EXPECT_EQ(tab_position(list, "t3"), 2u);
  EXPECT_EQ(tab_position(list, "t4"), std::nullopt);

  set_active_tab(list, "t2");
  EXPECT_EQ(active_tab(list)->id, "t2");
  // An unknown id clears the active tab instead of keeping t2.
  set_active_tab(list, "t9");
  EXPECT_EQ(list.active, std::nullopt);
  EXPECT_EQ(active_tab(list), nullptr);

  list.tabs[0].write_counter = 4;
  EXPECT_EQ(tab_write_count(list, "t1")->write_counter, 4u);
  EXPECT_EQ(tab_write_count(list, "t7"), std::nullopt);
  mark_deleted_on_disk(list, {"t1", "t9"});
  EXPECT_TRUE(list.tabs[0].deleted_on_disk);
  EXPECT_FALSE(list.tabs[1].deleted_on_disk);
}

// A file tab is dirty through its flag or a failed write, and text alone doesn't make it so; an
// untitled tab is dirty as soon as its text isn't empty.
TEST_F(Tabs, DirtyRule) {
  ShellTab& file = add("/a.md");
  EXPECT_FALSE(tab_is_dirty(file));
  file.last_write_error = ApiError::plain("No space left on device");
  EXPECT_TRUE(tab_is_dirty(file));
  file.last_write_error.reset();
  file.shell_text = "text";
  EXPECT_FALSE(tab_is_dirty(file));
  file.dirty = true;
  EXPECT_TRUE(tab_is_dirty(file));

  ShellTab& untitled = add(std::nullopt);
  untitled.shell_text = "";
  EXPECT_FALSE(tab_is_dirty(untitled));
  untitled.shell_text = "x";
  EXPECT_TRUE(tab_is_dirty(untitled));
}

TEST_F(Tabs, UnsavedIdsAreUniqueLowerHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_unsaved_id();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(Tabs, AbsolutePaths) {
  EXPECT_TRUE(is_absolute_path("/a"));
  EXPECT_FALSE(is_absolute_path("a/b"));
  EXPECT_FALSE(is_absolute_path(""));
  EXPECT_FALSE(is_absolute_path("C:\\a"));
}

}  // namespace
}  // namespace mirelpad::core
