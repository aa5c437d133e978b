#include "app/integration/mime_apps.hpp"

#include <gtest/gtest.h>

namespace mirelpad::app {
namespace {

constexpr std::string_view ID = "app.mirelpad.desktop";

// Records as earlier registrations wrote them, with the text they left: unregistration gives back the
// bytes that were there before, and a record survives its trip through installed.json.
TEST(MimeApps, GivesBackTheBytesAnEarlierRegistrationFound) {
  using Insertion = MimeAppsEdit::Insertion;
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string registered;
    MimeAppsEdit edit;
  };
  const std::vector<Case> cases = {
      {"a file the registration made",
       std::nullopt,
       "[Added Associations]\ntext/markdown=app.mirelpad.desktop;\n",
       {true, "[Added Associations]\n", {Insertion{"text/markdown", "text/markdown=app.mirelpad.desktop;\n", true}}}},
      {"a line for the type and one without",
       std::string("[Added Associations]\ntext/markdown=a.desktop\n\n[Removed Associations]\nx/y=b;\n"),
       "[Added "
       "Associations]\ntext/markdown=a.desktop;app.mirelpad.desktop;\ntext/csv=calc.desktop;app.mirelpad.desktop;\n\n"
       "[Removed Associations]\nx/y=b;\n",
       {false,
        "",
        {Insertion{"text/markdown", ";app.mirelpad.desktop;", false},
         Insertion{"text/csv", "text/csv=calc.desktop;app.mirelpad.desktop;\n", true}}}},
      {"a section added after other sections",
       std::string("[Default Applications]\ntext/plain=gedit.desktop\n"),
       "[Default Applications]\ntext/plain=gedit.desktop\n\n[Added Associations]\ntext/plain=app.mirelpad.desktop;\n",
       {false, "\n[Added Associations]\n", {Insertion{"text/plain", "text/plain=app.mirelpad.desktop;\n", true}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MimeAppsEdit edit = mime_apps_edit_from_json(mime_apps_edit_json(c.edit));
    EXPECT_EQ(edit, c.edit);
    EXPECT_EQ(remove_associations(c.registered, ID, edit), c.before);
  }
}

// Registration adds our id to each type's line without touching what else is there, with the program that
// opens the type now before it unless the user chose that program as the type's default; unregistration
// gives back the bytes it found.
TEST(MimeApps, AddsKeepingTheProgramThatOpensEachTypeFirstAndGivesBackTheSameBytes) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::vector<MimeAssociation> types;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"no file, a type without a program",
       std::nullopt,
       {{"text/markdown", std::nullopt}},
       "[Added Associations]\ntext/markdown=app.mirelpad.desktop;\n"},
      {"an empty file, a type the system opens with another program",
       std::string(),
       {{"text/markdown", "other.desktop"}},
       "[Added Associations]\ntext/markdown=other.desktop;app.mirelpad.desktop;\n"},
      {"the user's own default stays without a new association for it",
       std::string("[Default Applications]\ntext/plain=gedit.desktop"),
       {{"text/plain", "gedit.desktop"}},
       "[Default Applications]\ntext/plain=gedit.desktop\n\n[Added Associations]\ntext/plain=app.mirelpad.desktop;\n"},
      {"a line that names the program already, and one without it",
       std::string("[Added Associations]\ntext/markdown=a.desktop\n\n[Removed Associations]\nx/y=b;\n"),
       {{"text/markdown", "a.desktop"}, {"text/csv", "calc.desktop"}},
       "[Added Associations]\ntext/markdown=a.desktop;app.mirelpad.desktop;\ntext/"
       "csv=calc.desktop;app.mirelpad.desktop;\n\n[Removed Associations]\nx/y=b;\n"},
      {"a line whose programs are not the one that opens the type",
       std::string("[Added Associations]\ntext/plain=gone.desktop;\n"),
       {{"text/plain", "gedit.desktop"}},
       "[Added Associations]\ntext/plain=gone.desktop;gedit.desktop;app.mirelpad.desktop;\n"},
      {"a section that ends the file without a line feed",
       std::string("[Added Associations]\ntext/csv=c;"),
       {{"text/csv", std::nullopt}, {"text/plain", "app.mirelpad.desktop"}},
       "[Added Associations]\ntext/csv=c;app.mirelpad.desktop;\ntext/plain=app.mirelpad.desktop;"},
      {"already listed",
       std::string("[Added Associations]\ntext/csv=app.mirelpad.desktop;c;\n"),
       {{"text/csv", "c"}},
       "[Added Associations]\ntext/csv=app.mirelpad.desktop;c;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MimeAppsChange change = add_associations(c.before, ID, c.types);
    EXPECT_EQ(change.text, c.after);
    const MimeAppsEdit edit = mime_apps_edit_from_json(mime_apps_edit_json(change.edit));
    EXPECT_EQ(edit, change.edit);
    // The file that registration made goes again (none); any other gets its bytes back.
    EXPECT_EQ(remove_associations(change.text, ID, edit), c.before);
  }
}

TEST(MimeApps, KeepsWhatTheUserChangedSince) {
  const MimeAppsEdit edit{false,
                          "",
                          {MimeAppsEdit::Insertion{"text/markdown", "app.mirelpad.desktop;", false},
                           MimeAppsEdit::Insertion{"text/plain", "text/plain=app.mirelpad.desktop;\n", true}}};
  // The user put another program after ours on one line and set a default in between.
  const std::string edited =
      "[Default Applications]\ntext/markdown=a;\n\n[Added Associations]\ntext/markdown=a;app.mirelpad.desktop;b;\n"
      "text/plain=app.mirelpad.desktop;\n";
  EXPECT_EQ(remove_associations(edited, ID, edit),
            "[Default Applications]\ntext/markdown=a;\n\n[Added Associations]\ntext/markdown=a;b;\n");
}

TEST(MimeApps, WithoutARecordOnlyTheIdLeaves) {
  EXPECT_EQ(remove_desktop_id("[Added "
                              "Associations]\ntext/a=x;app.mirelpad.desktop;\ntext/"
                              "b=app.mirelpad.desktop;\n[Other]\nk=app.mirelpad.desktop;\n",
                              ID),
            "[Added Associations]\ntext/a=x;\n[Other]\nk=app.mirelpad.desktop;\n");
}

}  // namespace
}  // namespace mirelpad::app

namespace mirelpad::app {
namespace {

// The ids of the type's line in the first "Added Associations" section, as the desktop reads the file
// (blanks around "=" and the ids dropped, a CR before the line feed too).
std::vector<std::string> added_for(std::string_view text, std::string_view type) {
  std::vector<std::string> ids;
  bool inside = false;
  bool seen = false;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.starts_with('[')) {
      inside = line == "[Added Associations]" && !seen;
      seen = seen || inside;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inside || equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (key != type) continue;
    ids.clear();
    std::string_view value = line.substr(equals + 1);
    while (!value.empty()) {
      const std::size_t semicolon = std::min(value.find(';'), value.size());
      std::string_view id = value.substr(0, semicolon);
      while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
      while (!id.empty() && id.back() == ' ') id.remove_suffix(1);
      if (!id.empty()) ids.emplace_back(id);
      value.remove_prefix(std::min(semicolon + 1, value.size()));
    }
  }
  return ids;
}

// Files of every shape a person or another program leaves: comments, blank lines, blanks around "=", a
// last line without its line feed, CR LF endings, the section first, last or missing, lines for the types
// already there. Whatever the shape, registration lists us after the program kept first, registering again
// changes nothing, and unregistration gives back the very bytes.
TEST(MimeApps, EveryShapeOfFileComesBackByteForByte) {
  const std::vector<std::string> heads = {"", "# mine\n", "[Default Applications]\ntext/plain=gedit.desktop\n\n"};
  const std::vector<std::string> sections = {"", "[Added Associations]\n",
                                             "[Added Associations]  \ntext/plain=gedit.desktop;\n",
                                             "[Added Associations]\ntext/csv = calc.desktop\n\n",
                                             "[Added Associations]\ntext/markdown=typora.desktop;ghostwriter.desktop"};
  const std::vector<std::string> tails = {"", "\n[Removed Associations]\nx/y=b.desktop;\n", "\n# end"};
  const std::vector<MimeAssociation> types = {{"text/markdown", std::string("ghostwriter.desktop")},
                                              {"text/plain", std::string("gedit.desktop")},
                                              {"text/csv", std::nullopt},
                                              {"text/x-log", std::string("gedit.desktop")}};
  int shapes = 0;
  for (const auto& head : heads) {
    for (const auto& section : sections) {
      for (const auto& tail : tails) {
        for (const bool crlf : {false, true}) {
          std::string before = head + section + tail;
          if (crlf) {
            std::string converted;
            for (char c : before) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
            before = converted;
          }
          SCOPED_TRACE(::testing::PrintToString(before));
          ++shapes;
          const MimeAppsChange change = add_associations(before, ID, types);
          for (const auto& association : types) {
            const auto ids = added_for(change.text, association.type);
            const auto ours = std::find(ids.begin(), ids.end(), ID);
            EXPECT_NE(ours, ids.end()) << association.type << " in " << ::testing::PrintToString(change.text);
            // The user's own default needs nothing before us: it opens the type whatever the associations say.
            const bool users_default = association.type == "text/plain" && head.contains("gedit");
            if (association.keep_default && !users_default) {
              const auto kept = std::find(ids.begin(), ids.end(), *association.keep_default);
              EXPECT_LT(kept, ours) << association.type << " in " << ::testing::PrintToString(change.text);
            }
          }
          EXPECT_EQ(add_associations(change.text, ID, types).text, change.text) << "registering again";
          EXPECT_EQ(remove_associations(change.text, ID, change.edit), std::optional<std::string>(before));
          EXPECT_EQ(remove_desktop_id(change.text, ID).contains(ID), false);
        }
      }
    }
  }
  EXPECT_EQ(shapes, 90);
}

}  // namespace
}  // namespace mirelpad::app
