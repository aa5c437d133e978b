/*
 * Runs the companion's whole command line in memory and checks what a user or a script would see.
 * run() passes a list of words to companion_main() with a scripted editor, fake input and string
 * outputs, and returns the exit code, both outputs and the control requests. Most tests are tables
 * of words with the expected message or request, and a few call the parsers directly. The expected
 * texts are compared in full, so a changed wording has to be changed here too.
 */
#include "mrpad/command_line.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <gtest/gtest.h>

#include "scripted_editor.hpp"

namespace mirelpad::mrpad {
namespace {

using testing::CallLog;
using testing::Reply;
using testing::Script;

// Takes the place of standard input. A test sets the text that a command will read, or sets
// interactive to act as a terminal where nobody has piped anything in.
class FakeInput final : public InputSource {
 public:
  bool interactive = false;
  std::string text;
  int reads = 0;
  bool is_interactive() override { return interactive; }
  std::expected<std::string, std::string> read_all() override {
    ++reads;
    return text;
  }
};

struct RunResult {
  int code;
  std::string out;
  std::string err;
  std::vector<Json> requests;
};

// The defaults stand for an editor with one tab, empty piped input and the working folder /work,
// which is why relative names in the tests come out as /work/a.md.
RunResult run(std::vector<std::string> words, Script script = testing::one_tab_editor, FakeInput input = {},
              std::string working_folder = "/work") {
  // The log is shared with the scripted link, so the requests can still be read after
  // companion_main() has finished with its link.
  auto log = std::make_shared<CallLog>();
  StringOut out, err;
  // The link is passed as a function, so it is made only when a command asks for it. Help and
  // usage errors can finish without one.
  CommandContext context{out, err, input, [&] { return testing::scripted_link(script, log, working_folder); },
                         std::nullopt};
  const int code = companion_main(words, context);
  return {code, out.str(), err.str(), log->requests};
}

// Each of these command lines can be judged from its words alone. The user gets one line that
// names the mistake and points to the help, and the editor is not contacted.
TEST(CommandLine, OptionErrorsAreUsageErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Some rows fix an order of checks. An unknown option is reported even after help, and a lone
  // word after mode is read as the view mode, so tree is a wrong mode and not a tab. Limits are
  // tested from just outside: width 399 fails where 400 is the least, and zoom fails at 49.9 and
  // 201 around the range 50 to 200.
  const Case cases[] = {
      {{"help", "--bogus"}, "Unknown option --bogus."},
      {{"--file"}, "Option --file needs a value."},
      {{"open", "a.md", "--mode"}, "Option --mode needs a value: markdown, plain, or table."},
      {{"open", "a.md", "--mode=tree"}, "Unknown view mode \"tree\". Use markdown, plain, or table."},
      {{"open", "a.md", "--focus", "--no-focus"}, "Give only one of --focus and --no-focus."},
      {{"open", "a.md", "--right", "t1", "--with", "t2"},
       "Give only one of --right, --left, --above, --below, and --with."},
      {{"scroll", "--line", "0"}, "Option --line needs a line number from 1."},
      {{"scroll", "--line", "x"}, "Option --line needs a line number from 1."},
      {{"close", "--right", "t1"}, "--right, --left, --above, --below, and --with work only with mrpad open."},
      {{"open", "--right", "t1"}, "mrpad open needs at least one file."},
      {{"bogus"}, "Unknown command bogus."},
      {{"Tabs"}, "Unknown command Tabs."},
      {{"close"}, "mrpad close needs a tab."},
      {{"focus"}, "mrpad focus needs a tab."},
      {{"rename", "t1"}, "mrpad rename needs a tab and a new file name."},
      {{"mode", "a", "b", "c"},
       "mrpad mode needs a view mode (markdown, plain, or table), and optionally a tab before it."},
      {{"mode", "tree"}, "Unknown view mode \"tree\". Use markdown, plain, or table."},
      {{"select", "0"}, "mrpad select needs a place line[:column], and optionally a second place for a range."},
      {{"select", "1:2:3"}, "mrpad select needs a place line[:column], and optionally a second place for a range."},
      {{"select", "t1", "1", "2", "3"},
       "mrpad select needs a place line[:column], and optionally a second place for a range."},
      {{"scroll"}, "mrpad scroll needs --line <n> or --heading <text>."},
      {{"scroll", "--line", "2", "--heading", "x"}, "mrpad scroll needs --line <n> or --heading <text>."},
      {{"replace", "--old", "x"}, "mrpad replace needs --old <file> and --new <file>. One of them can be - for stdin."},
      {{"replace", "--old", "-", "--new", "-"}, "Only one of --old and --new can come from stdin."},
      {{"insert", "--at", "middle"}, "Option --at needs start, end, cursor, or line[:column]."},
      {{"set", "zoom"}, "mrpad set needs a key and a value, for example: mrpad set colors.links blue."},
      {{"set", "zoom", "1", "--file", "x"}, "mrpad set takes either <key> <value> or --file <file>."},
      {{"set", "a.b.c", "1"}, "Unknown setting key a.b.c. Use a key such as zoom, colors.links, or keymap.save."},
      {{"set", ".", "1"}, "Unknown setting key .. Use a key such as zoom, colors.links, or keymap.save."},
      {{"theme"}, "mrpad theme needs a mode (system, light, dark), a theme (blatt, papier, moos, tinte), or both."},
      {{"theme", "dark", "dark"}, "Unknown theme word dark."},
      {{"theme", "moos", "tinte"}, "Unknown theme word tinte."},
      {{"width", "399"}, "mrpad width needs a number of pixels (400 or more) or full."},
      {{"width", "wide"}, "mrpad width needs a number of pixels (400 or more) or full."},
      {{"width"}, "mrpad width needs a number of pixels (400 or more) or full."},
      {{"zoom", "49.9"}, "mrpad zoom needs a percent from 50 to 200."},
      {{"zoom", "201"}, "mrpad zoom needs a percent from 50 to 200."},
      {{"zoom", "abc"}, "mrpad zoom needs a percent from 50 to 200."},
      {{"zoom"}, "mrpad zoom needs a percent from 50 to 200."},
      {{"window", "Show"}, "mrpad window needs show, activate, minimize, maximize, or restore."},
      // GNU style: the value after "=" is checked as the next word would be.
      {{"scroll", "--line=0"}, "Option --line needs a line number from 1."},
      {{"insert", "--at=middle"}, "Option --at needs start, end, cursor, or line[:column]."},
      {{"open", "a.md", "--json=yes"}, "Option --json takes no value."},
      {{"open", "a.md", "--bogus=1"}, "Unknown option --bogus."},
      {{"open", "a.md", "--right=t1", "--with=t2"}, "Give only one of --right, --left, --above, --below, and --with."},
  };
  for (const auto& c : cases) {
    const RunResult result = run(c.words);
    // Names the command in a failure, since all rows share the checks below.
    SCOPED_TRACE(c.words.front());
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "mrpad: " + c.message + " Run mrpad help.\n");
    // Standard output stays empty so that a script that reads it never takes an error for an
    // answer.
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.requests.empty()) << "a usage error must come before any control call";
  }
}

// Help must work on a machine where no editor runs. No words at all count as a request for help,
// and words after help or --version are not checked as a command.
TEST(CommandLine, HelpAndVersionNeedNoEditor) {
  const std::string usage = usage_text() + "\n";
  for (const auto& words :
       std::vector<std::vector<std::string>>{{}, {"help"}, {"help", "anything"}, {"--help", "--json"}, {"-?"}}) {
    const RunResult result = run(words);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, usage);
    EXPECT_TRUE(result.requests.empty());
  }
  const RunResult version = run({"--version", "open", "x"});
  EXPECT_EQ(version.code, 0);
  // The version is written out here, so this line has to change together with the program's
  // version.
  EXPECT_EQ(version.out, "1.0.1\n");
  EXPECT_TRUE(version.requests.empty());
}

// Standard output on a full disk, and on a pipe whose reader went away.
TEST(CommandLine, OutputThatCannotBeWrittenFailsUnlessItsReaderLeft) {
  // By default a write to a pipe without a reader ends the process with a signal. When the signal
  // is ignored the write fails with an error instead, and the command can handle it. The setting
  // stays for the rest of the test process.
  std::signal(SIGPIPE, SIG_IGN);
  struct Sink {
    std::string name;
    std::FILE* file;
    std::string error;  // what the run says on standard error, after its own lines
  };
  // The read end is closed right away, so each write to the other end finds no reader.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  // Every write to /dev/full fails as if the disk were full, so the error needs no real full disk.
  // The closed pipe has an empty error text, which the checks below also use to expect exit code
  // 0.
  const Sink sinks[] = {{"a full disk", std::fopen("/dev/full", "w"),
                         "mrpad: The output could not be written: No space left on device. It may be cut short.\n"},
                        {"a closed pipe", ::fdopen(ends[1], "w"), ""}};
  for (const auto& sink : sinks) {
    ASSERT_NE(sink.file, nullptr) << sink.name;
    // The commands differ in how their output is made: the text of a tab, a listing, the help,
    // which needs no editor, and the JSON form.
    for (const auto& words : {std::vector<std::string>{"read", "t1"}, {"tabs"}, {"help"}, {"read", "t1", "--json"}}) {
      auto log = std::make_shared<CallLog>();
      FileOut out(sink.file);
      StringOut err;
      FakeInput input;
      // Only the read needs an answer of its own, with some text to write. Everything else goes to
      // the one-tab script.
      const auto editor = [](const std::string& method, const Json& params) -> Reply {
        if (method == "editor") return Json{{"text", "Hello\n"}};
        return testing::one_tab_editor(method, params);
      };
      CommandContext context{out, err, input, [&] { return testing::scripted_link(editor, log); }, std::nullopt};
      const int code = companion_main(words, context);
      // A reader that leaves early, as head does in a shell pipeline, has what it wanted, so that
      // is a success. Lost output on a full disk is a failure, even though the editor did its
      // part.
      EXPECT_EQ(code, sink.error.empty() ? 0 : 1) << sink.name << " " << words[0];
      EXPECT_EQ(err.str(), sink.error) << sink.name << " " << words[0];
      // The error flag of a stdio stream stays set until it is cleared. Without this the next run
      // would start with the failure of the one before.
      std::clearerr(sink.file);
    }
    std::fclose(sink.file);
  }
}

TEST(CommandLine, HelpOfOneCommandPrintsOnlyItsLines) {
  // The command has three usage entries, for plain opening, for a new pane and for an existing
  // pane. Help for open must print all of them, and nothing of the other commands.
  const std::string open_lines =
      "  mrpad open <files...> [--create] [--focus] [--front] [--mode markdown|plain|table]\n"
      "                                                  Open files as tabs in the background, in a view mode if "
      "given.\n"
      "                                                  --focus shows the last file. --front also brings the window "
      "forward.\n"
      "  mrpad open <files...> --right|--left|--above|--below <tab>\n"
      "                                                  Make a pane beside that open tab. An open file moves there.\n"
      "  mrpad open <files...> --with <tab>              Join the pane of that open tab. An open file moves there.\n";
  // The help option wins over the command, also when a file is named: open a.md -h prints help and
  // opens nothing.
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"help", "open"}, {"open", "--help"}, {"open", "a.md", "-h"}}) {
    const RunResult result = run(words);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, open_lines);
    EXPECT_TRUE(result.requests.empty());
  }
  // The lines are chosen by the whole command word. A match on the beginning alone would add those
  // of set-text.
  EXPECT_EQ(
      run({"help", "set"}).out,
      "  mrpad set <key> <value>                         Change one setting, for example: set colors.links blue,\n"
      "                                                  set spellcheck off, set keymap.closeTab ctrl+alt+w,\n"
      "                                                  set flashSeconds 3 (0 or off: no highlight).\n"
      "  mrpad set --file <file>                         Change several settings from a JSON object.\n")
      << "set-text is a command of its own";
  EXPECT_EQ(run({"tabs", "--help"}).out,
            "  mrpad tabs                                      List the open tabs and their view modes.\n");
}

// An extra word often means a forgotten quote around a name with spaces. The command therefore
// stops and shows its own usage instead of acting on the words it understands.
TEST(CommandLine, ExtraArgumentsAreRefusedWithTheCommandsUsage) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // The rows cover the wordings of the message: a command with one argument, with none, and with
  // two, and one or several words too many.
  const Case cases[] = {
      {{"close", "t1", "t2"},
       "mrpad: mrpad close takes one argument; t2 is one too many.\nUsage:\n"
       "  mrpad close <tab>                               Close a tab (it saves first).\n"},
      {{"tabs", "a", "b"},
       "mrpad: mrpad tabs takes no arguments; a b are too many.\nUsage:\n"
       "  mrpad tabs                                      List the open tabs and their view modes.\n"},
      {{"rename", "t1", "x.md", "y.md"},
       "mrpad: mrpad rename takes 2 arguments; y.md is one too many.\nUsage:\n"
       "  mrpad rename <tab> <name>                       Rename the file of a tab (a file name, not a path).\n"},
  };
  for (const auto& c : cases) {
    const RunResult result = run(c.words);
    SCOPED_TRACE(c.words.front());
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.requests.empty()) << "nothing is done with the words it takes either";
  }
  // For these commands only the refusal is checked, by its exit code, since the wording is covered
  // by the table above.
  for (const auto& words : std::vector<std::vector<std::string>>{{"read", "t1", "x"},
                                                                 {"save", "t1", "x"},
                                                                 {"focus", "t1", "x"},
                                                                 {"zoom", "150", "x"},
                                                                 {"window", "show", "x"},
                                                                 {"connect", "x"}}) {
    EXPECT_EQ(run(words).code, 1) << words.front();
  }
}

// The editor words its errors for agents, in terms of tool arguments such as oldText and create. A
// person at a terminal must read the options of the command instead, while the JSON form keeps the
// editor's text unchanged.
TEST(CommandLine, EditorMessagesSpeakOfTheCommandsOptions) {
  const auto editor = [](const std::string& method, const Json& params) -> Reply {
    if (method == "editor") {
      return testing::error_reply("oldText was found 2 times. Set replaceAll to true, or add more context to oldText.");
    }
    if (method == "open")
      return testing::error_reply("File not found: /work/n.md. Set create to true to make it.", "fileNotFound");
    return testing::one_tab_editor(method, params);
  };
  // The new text comes from this input and the old one from a file, because only one of the two
  // can be read from stdin.
  FakeInput input;
  input.text = "new";
  const auto folder = std::filesystem::temp_directory_path() / ("mrpad-wording-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The stream is a temporary that ends with this statement, so the file is written and closed
  // before the command reads it.
  std::ofstream(folder / "old.txt") << "old";
  const RunResult replaced =
      run({"replace", "t1", "--old", (folder / "old.txt").string(), "--new", "-"}, editor, input);
  // Traces all the replacements at once: oldText at the start becomes "The old text", the advice
  // about replaceAll becomes "Give --all", and the phrase about context keeps a small letter in
  // "the old text".
  EXPECT_EQ(replaced.err, "mrpad: The old text was found 2 times. Give --all, or add more context to the old text.\n");
  const RunResult opened = run({"open", "n.md", "--json"}, editor);
  EXPECT_EQ(opened.err, "mrpad: File not found: /work/n.md. Give --create to make it.\n");
  EXPECT_EQ(
      opened.out,
      R"({"error":{"code":"fileNotFound","message":"File not found: /work/n.md. Set create to true to make it."}})"
      "\n")
      << "the JSON error keeps the editor's words";
  std::filesystem::remove_all(folder);
}

// Normally a shell expands such words before the program sees them. When a program passes them
// unexpanded, they would name a folder called ~ or the like, so they are refused, with the
// intended path where it can be worked out.
TEST(CommandLine, AnEmptyTabOrAPathOnlyAShellWouldReadIsRefusedBeforeAnythingIsSent) {
  // The expected message contains the home folder of whoever runs the test. getenv() gives null
  // when HOME is unset, and a string must not be built from null.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // The empty word can come as an argument or after an equals sign, as in --with=, and both are
  // refused alike. For ~/x.md and the file URL the message gives the finished path; for a variable
  // it only asks for one.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"read", ""}, "A tab must be a tab id or a file path, not an empty word."},
      {{"open", "a.md", "--with="}, "A tab must be a tab id or a file path, not an empty word."},
      {{"open", "~/x.md", "--create"},
       "The path \"~/x.md\" begins with \"~\", which only a shell reads as a home folder. Give the absolute path: " +
           home + "/x.md."},
      {{"new", "file:/etc/x"}, "The path \"file:/etc/x\" is a file URL, not a path. Give the path itself, /etc/x."},
      {{"open", "a.md", "--with", "${HOME}/b.md"},
       "The path \"${HOME}/b.md\" begins with ${HOME}, a variable that only a shell fills in. Give the absolute "
       "path."},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(words.front());
    const RunResult result = run(words);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "mrpad: " + message + "\n");
    // Looking up a tab is allowed, since it changes nothing. A request such as open or new would
    // mean that the refusal came too late.
    for (const auto& request : result.requests) {
      EXPECT_TRUE(request["method"] == "resolveTab" || request["method"] == "listTabs") << request.dump();
    }
  }
}

// Guards the layout that help for a single command depends on as well: descriptions start at
// column 50, and a command that is too long for that has its description on the next line.
TEST(CommandLine, UsageTextLayout) {
  std::vector<std::string> lines;
  std::istringstream stream(usage_text());
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // The count is asserted, not just expected, because the checks below index into the lines. It
  // changes with each line added to the usage text.
  ASSERT_EQ(lines.size(), 63u);
  EXPECT_EQ(lines[0], "mrpad: command line for Mirelpad, the markdown editor.");
  EXPECT_EQ(lines[3].substr(0, 50), "  mrpad open <files...> [--create] [--focus] [--fr");
  // The first 50 columns are blank here because the usage of open fills its own line.
  EXPECT_EQ(lines[4], std::string(50, ' ') + "Open files as tabs in the background, in a view mode if given.");
  EXPECT_EQ(
      lines[8],
      "  mrpad open <files...> --with <tab>              Join the pane of that open tab. An open file moves there.");
  EXPECT_EQ(lines[9].find("Make a new sheet"), 50u);
  EXPECT_EQ(lines.back(), "Mirelpad Settings, Agent permissions. Do not retry then. Ask the user to turn it on.");
}

// Follows each command from its words to the control request it ends in. Only the last request is
// compared, since an earlier one may just look up the tab.
TEST(CommandLine, CommandsSendTheirRequests) {
  struct Case {
    std::vector<std::string> words;
    std::string stdin_text;
    std::string last_request;  // the last control request, compact JSON
    std::string out;
  };
  // Paths are made absolute against /work, so ../b.md becomes /b.md. After a lone -- even --json
  // is a file name. Modes and words such as FULL are accepted in other letter cases, a CR LF on
  // stdin arrives as LF, and zoom 150 % is sent as the factor 1.5. Options that were not given are
  // left out of the request. Blanks in the output, as in "replaced" with nothing after it, come
  // from answers without that field.
  const Case cases[] = {
      {{"open", "a.md", "../b.md", "--create", "--front", "--mode", " Table "},
       "",
       R"({"method":"open","params":{"paths":["/work/a.md","/b.md"],"create":true,"front":true,"mode":"table"}})",
       "\n"},
      {{"open", "a.md", "--", "--json"},
       "",
       R"({"method":"open","params":{"paths":["/work/a.md","/work/--json"],"create":false}})",
       "\n"},
      {{"open", "c.md", "--no-focus", "--right", "t1"},
       "",
       R"({"method":"open","params":{"paths":["/work/c.md"],"create":false,"focus":false,"place":{"side":"right","tabId":"t1"}}})",
       "\n"},
      {{"open", "c.md", "--below", "notes/x.md"},
       "",
       R"({"method":"open","params":{"paths":["/work/c.md"],"create":false,"place":{"side":"below","path":"/work/notes/x.md"}}})",
       "\n"},
      {{"new", "n.md", "--focus"}, "", R"({"method":"new","params":{"path":"/work/n.md","focus":true}})", "new   \n"},
      {{"mode", "t1", "table"}, "", R"({"method":"setViewMode","params":{"tabId":"t1","mode":"table"}})", "mode   \n"},
      {{"close", "t1"}, "", R"({"method":"closeTab","params":{"tabId":"t1"}})", "closed t1\n"},
      {{"focus", "a.md"}, "", R"({"method":"focusTab","params":{"tabId":"t1"}})", "focused t1\n"},
      {{"save", "t1"}, "", R"({"method":"save","params":{"tabId":"t1"}})", "saved t1\n"},
      {{"rename", "t1", "b"}, "", R"({"method":"rename","params":{"tabId":"t1","name":"b"}})", "renamed   \n"},
      {{"select", "t1", "3:4", "5"},
       "",
       R"({"method":"editor","params":{"tabId":"t1","op":"setSelection","args":{"anchor":{"line":3,"column":4},"head":{"line":5,"column":1}}}})",
       "selected 3:4 to 5\n"},
      {{"scroll", "t1", "--heading", "Intro"},
       "",
       R"({"method":"editor","params":{"tabId":"t1","op":"scrollTo","args":{"heading":"Intro"}}})",
       "scrolled to line \n"},
      {{"replace", "t1", "--old", "-", "--new", "/dev/null", "--all"},
       "old\r\n",
       R"({"method":"editor","params":{"tabId":"t1","op":"replace","args":{"oldText":"old\n","newText":"","replaceAll":true}}})",
       "replaced \n"},
      {{"insert", "t1", "--at", "2:3"},
       "hi\n",
       R"({"method":"editor","params":{"tabId":"t1","op":"insert","args":{"text":"hi\n","at":{"line":2,"column":3}}}})",
       "inserted 3 characters\n"},
      {{"insert", "t1", "--at", "end"},
       "x",
       R"({"method":"editor","params":{"tabId":"t1","op":"insert","args":{"text":"x","at":"end"}}})",
       "inserted 1 characters\n"},
      {{"set-text"},
       "whole",
       R"({"method":"editor","params":{"op":"setText","args":{"text":"whole"}}})",
       "set the text of  (5 characters)\n"},
      {{"set", "spellcheck", "off"}, "", R"({"method":"updateSettings","params":{"spellcheck":false}})", ""},
      {{"set", "flashSeconds", "OFF"}, "", R"({"method":"updateSettings","params":{"flashSeconds":0}})", ""},
      {{"set", "--file", "-"},
       R"({"newSheet":{"folder":"rel"}})",
       R"({"method":"updateSettings","params":{"newSheet":{"folder":"/work/rel"}}})",
       ""},
      {{"theme", "moos", "light"}, "", R"({"method":"setTheme","params":{"mode":"light","name":"moos"}})", "theme  \n"},
      {{"width", "FULL"}, "", R"({"method":"setContentWidth","params":{"width":null}})", "width full\n"},
      {{"width", "400"}, "", R"({"method":"setContentWidth","params":{"width":400}})", "width full\n"},
      {{"zoom", "150 %"}, "", R"({"method":"updateSettings","params":{"zoom":1.5}})", "zoom 100 %\n"},
      {{"window", "minimize"}, "", R"({"method":"window","params":{"action":"minimize"}})", "window minimize\n"},
      {{"tabs"}, "", R"({"method":"listTabs","params":{}})", "\n"},
      // Every option with a value takes it after "=" too; the value is all that follows the first "=".
      {{"insert", "t1", "--at=end"},
       "x",
       R"({"method":"editor","params":{"tabId":"t1","op":"insert","args":{"text":"x","at":"end"}}})",
       "inserted 1 characters\n"},
      {{"scroll", "t1", "--line=2"},
       "",
       R"({"method":"editor","params":{"tabId":"t1","op":"scrollTo","args":{"line":2}}})",
       "scrolled to line \n"},
      {{"scroll", "t1", "--heading=A = B"},
       "",
       R"({"method":"editor","params":{"tabId":"t1","op":"scrollTo","args":{"heading":"A = B"}}})",
       "scrolled to line \n"},
      {{"open", "c.md", "--mode=plain", "--with=t1"},
       "",
       R"({"method":"open","params":{"paths":["/work/c.md"],"create":false,"mode":"plain","place":{"side":"with","tabId":"t1"}}})",
       "\n"},
      {{"replace", "t1", "--old=-", "--new=/dev/null"},
       "old",
       R"({"method":"editor","params":{"tabId":"t1","op":"replace","args":{"oldText":"old","newText":"","replaceAll":false}}})",
       "replaced \n"},
      {{"set-text", "t1", "--file=-"},
       "whole",
       R"({"method":"editor","params":{"tabId":"t1","op":"setText","args":{"text":"whole"}}})",
       "set the text of t1 (5 characters)\n"},
  };
  for (const auto& c : cases) {
    // Many rows share a command, so the trace also shows the second word. A command of one word
    // has none to show.
    SCOPED_TRACE(c.words.front() + " " + (c.words.size() > 1 ? c.words[1] : ""));
    FakeInput input;
    input.text = c.stdin_text;
    const RunResult result = run(c.words, testing::one_tab_editor, input);
    EXPECT_EQ(result.code, 0) << result.err;
    // back() on an empty list is undefined, so the test stops here when nothing was sent.
    ASSERT_FALSE(result.requests.empty());
    EXPECT_EQ(result.requests.back().dump(), c.last_request);
    // An empty expectation means that the output of this row is not checked, not that it must be
    // empty.
    if (!c.out.empty()) {
      EXPECT_EQ(result.out, c.out);
    }
  }
}

// Covers two answers that would look odd if passed on as they are: a width that came back as the
// float 800.0, and an error that speaks of anchor and head, which the user never typed.
TEST(CommandLine, AnswersReadAsAPersonTypedThem) {
  auto editor = [](const std::string& method, const Json& params) -> Reply {
    if (method == "setContentWidth") return Json{{"width", 800.0}};
    // The method is tested first because op belongs to editor calls, and reading a missing key of
    // a const JSON object is not allowed.
    if (method == "editor" && params["op"] == "setSelection") {
      // A selection of one place is sent without a head, so its presence tells which of the two
      // places the scripted editor complains about.
      const bool head = params["args"].contains("head");
      return testing::error_reply(head ? "head.line must be an integer from 1 to 6."
                                       : "anchor.line must be an integer from 1 to 6.");
    }
    return testing::one_tab_editor(method, params);
  };
  // The float is printed without its decimal part, as the number that was typed.
  EXPECT_EQ(run({"width", "800"}, editor).out, "width 800\n");
  const RunResult anchor = run({"select", "t1", "99:1"}, editor);
  EXPECT_EQ(anchor.code, 1);
  // The field name at the start of the editor's message is traded for the place as typed. Here it
  // is 99:1; in the next case the error is about the head, so the second word, 99, is named.
  EXPECT_EQ(anchor.err, "mrpad: The place 99:1 is outside the text: its line must be an integer from 1 to 6.\n");
  EXPECT_EQ(run({"select", "t1", "1", "99"}, editor).err,
            "mrpad: The place 99 is outside the text: its line must be an integer from 1 to 6.\n");
}

// The flush brings pending typing from the page into the document before the save. If the page
// does not answer, saving what the editor already has is better than saving nothing.
TEST(CommandLine, SaveFlushesFirstAndSavesEvenWhenTheFlushFails) {
  const RunResult result = run({"save", "t1"}, [](const std::string& method, const Json& params) -> Reply {
    if (method == "editor" && params["op"] == "flush") return testing::error_reply("page gone", "editorTimeout");
    return testing::one_tab_editor(method, params);
  });
  EXPECT_EQ(result.code, 0);
  // The order is the point: find the tab, flush it, then save it. A save sent before the flush
  // could miss the last typing.
  EXPECT_EQ((std::vector<std::string>{"resolveTab", "editor", "save"}),
            (std::vector<std::string>{result.requests[0]["method"], result.requests[1]["method"],
                                      result.requests[2]["method"]}));
}

// A command without a tab works on whatever has the focus, which the user may not expect. The
// companion therefore names the tab it used, on standard error and also in the JSON result.
TEST(CommandLine, NoTabNamedUsesTheFocusedTabAndSaysSo) {
  const RunResult people = run({"read"}, [](const std::string& method, const Json& params) -> Reply {
    if (method == "editor") return Json{{"text", "# Hi\n"}, {"dirty", false}};
    return testing::one_tab_editor(method, params);
  });
  EXPECT_EQ(people.code, 0);
  EXPECT_EQ(people.out, "# Hi\n");
  // The note goes to standard error, so the output can be piped to a file and still hold exactly
  // the text of the tab.
  EXPECT_EQ(people.err, "mrpad: no tab named, used the focused tab: t1  a.md  /work/a.md\n");
  // Empty parameters ask the editor for its focused tab. With a tab word the request would carry
  // that word.
  EXPECT_EQ(people.requests[0].dump(), R"({"method":"resolveTab","params":{}})");

  const RunResult json = run({"read", "--json"}, [](const std::string& method, const Json& params) -> Reply {
    if (method == "editor") return Json{{"text", "x"}};
    return testing::one_tab_editor(method, params);
  });
  // The added member comes after the result's own ones, because the JSON type keeps the order of
  // insertion.
  EXPECT_EQ(json.out, R"({"text":"x","focusedTab":{"tabId":"t1","path":"/work/a.md","title":"a.md"}})"
                      "\n");
  EXPECT_EQ(json.err, "mrpad: no tab named, used the focused tab: t1  a.md  /work/a.md\n");

  const RunResult named = run({"read", "t1", "--json"}, [](const std::string& method, const Json& params) -> Reply {
    if (method == "editor") return Json{{"text", "x"}};
    return testing::one_tab_editor(method, params);
  });
  // The user named the tab, so neither the extra member nor the note appears.
  EXPECT_EQ(named.out, R"({"text":"x"})"
                       "\n");
  EXPECT_EQ(named.err, "");
}

TEST(CommandLine, TabWordsThatAreNoTabIdAreLookedUpAsPaths) {
  // close does not open a file that no tab shows.
  const RunResult closed = run({"close", "other.md"});
  EXPECT_EQ(closed.code, 1);
  // The message shows the full path, so the user can see which folder a relative name was resolved
  // against.
  EXPECT_EQ(closed.err, "mrpad: No tab is open for /work/other.md.\n");
  // An editor without resolveTab: the tab list decides.
  const RunResult old_editor = run({"close", "t7"}, [](const std::string& method, const Json&) -> Reply {
    // This error code tells the companion that the method does not exist, and not that the tab is
    // missing. It then asks for the tab list and finds the id t7 there itself.
    if (method == "resolveTab") return testing::error_reply("Unknown method \"resolveTab\".", "unknownMethod");
    if (method == "listTabs") return Json{{"tabs", Json::array({Json{{"tabId", "t7"}, {"path", "/x.md"}}})}};
    return nullptr;
  });
  EXPECT_EQ(old_editor.code, 0) << old_editor.err;
  EXPECT_EQ(old_editor.requests.back().dump(), R"({"method":"closeTab","params":{"tabId":"t7"}})");
}

// A word in another encoding would reach the editor with U+FFFD in its place and name another file.
TEST(CommandLine, WordsThatAreNotUtf8AreRefusedBeforeAnythingIsSent) {
  // The byte E9 is é in Latin-1, but in UTF-8 it opens a sequence of three bytes, so followed by a
  // dot or the end it is invalid. FF never occurs in UTF-8. The rows put such bytes in files,
  // tabs, new names and option values, since each of them is sent to the editor.
  const std::vector<std::string> refused[] = {
      {"open", "caf\xE9.md"},  {"open", "--create", "x\xFF.md"},   {"read", "caf\xE9.md"},
      {"new", "caf\xE9.md"},   {"rename", "t1", "caf\xE9.md"},     {"open", "a.md", "--right", "caf\xE9.md"},
      {"close", "caf\xE9.md"}, {"scroll", "--heading", "Caf\xE9"}, {"focus", "dir/caf\xE9/a.md"},
  };
  for (const auto& words : refused) {
    const RunResult result = run(words);
    EXPECT_EQ(result.code, 1) << words[1];
    // For rename t1 the tab itself is a good word and may be looked up first. The request with the
    // bad word must not follow.
    for (const auto& request : result.requests) EXPECT_EQ(request["method"], "resolveTab") << words[1];
    EXPECT_NE(result.err.find("\\xE9") + result.err.find("\\xFF"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" is not UTF-8. "), std::string::npos) << result.err;
  }
  // The bad byte is printed as an escape, so the message itself is valid text on any terminal. It
  // also says that nothing was sent and how to rename the file.
  EXPECT_EQ(run({"open", "caf\xE9.md"}).err,
            "mrpad: The name /work/caf\\xE9.md is not UTF-8. Mirelpad takes file names and other words in UTF-8 "
            "only, so the request was not sent. Rename the file to UTF-8 first, for example with convmv -f latin1 "
            "-t utf-8.\n");
  // A relative name under a folder whose own name is not UTF-8.
  const RunResult under = run({"open", "a.md"}, testing::one_tab_editor, {}, "/home/u/Caf\xE9");
  // The typed name a.md is plain ASCII. The check must therefore run on the finished path, after
  // the working folder was put in front.
  EXPECT_EQ(under.code, 1);
  EXPECT_TRUE(under.requests.empty());
  EXPECT_NE(under.err.find("The name /home/u/Caf\\xE9/a.md is not UTF-8."), std::string::npos) << under.err;
  // The same name with é as the two bytes C3 A9 passes, so it is the encoding that is refused and
  // not the accent.
  EXPECT_EQ(run({"open", "caf\xC3\xA9.md"}).code, 0) << "a UTF-8 name opens";
}

// Exit code 3 lets a script tell a permission that the user turned off from other failures, which
// give 1. Trying again does not help there, but asking the user does.
TEST(CommandLine, ARefusedPermissionExitsWithThreeAndPrintsTheJsonError) {
  const auto refuse = [](const std::string& method, const Json& params) -> Reply {
    if (method == "listTabs") {
      return testing::error_reply(
          "'tabs' is turned off in Mirelpad Settings, Agent permissions. Ask the user to turn it on.",
          "permissionDenied");
    }
    return testing::one_tab_editor(method, params);
  };
  const RunResult json = run({"tabs", "--json"}, refuse);
  EXPECT_EQ(json.code, 3);
  EXPECT_EQ(
      json.out,
      R"({"error":{"code":"permissionDenied","message":"'tabs' is turned off in Mirelpad Settings, Agent permissions. Ask the user to turn it on."}})"
      "\n");
  // The message goes to standard error in the JSON form as well, so a person who watches the
  // script still sees the reason.
  EXPECT_EQ(json.err,
            "mrpad: 'tabs' is turned off in Mirelpad Settings, Agent permissions. Ask the user to turn it on.\n");
  EXPECT_EQ(run({"tabs"}, refuse).out, "");
  // A failure without a code prints no JSON and exits with 1.
  const RunResult plain = run({"tabs", "--json"}, [](const std::string&, const Json&) -> Reply {
    return testing::error_reply("Mirelpad did not start within 10 s.");
  });
  // The JSON error object needs a code. An error without one, such as an editor that did not
  // start, appears only as text.
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "mrpad: Mirelpad did not start within 10 s.\n");
}

TEST(CommandLine, SetValues) {
  struct Case {
    std::string key, value, sent;
  };
  // The key decides how a word is read: off is false for spellcheck but 0 for flashSeconds. A
  // dotted key becomes nested objects, and the languages are split at commas, where the empty
  // piece after the last comma is dropped. Empty parts of a key are dropped too, so .zoom. means
  // zoom. The word inf is not taken as a number and is sent on as a string.
  const Case cases[] = {
      {"spellcheck", "off", R"({"spellcheck":false})"},
      {"colors.links", "blue", R"({"colors":{"links":"blue"}})"},
      {"flashSeconds", "off", R"({"flashSeconds":0})"},
      {"zoom", "1.2", R"({"zoom":1.2})"},
      {"flashSeconds", "3", R"({"flashSeconds":3})"},
      {"spellcheck.languages", "en-US, de-DE,", R"({"spellcheck":{"languages":["en-US","de-DE"]}})"},
      {"contentWidth", "null", R"({"contentWidth":null})"},
      {"keymap.closeTab", "ctrl+alt+w", R"({"keymap":{"closeTab":"ctrl+alt+w"}})"},
      {"whatsNew", "TRUE", R"({"whatsNew":true})"},
      {".zoom.", "inf", R"({"zoom":"inf"})"},
  };
  for (const auto& c : cases) {
    auto value = parse_set_value(c.key, c.value);
    // Without a value the next line would have nothing to dump, so the test stops at this row.
    ASSERT_TRUE(value) << c.key;
    EXPECT_EQ(value->dump(), c.sent);
  }
}

TEST(CommandLine, PlacesAndModes) {
  // Lines and columns count from 1, and a place without a column means the start of its line.
  EXPECT_EQ(parse_line_col("3")->column, 1);
  EXPECT_EQ(parse_line_col("+3:4")->column, 4);
  // Zero is out of range in both positions, and an empty part on either side of the colon is an
  // error and not a default.
  for (auto bad : {"0", "1:0", "1:2:3", "", "a", "1:", ":1", "-2"}) EXPECT_FALSE(parse_line_col(bad)) << bad;
  EXPECT_EQ(parse_view_mode(" Table ").value(), "table");
  EXPECT_EQ(parse_view_mode("grid").error(), "Unknown view mode \"grid\". Use markdown, plain, or table.");
  // The instance is read from the raw words, even after a lone --, and the option wins over the
  // second argument. The blanks and the slash are dropped, so dev/1 gives dev1.
  EXPECT_EQ(instance_name({"tabs", "--", "--instance= dev/1 "}, "other"), "dev1");
  // Names are cut at 32 characters: the 40 letters lose their last 8.
  EXPECT_EQ(instance_name({"tabs"}, std::string(40, 'a')), std::string(32, 'a'));
  // When no usable character is left there is no instance name at all, rather than an empty one.
  EXPECT_EQ(instance_name({"tabs"}, " ?? "), std::nullopt);
}

TEST(CommandLine, InputTextIsCleaned) {
  // The literal is split after the byte order mark because a hex escape takes every hex digit that
  // follows. With the a directly behind it, \xBF would be read as \xBFa. All three kinds of line
  // end, CR LF, LF and a lone CR, become LF.
  EXPECT_EQ(clean_input_text("\xEF\xBB\xBF"
                             "a\r\nb\rc\n"),
            "a\nb\nc\n");
  EXPECT_EQ(clean_input_text("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  // A second mark is part of the text and stays, so cleaning never removes more than the three
  // bytes at the start.
  EXPECT_EQ(clean_input_text("\xEF\xBB\xBF\xEF\xBB\xBF"
                             "x"),
            "\xEF\xBB\xBF"
            "x")
      << "only one mark goes";
}

// The place is meant for finding the byte in an editor or a hex dump, so it has a byte number as
// well as a line and column, all counted from 1.
TEST(CommandLine, InputThatIsNotUtf8IsRefusedWithItsPlace) {
  struct Case {
    std::string bytes;
    std::size_t byte, line, column;
    unsigned char value;
  };
  const Case cases[] = {
      {"caf\xE9\n", 4, 1, 4, 0xE9},                        // Latin-1
      {"\xEF\xBB\xBFok\r\n\xC3\xA4\xFF", 10, 2, 2, 0xFF},  // after a mark, CR LF and a two-byte character
      {"a\rb\r\xE2\x82", 5, 3, 1, 0xE2},                   // lone CRs end lines; a sequence cut off at the end
      {"\xED\xA0\x80", 1, 1, 1, 0xED},                     // a surrogate
      {"\xC0\xAF", 1, 1, 1, 0xC0},                         // an overlong form
  };
  for (const auto& c : cases) {
    const auto place = first_invalid_utf8(c.bytes);
    ASSERT_TRUE(place) << c.bytes;
    EXPECT_EQ(place->byte, c.byte) << c.bytes;
    EXPECT_EQ(place->line, c.line) << c.bytes;
    EXPECT_EQ(place->column, c.column) << c.bytes;
    EXPECT_EQ(place->value, c.value) << c.bytes;
  }
  // Valid characters of two and four bytes give no place at all.
  EXPECT_FALSE(first_invalid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80\r\n"));

  FakeInput latin1;
  latin1.text = "caf\xE9\n";
  // Both commands send their whole input to the editor, so both must refuse it before the tab is
  // even looked up.
  for (std::vector<std::string> words : {std::vector<std::string>{"set-text", "t1"}, {"insert", "t1"}}) {
    const RunResult refused = run(words, testing::one_tab_editor, latin1);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_TRUE(refused.requests.empty()) << "nothing reaches the editor";
    EXPECT_NE(refused.err.find("is not UTF-8: byte 4 (0xE9, line 1, column 4)"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(run({"set-text", "t1"}, testing::one_tab_editor, latin1).err,
            "mrpad: The new text is not UTF-8: byte 4 (0xE9, line 1, column 4) is not part of a UTF-8 character. "
            "Nothing was changed. Convert the text to UTF-8 first, for example with iconv.\n");
}

// Reading from a terminal would leave the command waiting without a word for someone to type. It
// asks for a file or a pipe instead.
TEST(CommandLine, InputFromATerminalOrAMissingFileFails) {
  FakeInput terminal;
  terminal.interactive = true;
  const RunResult typed = run({"insert", "t1"}, testing::one_tab_editor, terminal);
  EXPECT_EQ(typed.code, 1);
  EXPECT_EQ(typed.err, "mrpad: Give the text to insert in a file (--file <path>) or on stdin. Run mrpad help.\n");
  EXPECT_TRUE(typed.requests.empty());

  const RunResult missing = run({"insert", "t1", "--file", "/nonexistent/x.md"});
  EXPECT_EQ(missing.code, 1);
  // The system's own reason follows the path, and there is no pointer to the help, since the
  // command line itself was right.
  EXPECT_EQ(missing.err, "mrpad: /nonexistent/x.md: No such file or directory\n");

  const auto folder = std::filesystem::temp_directory_path() / "mrpad-command-line-test";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "empty.txt").close();
  // An empty old text has no place in the document where a replacement could go, so it is refused
  // before the editor is asked.
  const RunResult empty_old = run({"replace", "--old", (folder / "empty.txt").string(), "--new", "-"});
  EXPECT_EQ(empty_old.err, "mrpad: The old text must not be empty. Run mrpad help.\n");
  std::filesystem::remove_all(folder);
}

// Whatever is wrong with the file, the user reads the same sentence with an example. An array,
// plain text, empty input, deep nesting and a number too large for a double all end there, and
// none of them may crash the parser.
TEST(CommandLine, SettingsFileMustHoldAnObject) {
  FakeInput input;
  // Also texts past the bounds of outside JSON: nesting far deeper than any settings file, a huge number.
  for (std::string text : {std::string("[1]"), std::string("zoom: 1"), std::string(),
                           "{\"colors\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
                           std::string("{\"zoom\":1e999999}")}) {
    input.text = text;
    const RunResult result = run({"set", "--file", "-"}, testing::one_tab_editor, input);
    EXPECT_EQ(result.err, "mrpad: The settings must be a JSON object, for example {\"zoom\": 1.2}. Run mrpad help.\n");
  }
}

}  // namespace
}  // namespace mirelpad::mrpad
