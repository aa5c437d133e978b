// From exec to the first frame that shows a note's text, measured from outside the programs: the X server's
// own view of the window (DAMAGE for when pixels changed, XGetImage of the middle of the window for whether
// they are text). Mirelpad, given the note on its command line, takes turns with its floor, a bare WebKitGTK
// page showing the same text (bench_bare_page column), and with the bare CodeMirror view of the same text
// (bench_bare_page codemirror), round after round, for a note of 60 lines and for a 5 MB note.
//
// Where the time goes, as seen from outside: the display opened (the program's first window made, GTK's
// hidden leader window), the window mapped, the web process started (a WebKitWebProcess child), the text
// painted, and the CPU time the program and its web process had had by then. The bare page writes down when
// the web process asked it for its page; so does Mirelpad in a further turn each round, run with the
// whole-program tests' probe, whose script also notes when the entry document began, when the title bar
// showed the note's tab and when the note's first line was in the page (a DOM observer).
//
// A frame shows text when the middle half of the window holds at least INK_PIXELS pixels far from the
// band's most common colour (its background): a line of text is about a thousand, a chrome without a
// document none.
//
// "Mirelpad, first screen" is the start a user makes again: its data folder is the one an earlier start of
// the note left (with the page's copy of its first screen, which the entry document paints before the
// page's modules run). For it the meter also looks at every frame of the TAKEOVER_WATCH after the first
// with text, where the editor takes over from the copy, and counts the text pixels of that first frame
// (pixels far from the window's background) that changed: the takeover shows no move when none did, but for
// a caret (a column of at most CARET_WIDTH pixels) that the editor draws into a line.
// Needs a display of its own without a window manager and a built tree: bench/start_paint.sh [rounds]
// (START_PAINT_OTHER=<another build's mirelpad> takes its turns too, a first start and a start again from
// the data folder its own earlier start left, for a change before and after;
// START_PAINT_FRAMES=<folder> keeps the first frame with text of each start with its first screen, and the
// later frame that changed most of its text pixels, as PGM pictures named after the process id).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../bench_goal.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr int INK_PIXELS = 2500;
constexpr int INK_CONTRAST = 80;
constexpr auto START_LIMIT = std::chrono::seconds(30);
constexpr auto PROBE_LIMIT = std::chrono::seconds(5);
constexpr auto TAKEOVER_WATCH = std::chrono::milliseconds(2500);
constexpr auto WARM_LIMIT = std::chrono::seconds(30);
constexpr int CARET_WIDTH = 3;

// Notes in ms of the system clock when the entry document began (this script runs first), when the title bar
// first showed its tab, and when the active document's first line was in the page.
constexpr const char* PAGE_PROBE =
    "(() => { const noted = { start: Date.now() };"
    " const look = () => { if (!noted.chrome && document.querySelector('#app .mp-titlebar .mp-tab')) noted.chrome = "
    "Date.now();"
    " if (!noted.document && document.querySelector('#app .mp-view.is-active .cm-content .cm-line')) noted.document = "
    "Date.now();"
    " return noted.document !== undefined; };"
    " const watch = new MutationObserver(() => { if (look()) watch.disconnect(); });"
    " watch.observe(document, { childList: true, subtree: true, attributes: true });"
    " window.__mirelpadProbe = () => new Promise((resolve) => { const wait = () => look() ? resolve(noted)"
    " : setTimeout(wait, 5); wait(); }); })();\n";

// The phases of one start, each in ms from the fork, absent when not seen.
enum Phase {
  DisplayOpened,
  WindowMapped,
  WebStarted,
  PageRequested,
  PageStarted,
  ChromeShown,
  DocumentShown,
  TextPainted,
  ProgramCpu,
  PageCpu,
  TakeoverPixels,
  PHASES
};
constexpr std::array<const char*, PHASES> PHASE_NAMES = {
    "display opened",        "window mapped",           "web process started",    "page requested",
    "page's first script",   "title bar in the page",   "document in the page",   "text painted",
    "program's CPU by then", "web process CPU by then", "text pixels moved after"};

using Phases = std::array<std::optional<double>, PHASES>;

struct Program {
  std::string name;
  std::vector<std::string> command;
  bool probed = false;
  // Starts with the data folder an earlier start of the note left (by the same build), and its takeover is
  // watched; empty for a first start.
  fs::path kept;
};

double ms_since(Clock::time_point start, Clock::time_point at) {
  return std::chrono::duration<double, std::milli>(at - start).count();
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The brightness of every pixel of the window, row by row; empty when it cannot be read.
struct Frame {
  int width = 0, height = 0;
  std::vector<unsigned char> brightness;
};

Frame grab(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return {};
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  Frame frame{attributes.width, attributes.height, {}};
  frame.brightness.resize(static_cast<std::size_t>(frame.width) * frame.height);
  for (int row = 0; row < frame.height; ++row) {
    for (int column = 0; column < frame.width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      const unsigned r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
      frame.brightness[static_cast<std::size_t>(row) * frame.width + column] =
          static_cast<unsigned char>((r * 3 + g * 6 + b) / 10);
    }
  }
  XDestroyImage(image);
  return frame;
}

// Writes the frame as a grey PGM picture, for START_PAINT_FRAMES=<folder>.
void save_frame(const Frame& frame, const std::string& name) {
  const char* folder = std::getenv("START_PAINT_FRAMES");
  if (folder == nullptr || *folder == '\0' || frame.brightness.empty()) return;
  std::ofstream out(fs::path(folder) / (name + ".pgm"), std::ios::binary);
  out << "P5\n" << frame.width << " " << frame.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(frame.brightness.data()),
            static_cast<std::streamsize>(frame.brightness.size()));
}

// The text pixels of `before` (far from its most common brightness) that `after` changed, less a caret's
// column: all of them when they spread wider than CARET_WIDTH.
int text_pixels_changed(const Frame& before, const Frame& after) {
  if (before.brightness.empty() || after.width != before.width || after.height != before.height) return -1;
  std::array<int, 256> histogram{};
  for (unsigned char level : before.brightness) ++histogram[level];
  const int background = static_cast<int>(std::ranges::max_element(histogram) - histogram.begin());
  int changed = 0, left = before.width, right = -1;
  for (std::size_t i = 0; i < before.brightness.size(); ++i) {
    if (std::abs(static_cast<int>(before.brightness[i]) - background) <= INK_CONTRAST) continue;
    if (std::abs(static_cast<int>(after.brightness[i]) - static_cast<int>(before.brightness[i])) <= INK_CONTRAST)
      continue;
    ++changed;
    const int column = static_cast<int>(i % static_cast<std::size_t>(before.width));
    left = std::min(left, column);
    right = std::max(right, column);
  }
  return changed > 0 && right - left < CARET_WIDTH ? 0 : changed;
}

// Whether the middle half of the window shows text: enough pixels far from the most common brightness.
bool shows_text(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  const int x = attributes.width / 4, y = attributes.height / 5;
  const int width = attributes.width / 2, height = attributes.height * 3 / 5;
  if (width <= 0 || height <= 0) return false;
  XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  std::vector<unsigned char> brightness(static_cast<std::size_t>(width) * height);
  std::array<int, 256> histogram{};
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  for (int row = 0; row < height; ++row) {
    const auto* line =
        reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line);
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = direct ? line[column] : XGetPixel(image, column, row);
      const unsigned r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
      const auto level = static_cast<unsigned char>((r * 3 + g * 6 + b) / 10);
      brightness[static_cast<std::size_t>(row) * width + column] = level;
      ++histogram[level];
    }
  }
  XDestroyImage(image);
  const int background = static_cast<int>(std::ranges::max_element(histogram) - histogram.begin());
  const auto ink = std::ranges::count_if(
      brightness, [&](unsigned char level) { return std::abs(static_cast<int>(level) - background) > INK_CONTRAST; });
  return ink >= INK_PIXELS;
}

std::optional<pid_t> web_process_of(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child = 0; children >> child;) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("WebKitWebProces")) return child;
  }
  return std::nullopt;
}

// The CPU time a process has had, all its threads, in ms: the work done, whatever else the machine runs.
std::optional<double> cpu_ms(std::optional<pid_t> pid) {
  if (!pid) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(*pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto after_name = text.rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  // utime and stime are the 12th and 13th fields after the name, in clock ticks.
  double ticks = 0;
  for (int n = 1; n <= 13 && fields >> field; ++n)
    if (n >= 12) ticks += std::strtod(field.c_str(), nullptr);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The time of the system clock the page noted under the key, in ms after the start.
std::optional<double> page_time(const std::string& json, std::string_view key, Clock::time_point started) {
  const std::string quoted = "\"" + std::string(key) + "\":";
  const auto at = json.find(quoted);
  if (at == std::string::npos) return std::nullopt;
  const double epoch_ms = std::strtod(json.c_str() + at + quoted.size(), nullptr);
  const auto noted = Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(epoch_ms)));
  return ms_since(started, noted);
}

// One line of the program's standard error: the probe's trace of the page's request and its notes.
void read_trace(const std::string& line, Clock::time_point started, Clock::time_point at, Phases& phases) {
  if (!phases[PageRequested] && line.starts_with("TEST-SCHEME ") && line.find("/index.html") != std::string::npos)
    phases[PageRequested] = ms_since(started, at);
  if (!line.starts_with("TEST-PROBE {")) return;
  phases[PageStarted] = page_time(line, "start", started);
  phases[ChromeShown] = page_time(line, "chrome", started);
  phases[DocumentShown] = page_time(line, "document", started);
}

void start_child(const Program& program, const fs::path& home, int err_fd) {
  dup2(err_fd, STDERR_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  // A control socket of its own: an editor of another run on this machine would take the start over.
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  if (program.probed) setenv("MIRELPAD_TEST_PROBE", (home / "probe.js").c_str(), 1);
  else unsetenv("MIRELPAD_TEST_PROBE");
  std::vector<char*> argv;
  for (const auto& word : program.command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// The start as a user makes it: the settings of someone who has chosen how to update (no first-start card
// over the text), no session of an earlier round.
void fresh_settings(const fs::path& home) {
  std::error_code ignored;
  fs::remove_all(home / ".config", ignored);
  fs::create_directories(home / ".config/Mirelpad");
  std::ofstream(home / ".config/Mirelpad/settings.json") << "{\"updateMode\": \"manual\"}\n";
}

struct Watch {
  Display* display;
  int damage_event;
  pid_t program;
  std::optional<pid_t> web;
  bool takeover = false;  // the frames after the first with text are compared with it
  Window window = 0;
  Damage damage = 0;
  Frame first_text;
};

void text_painted(Watch& watch, Clock::time_point started, Clock::time_point at, Phases& phases) {
  phases[TextPainted] = ms_since(started, at);
  phases[ProgramCpu] = cpu_ms(watch.program);
  phases[PageCpu] = cpu_ms(watch.web);
  if (watch.takeover) {
    watch.first_text = grab(watch.display, watch.window);
    save_frame(watch.first_text, "first-text-" + std::to_string(watch.program));
    phases[TakeoverPixels] = 0;
  }
}

// A frame after the first with text: how many of that frame's text pixels it moved, the most so far.
void frame_after_text(Watch& watch, Phases& phases) {
  if (!watch.takeover || watch.first_text.brightness.empty()) return;
  const Frame frame = grab(watch.display, watch.window);
  const int changed = text_pixels_changed(watch.first_text, frame);
  if (changed < 0) return;
  if (changed > *phases[TakeoverPixels]) save_frame(frame, "moved-most-" + std::to_string(watch.program));
  phases[TakeoverPixels] = std::max(*phases[TakeoverPixels], static_cast<double>(changed));
}

// Handles the X events that came: the first window made, the top-level window mapped, its changes.
void read_x_events(Watch& watch, Clock::time_point started, Phases& phases) {
  while (XPending(watch.display) > 0) {
    XEvent event;
    XNextEvent(watch.display, &event);
    const auto at = Clock::now();
    const Window root = DefaultRootWindow(watch.display);
    if (event.type == CreateNotify && event.xcreatewindow.parent == root && !phases[DisplayOpened]) {
      phases[DisplayOpened] = ms_since(started, at);
    } else if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect && !watch.window) {
      phases[WindowMapped] = ms_since(started, at);
      watch.window = event.xmap.window;
      watch.damage = XDamageCreate(watch.display, watch.window, XDamageReportNonEmpty);
      if (shows_text(watch.display, watch.window)) text_painted(watch, started, at, phases);
    } else if (event.type == watch.damage_event + XDamageNotify && watch.damage) {
      XDamageSubtract(watch.display, watch.damage, None, None);
      if (phases[TextPainted]) frame_after_text(watch, phases);
      else if (shows_text(watch.display, watch.window)) text_painted(watch, started, at, phases);
    }
  }
}

// The data folder an earlier start of the note left: copied over a fresh one before each warm start.
void kept_settings(const fs::path& home, const fs::path& kept) {
  std::error_code ignored;
  fs::remove_all(home / ".config", ignored);
  fs::create_directories(home / ".config");
  fs::copy(kept, home / ".config/Mirelpad", fs::copy_options::recursive);
}

Phases measure_start(Display* display, int damage_event, const Program& program, const fs::path& home) {
  const bool warm = !program.kept.empty();
  if (warm) kept_settings(home, program.kept);
  else fresh_settings(home);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);  // drops what was still queued from the last start
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  Phases phases;
  const auto started = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    start_child(program, home, pipe_fds[1]);
  }
  close(pipe_fds[1]);
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  Watch watch{display, damage_event, child, std::nullopt, warm};
  std::string pending;
  const auto watched = [&] {
    return !warm ||
           Clock::now() - started > std::chrono::duration<double, std::milli>(*phases[TextPainted]) + TAKEOVER_WATCH;
  };
  const auto done = [&] { return phases[TextPainted] && (!program.probed || phases[DocumentShown]) && watched(); };
  while (!done() && Clock::now() < started + START_LIMIT) {
    std::array<pollfd, 2> wanted{pollfd{ConnectionNumber(display), POLLIN, 0}, pollfd{pipe_fds[0], POLLIN, 0}};
    // Every millisecond until the web process is seen, which nothing announces.
    poll(wanted.data(), wanted.size(), phases[WebStarted] ? 20 : 1);
    read_x_events(watch, started, phases);
    if (!watch.web && (watch.web = web_process_of(child))) phases[WebStarted] = ms_since(started, Clock::now());
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) pending.append(buffer, got);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
      read_trace(pending.substr(0, end), started, Clock::now(), phases);
    // A probe that never answers leaves the document's phase out, not the round.
    if (phases[TextPainted] &&
        Clock::now() - started > std::chrono::duration<double, std::milli>(*phases[TextPainted]) + PROBE_LIMIT)
      break;
  }
  if (watch.damage) XDamageDestroy(display, watch.damage);
  XSelectInput(display, root, NoEventMask);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  close(pipe_fds[0]);
  return phases;
}

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::ranges::sort(values);
  return values[values.size() / 2];
}

std::string shown(std::optional<double> ms) {
  if (!ms) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", *ms);
  return text;
}

// Lines of a Markdown note: a heading every ten lines, sentences between.
std::string note_lines(std::size_t bytes, std::size_t lines) {
  std::string text;
  for (std::size_t n = 0; text.size() < bytes && n < lines; ++n) {
    if (n % 10 == 0) text += "## Part " + std::to_string(n / 10 + 1) + "\n";
    else text += "Line " + std::to_string(n) + " of the note, with *some* words and a `code` span in it.\n";
  }
  return text;
}

struct Note {
  std::string name;
  fs::path path;
};

// Starts the editor on the note as a user's first start would and ends it once the page has kept its copy
// of the first screen (and the settings have been written): the data folder it leaves is copied to `kept`.
bool prepare_warm_start(const fs::path& editor, const Note& note, const fs::path& home, const fs::path& kept) {
  fresh_settings(home);
  const fs::path data = home / ".config/Mirelpad";
  const pid_t child = fork();
  if (child == 0) start_child({"warm-up", {editor.string(), note.path.string()}}, home, open("/dev/null", O_WRONLY));
  const auto started = Clock::now();
  std::optional<fs::file_time_type> seen;
  bool kept_copy = false;
  while (Clock::now() < started + WARM_LIMIT) {
    std::error_code error;
    const auto written = fs::last_write_time(data / "first-screen.json", error);
    // Kept once the copy has stayed as it is for a look of the page (2 s) and the settings have been written.
    if (!error && seen == written && fs::exists(data / "settings.json")) {
      kept_copy = true;
      break;
    }
    if (!error) seen = written;
    usleep(2'500'000);
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  if (!kept_copy) return false;
  std::error_code ignored;
  fs::remove_all(kept, ignored);
  fs::copy(data, kept, fs::copy_options::recursive);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Display* display = XOpenDisplay(nullptr);
  int damage_event = 0, damage_error = 0;
  if (display == nullptr || !XDamageQueryExtension(display, &damage_event, &damage_error)) {
    std::fprintf(stderr, "no X display with the DAMAGE extension\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_errors);
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path editor = self.parent_path().parent_path() / "bin/mirelpad";
  const fs::path bare = self.parent_path() / "bench_bare_page";
  const fs::path home = fs::temp_directory_path() / ("mirelpad-bench-start-paint-" + std::to_string(getpid()));
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(home / "probe.js") << PAGE_PROBE;
  const std::vector<Note> notes = {{"60-line note", home / "short.md"}, {"5 MB note", home / "large.md"}};
  std::ofstream(notes[0].path) << note_lines(SIZE_MAX, 60);
  std::ofstream(notes[1].path) << note_lines(5 * 1024 * 1024, SIZE_MAX);

  int status = 0;
  for (const Note& note : notes) {
    const fs::path kept = home / "kept";
    const bool warm = prepare_warm_start(editor, note, home, kept);
    const char* other = std::getenv("START_PAINT_OTHER");
    const bool with_other = other != nullptr && *other != '\0';
    const fs::path other_kept = home / "kept-other";
    const bool other_warm = with_other && prepare_warm_start(other, note, home, other_kept);
    if (!warm)
      std::printf("%s: the first start kept no first screen; the warm starts are left out\n", note.name.c_str());
    std::vector<Program> programs = {
        {"Mirelpad", {editor.string(), note.path.string()}},
        {"bare page", {bare.string(), "scroll", "column", note.path.string(), "start", "1100", "760"}},
        {"bare CodeMirror", {bare.string(), "scroll", "codemirror", note.path.string(), "start", "1100", "760"}},
        {"Mirelpad, probed", {editor.string(), note.path.string()}, true},
    };
    if (warm)
      programs.insert(programs.begin() + 1, {"first screen", {editor.string(), note.path.string()}, false, kept});
    // Another build of the editor in the same turns, to tell a change from the machine's swings: its first
    // start and, with the data folder its own earlier start left, its start again.
    if (with_other) programs.push_back({"other build", {other, note.path.string()}});
    if (other_warm) programs.push_back({"other, first screen", {other, note.path.string()}, false, other_kept});
    std::map<std::string, std::array<std::vector<double>, PHASES>> seen;
    for (int round = 0; round < rounds; ++round) {
      // Taking turns keeps a machine whose speed swings fair to all of them.
      for (const Program& program : programs) {
        const Phases phases = measure_start(display, damage_event, program, home);
        for (int p = 0; p < PHASES; ++p)
          if (phases[p]) seen[program.name][p].push_back(*phases[p]);
      }
    }
    std::printf("%s, %d rounds: median ms from exec\n", note.name.c_str(), rounds);
    std::printf("  %-22s", "");
    for (const Program& program : programs) std::printf(" %18s", program.name.c_str());
    std::printf("\n");
    for (int p = 0; p < PHASES; ++p) {
      std::printf("  %-22s", PHASE_NAMES[p]);
      for (const Program& program : programs) std::printf(" %18s", shown(median(seen[program.name][p])).c_str());
      std::printf("\n");
    }
    const auto& floor = seen["bare page"][TextPainted];
    const auto rounds_of = [&](const char* name) {
      std::printf("  text painted, every round (%s / bare page):", name);
      const auto& ours = seen[name][TextPainted];
      for (std::size_t i = 0; i < std::max(ours.size(), floor.size()); ++i)
        std::printf(" %s/%s", i < ours.size() ? shown(ours[i]).c_str() : "-",
                    i < floor.size() ? shown(floor[i]).c_str() : "-");
      std::printf("\n");
    };
    const auto bare_ms = median(floor);
    const auto codemirror_ms = median(seen["bare CodeMirror"][TextPainted]);
    const auto goal = [&](const char* name, const std::string& what) {
      const auto& ours = seen[name][TextPainted];
      const auto editor_ms = median(ours);
      if (editor_ms && codemirror_ms)
        std::printf("  %s / bare CodeMirror view: %.2f\n", name, *editor_ms / *codemirror_ms);
      const bool complete =
          ours.size() == static_cast<std::size_t>(rounds) && floor.size() == static_cast<std::size_t>(rounds);
      const double ratio = complete && editor_ms && bare_ms ? *editor_ms / *bare_ms : -1;
      if (!bench::print_goal(what.c_str(), ratio, 1.0) && ratio < 0) status = 1;
    };
    rounds_of("Mirelpad");
    if (warm) rounds_of("first screen");
    for (const char* name : {"other build", "other, first screen"}) {
      const auto other_ms = median(seen[name][TextPainted]);
      if (other_ms && bare_ms) {
        rounds_of(name);
        std::printf("  %s / bare page: %.2f\n", name, *other_ms / *bare_ms);
      }
    }
    goal("Mirelpad", "start, " + note.name + ", first start: exec to the text painted, Mirelpad / bare page, median");
    if (warm) {
      goal("first screen", "start, " + note.name +
                               ", again: exec to the text painted, Mirelpad with its first screen / bare page, median");
      const auto& moved = seen["first screen"][TakeoverPixels];
      std::printf("  text pixels of the first frame with text that later frames changed, every round:");
      for (double count : moved) std::printf(" %s", shown(count).c_str());
      std::printf("\n");
      const double most = moved.size() == static_cast<std::size_t>(rounds) ? *std::ranges::max_element(moved) : -1;
      const std::string what = "start, " + note.name + ", again: text pixels the takeover moved, most of a round";
      if (!bench::print_goal(what.c_str(), most, 0) && most < 0) status = 1;
    }
  }
  XCloseDisplay(display);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return status;
}
