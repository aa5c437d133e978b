#include "app/integration/mime_apps.hpp"

#include <gtest/gtest.h>

namespace mirelpad::app {
namespace {

constexpr std::string_view ID = "app.mirelpad.desktop";

struct Case {
  const char* name;
  std::optional<std::string> before;
  std::vector<MimeAssociation> types;
  std::string after;
};

// Registration adds the id to each type's line without touching what else is there, and unregistration
// gives back the bytes it found.
TEST(MimeApps, AddsAndGivesBackTheSameBytes) {
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {{"text/markdown", std::nullopt}},
       "[Added Associations]\ntext/markdown=app.mirelpad.desktop;\n"},
      {"an empty file", std::string(), {{"text/markdown", "other.desktop"}},
       "[Added Associations]\ntext/markdown=other.desktop;app.mirelpad.desktop;\n"},
      {"other sections, no final line feed", std::string("[Default Applications]\ntext/plain=gedit.desktop"),
       {{"text/plain", std::nullopt}},
       "[Default Applications]\ntext/plain=gedit.desktop\n\n[Added Associations]\ntext/plain=app.mirelpad.desktop;\n"},
      {"a line for the type and one without", std::string("[Added Associations]\ntext/markdown=a.desktop\n\n[Removed Associations]\nx/y=b;\n"),
       {{"text/markdown", std::nullopt}, {"text/csv", "calc.desktop"}},
       "[Added Associations]\ntext/markdown=a.desktop;app.mirelpad.desktop;\ntext/csv=calc.desktop;app.mirelpad.desktop;\n\n"
       "[Removed Associations]\nx/y=b;\n"},
      {"a section that ends the file without a line feed", std::string("[Added Associations]\ntext/csv=c;"),
       {{"text/csv", std::nullopt}, {"text/plain", std::nullopt}},
       "[Added Associations]\ntext/csv=c;app.mirelpad.desktop;\ntext/plain=app.mirelpad.desktop;"},
      {"already listed", std::string("[Added Associations]\ntext/csv=app.mirelpad.desktop;c;\n"), {{"text/csv", std::nullopt}},
       "[Added Associations]\ntext/csv=app.mirelpad.desktop;c;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MimeAppsChange change = add_associations(c.before, ID, c.types);
    EXPECT_EQ(change.text, c.after);
    const MimeAppsEdit edit = mime_apps_edit_from_json(mime_apps_edit_json(change.edit));
    EXPECT_EQ(edit, change.edit);
    const auto back = remove_associations(change.text, ID, edit);
    if (c.before) {
      EXPECT_EQ(back, c.before);
    } else {
      EXPECT_EQ(back, std::nullopt);  // the file that registration made goes again
    }
  }
}

TEST(MimeApps, KeepsWhatTheUserChangedSince) {
  const auto change = add_associations(std::string("[Added Associations]\ntext/markdown=a;\n"), ID,
                                       {{"text/markdown", std::nullopt}, {"text/plain", std::nullopt}});
  // The user put another program after ours on one line and set a default in between.
  std::string edited = change.text;
  edited.replace(edited.find("app.mirelpad.desktop;\n"), 22, "app.mirelpad.desktop;b;\n");
  edited = "[Default Applications]\ntext/markdown=a;\n\n" + edited;
  const auto back = remove_associations(edited, ID, change.edit);
  EXPECT_EQ(back, "[Default Applications]\ntext/markdown=a;\n\n[Added Associations]\ntext/markdown=a;b;\n");
}

TEST(MimeApps, WithoutARecordOnlyTheIdLeaves) {
  EXPECT_EQ(remove_desktop_id("[Added Associations]\ntext/a=x;app.mirelpad.desktop;\ntext/b=app.mirelpad.desktop;\n[Other]\nk=app.mirelpad.desktop;\n", ID),
            "[Added Associations]\ntext/a=x;\n[Other]\nk=app.mirelpad.desktop;\n");
}

}  // namespace
}  // namespace mirelpad::app
