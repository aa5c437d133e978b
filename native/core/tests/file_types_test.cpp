/*
 * Checks how paths are split and compared, which view each file type gets, and how a view chosen
 * for one file is remembered. The path helpers yield the extension, the type table turns it into a
 * kind and a default view, and the store keeps an entry just for a choice that is allowed and
 * differs from that default. Each test builds its own store, but within a test the calls build on
 * the entries left by earlier ones, so their order matters.
 */
#include "core/file_types.hpp"

#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "core/view_mode_store.hpp"

namespace mirelpad::core {
namespace {

// "A" + combining ring above, and the precomposed "Å": one path in two spellings.
const std::string DECOMPOSED = "/notes/A\xCC\x8A.md";
// C3 85 is U+00C5, while the other spelling is a plain A followed by U+030A (CC 8A). The two
// differ as bytes, so they match only after normalization.
const std::string COMPOSED = "/notes/\xC3\x85.md";

TEST(Paths, NamesAndExtensions) {
  struct Case {
    std::string_view path, name, extension;
  };
  // The extension runs from the last dot of the last path part and keeps that dot. A leading dot
  // counts too, so .gitignore is all extension, while a lone trailing dot gives none. A backslash
  // is an ordinary character of a name, and the dot in dir.d belongs to a folder.
  const Case cases[] = {
      {"/a/README.MD", "README.MD", ".MD"},
      {"/a/notes.md.bak", "notes.md.bak", ".bak"},
      {"/a/.gitignore", ".gitignore", ".gitignore"},
      {"/a/trailing.", "trailing.", ""},
      {"plain", "plain", ""},
      {"/a/b\\c.txt", "b\\c.txt", ".txt"},
      {"/dir.d/file", "file", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
    EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
  }
  // This form leaves out the dot but keeps the case, and gives nullopt instead of an empty string
  // when there is no extension.
  EXPECT_EQ(extension_name("/a/data.TSV"), "TSV");
  EXPECT_EQ(extension_name("/a/none"), std::nullopt);
  EXPECT_EQ(extension_name(std::nullopt), std::nullopt);
}

TEST(Paths, SameExtensionJoinAndNfcComparison) {
  EXPECT_FALSE(same_extension(std::nullopt, "/b.md"));
  // Two names without an extension match each other, but a missing path does not match a real one.
  EXPECT_TRUE(same_extension("/a", "/b"));
  EXPECT_FALSE(same_extension("/a.md", "/b"));
  EXPECT_TRUE(same_extension("/a.md", "/b.MD"));
  EXPECT_FALSE(same_extension("/a.md", "/b.markdown"));

  EXPECT_EQ(join_path("/home/u", "a.md"), "/home/u/a.md");
  EXPECT_EQ(join_path("/", "a.md"), "/a.md");
  // An absolute second part replaces the folder.
  EXPECT_EQ(join_path("/home/u", "/etc/x"), "/etc/x");

  EXPECT_TRUE(same_path(DECOMPOSED, COMPOSED));
  EXPECT_EQ(to_nfc(DECOMPOSED), COMPOSED);
  EXPECT_FALSE(same_path("/notes/a.md", "/notes/A.md"));
  EXPECT_EQ(to_nfc("bad \xFF bytes"), "bad \xFF bytes");
  // The leading EF BF BD is a valid U+FFFD, and the A with its ring would compose in valid text;
  // the lone FF at the end is enough to leave both alone.
  EXPECT_EQ(to_nfc("\xEF\xBF\xBD A\xCC\x8A \xFF"), "\xEF\xBF\xBD A\xCC\x8A \xFF");  // invalid bytes keep all as it is

  const std::vector<std::string> reserved = {"CON", "nul"};
  EXPECT_TRUE(names_contain_ignore_ascii_case(reserved, "con"));
  // The list holds "nul" in lower case, so both sides have to be folded, not just the name looked
  // up.
  EXPECT_TRUE(names_contain_ignore_ascii_case(reserved, "NUL"));
  EXPECT_FALSE(names_contain_ignore_ascii_case(reserved, "aux"));
}

TEST(FileTypes, TableDefaultsAndKinds) {
  // A row added to or removed from the table has to change this count.
  ASSERT_EQ(file_type_table().size(), 18u);
  EXPECT_EQ(file_type_of("/x/README.MD")->kind, FileKind::Markdown);
  EXPECT_EQ(default_view_mode("/x/README.MD"), "markdown");
  // Only the last extension decides: .bak is not a Markdown one, so the .md before it does not
  // count.
  EXPECT_EQ(default_view_mode("/x/notes.md.bak"), "plain");
  EXPECT_EQ(file_type_of("/x/.gitignore"), std::nullopt);
  EXPECT_EQ(default_view_mode("/x/data.TSV"), "table");
  EXPECT_EQ(default_view_mode("/x/settings.cfg"), "plain");
  EXPECT_EQ(extensions_of_kind(FileKind::Markdown),
            (std::vector<std::string>{"md", "markdown", "mdown", "mkd", "mkdn", "mdx"}));
  EXPECT_EQ(extensions_of_kind(FileKind::Data),
            (std::vector<std::string>{"json", "jsonc", "yaml", "yml", "toml", "ini", "xml"}));
  EXPECT_EQ(extensions_of_kind(FileKind::Table), (std::vector<std::string>{"csv", "tsv"}));
}

TEST(FileTypes, CheckViewModeRefusals) {
  // nullopt means the mode is allowed; otherwise the result is the message with the reason.
  EXPECT_EQ(check_view_mode("/x/a.csv", "table"), std::nullopt);
  EXPECT_EQ(check_view_mode("/x/a.md", "plain"), std::nullopt);
  EXPECT_EQ(check_view_mode("/x/notes.md", "table"),
            "notes.md cannot show as a table. The table view is only for .csv and .tsv files.");
  EXPECT_EQ(check_view_mode(std::nullopt, "table"),
            "An untitled tab cannot show as a table. The table view is only for .csv and .tsv files.");
  EXPECT_EQ(check_view_mode("/x/a.md", "Markdown"), "Unknown view mode \"Markdown\". Use markdown, plain, or table.");
}

TEST(ViewModeStore, StoresOnlyChoicesThatDifferFromTheDefault) {
  ViewModeStore store;
  // The result tells whether the store changed. A .csv shows as a table by default, so this choice
  // adds nothing.
  EXPECT_FALSE(remember_view_mode(store, "/x/a.csv", "table"));
  EXPECT_TRUE(remember_view_mode(store, "/x/a.csv", "plain"));
  EXPECT_FALSE(remember_view_mode(store, "/x/a.csv", "plain"));
  EXPECT_EQ(view_mode_of(store, "/x/a.csv"), "plain");
  EXPECT_TRUE(remember_view_mode(store, "/x/a.csv", "table"));  // back to the default: forgotten
  EXPECT_TRUE(store.entries.empty());

  EXPECT_FALSE(remember_view_mode(store, "/x/notes.md", "table"));  // refused choices are not stored
  EXPECT_FALSE(remember_view_mode(store, std::nullopt, "plain"));
  // A path of nothing but spaces gets no entry, just like a missing one.
  EXPECT_FALSE(remember_view_mode(store, "  ", "plain"));
  EXPECT_FALSE(remember_view_mode(store, "/x/a.md", "Plain"));
  EXPECT_TRUE(store.entries.empty());
}

TEST(ViewModeStore, NewestLastAndAtMostAThousand) {
  ViewModeStore store;
  // Plain is not the default for .md, so each call adds an entry and the store ends up exactly
  // full.
  for (int i = 0; i < 1000; ++i) remember_view_mode(store, "/x/" + std::to_string(i) + ".md", "plain");
  ASSERT_EQ(store.entries.size(), 1000u);
  EXPECT_TRUE(remember_view_mode(store, "/x/new.md", "plain"));
  ASSERT_EQ(store.entries.size(), 1000u);
  // The new entry pushed out the oldest, /x/0.md.
  EXPECT_EQ(store.entries.front().path, "/x/1.md");
  EXPECT_EQ(store.entries.back().path, "/x/new.md");

  // A stored file chosen again with another mode moves to the end.
  EXPECT_TRUE(remember_view_mode(store, "/x/a.csv", "plain"));
  EXPECT_FALSE(remember_view_mode(store, "/x/5.md", "plain"));  // already stored so
  // This takes the last place from a.csv; without it, a.csv would already be last and the check
  // below could not show that it moved.
  EXPECT_TRUE(remember_view_mode(store, "/x/b.csv", "plain"));
  EXPECT_TRUE(remember_view_mode(store, "/x/a.csv", "markdown"));
  EXPECT_EQ(store.entries.back(), (ViewModeEntry{"/x/a.csv", "markdown"}));
}

TEST(ViewModeStore, NfcKeysAndCaseSensitivePaths) {
  ViewModeStore store;
  EXPECT_TRUE(remember_view_mode(store, DECOMPOSED, "plain"));
  EXPECT_EQ(view_mode_of(store, COMPOSED), "plain");
  EXPECT_FALSE(remember_view_mode(store, COMPOSED, "plain"));
  EXPECT_EQ(store.entries.size(), 1u);
  EXPECT_EQ(view_mode_of(store, "/notes/\xC3\xA5.md"), std::nullopt);  // lower-case å is another file
  EXPECT_TRUE(forget_view_mode(store, COMPOSED));
  EXPECT_FALSE(forget_view_mode(store, COMPOSED));
}

TEST(ViewModeStore, MovesWithARenameThatKeepsTheExtension) {
  ViewModeStore store;
  remember_view_mode(store, "/x/a.md", "plain");
  // Both extensions are Markdown ones, yet .md and .markdown are not the same extension, so the
  // choice is dropped under both names.
  move_view_mode(store, "/x/a.md", "/x/b.markdown");
  EXPECT_TRUE(store.entries.empty());

  remember_view_mode(store, "/x/a.md", "plain");
  remember_view_mode(store, "/x/c.MD", "markdown");  // the default: not stored
  move_view_mode(store, "/x/a.md", "/x/b.MD");
  EXPECT_EQ(view_mode_of(store, "/x/a.md"), std::nullopt);
  EXPECT_EQ(view_mode_of(store, "/x/b.MD"), "plain");

  // A move without a stored mode drops any stale choice of the new name.
  remember_view_mode(store, "/x/d.txt", "markdown");
  move_view_mode(store, "/x/none.txt", "/x/d.txt");
  EXPECT_EQ(view_mode_of(store, "/x/d.txt"), std::nullopt);
}

TEST(ViewModeStore, JsonRoundTripDropsWhatCannotBeStored) {
  // Two entries survive: b.csv asks for its default, c.md for a table it cannot show as, and d.md
  // has a number for a mode. The ordered JSON type keeps keys as inserted, where the plain one
  // would sort them and lose the oldest-first order.
  const auto json = nlohmann::ordered_json::parse(
      R"({"/x/a.md": "plain", "/x/b.csv": "table", "/x/c.md": "table", "/x/d.md": 3, "/x/e.csv": "markdown"})");
  const ViewModeStore store = view_modes_from_json(&json);
  EXPECT_EQ(store.entries, (std::vector<ViewModeEntry>{{"/x/a.md", "plain"}, {"/x/e.csv", "markdown"}}));
  EXPECT_EQ(view_modes_to_json(store).dump(), R"({"/x/a.md":"plain","/x/e.csv":"markdown"})");
  EXPECT_TRUE(view_modes_from_json(nullptr).entries.empty());
  const auto not_object = nlohmann::ordered_json::array();
  EXPECT_TRUE(view_modes_from_json(&not_object).entries.empty());
}

}  // namespace
}  // namespace mirelpad::core
