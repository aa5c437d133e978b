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
