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
