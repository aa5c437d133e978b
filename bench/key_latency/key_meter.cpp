// The outside meter of bench/key_latency.sh: presses keys in an X window through XTest and watches the
// window's pixels through the DAMAGE extension, so what it times is what a person sees: from the moment the
// key is sent to the X server until the server has changed pixels of the window because of it. Nothing runs
// inside the measured program, so the editor, a bare CodeMirror view and a bare page are timed alike.
//
// A change counts only when one of its rectangles is larger than a text caret (MIN_WIDTH x MIN_HEIGHT and
// MIN_AREA): a blinking caret repaints a sliver of a few pixels and must not stand for the typed key.
//
// Modes (one key every <interval> ms):
//   each <window> <interval> <keysym>...   prints one line per key, the ms from sending it until the first
//       change of the window after it, or "-" when nothing changed within a second. A key whose change has
//       not come when the next is due is waited for, and the next is sent once it came: its line ends with
//       " late", so a page that falls behind shows as late keys, never as keys counted twice. Each press is
//       followed by its release. The keys come <interval> ms apart plus a part of a display frame that
//       differs from key to key (the same sequence in every window): at a whole number of frames apart every
//       key of a block would meet the page's frame clock at the same phase, and a block's figures would all
//       be high or all low by that phase alone.
//   held <window> <interval> <keysym>...   holds the keys down on their times whatever is painted, as a
//       keyboard repeats a held key (a press on every repeat, one release after the last), and prints the
//       ms from that release until the view last moved after it: the last change
//       as wide as the window nearly and half as high or more (a scrolled view is painted anew across its
//       width; text drawn in place after it, such as a formula typeset, changes the text column only).
//       Waits until no such change has come for QUIET_MS.
// The window must be shown and focused (bench/key_latency.sh activates it first).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int MIN_WIDTH = 5;
constexpr int MIN_HEIGHT = 5;
constexpr int MIN_AREA = 150;
constexpr int WAIT_MS = 1000;
constexpr int QUIET_MS = 600;

struct Meter {
  Display* display = nullptr;
  int damage_event = 0;
  Window window = 0;
  bool verbose = false;
  Clock::time_point started = Clock::now();
};

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// What a change must cover to count: larger than a caret, or for a moved view most of the window.
struct Wanted {
  int width;
  int height;
  int area;
};

bool counts(const XDamageNotifyEvent& damage, const Wanted& wanted) {
  const XRectangle& r = damage.area;
  return r.width >= wanted.width && r.height >= wanted.height && r.width * r.height >= wanted.area;
}

// Waits until a change as wanted comes or the deadline passes; returns when it came.
std::optional<Clock::time_point> next_change(Meter& meter, Clock::time_point deadline, const Wanted& wanted) {
  const int fd = ConnectionNumber(meter.display);
  while (true) {
    while (XPending(meter.display) > 0) {
      XEvent event;
      XNextEvent(meter.display, &event);
      if (event.type != meter.damage_event + XDamageNotify) continue;
      const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
      const auto at = Clock::now();
      if (meter.verbose)
        std::fprintf(stderr, "%.1f damage %dx%d+%d+%d\n", ms_between(meter.started, at), damage.area.width,
                     damage.area.height, damage.area.x, damage.area.y);
      if (counts(damage, wanted)) return at;
    }
    const double left = ms_between(Clock::now(), deadline);
    if (left <= 0) return std::nullopt;
    pollfd wait{fd, POLLIN, 0};
    poll(&wait, 1, static_cast<int>(left) + 1);
  }
}

// Drops the changes that came before: a key is timed from a window at rest.
void drain(Meter& meter) {
  XSync(meter.display, False);
  while (XPending(meter.display) > 0) {
    XEvent event;
    XNextEvent(meter.display, &event);
  }
}

Clock::time_point press(Meter& meter, KeyCode code) {
  const auto sent = Clock::now();
  XTestFakeKeyEvent(meter.display, code, True, CurrentTime);
  XTestFakeKeyEvent(meter.display, code, False, CurrentTime);
  XFlush(meter.display);
  return sent;
}

// The part of a 60 Hz frame added to the interval before the nth key: the fractions of the golden ratio's
// multiples, which spread over the frame evenly however many keys a block has.
std::chrono::microseconds frame_phase(std::size_t n) {
  constexpr double FRAME_US = 1e6 / 60;
  const double fraction = static_cast<double>(n) * 0.6180339887 - std::floor(static_cast<double>(n) * 0.6180339887);
  return std::chrono::microseconds(static_cast<long>(fraction * FRAME_US));
}

int each(Meter& meter, const std::vector<KeyCode>& codes, std::chrono::milliseconds interval) {
  auto due = Clock::now();
  std::size_t n = 0;
  for (const KeyCode code : codes) {
    std::this_thread::sleep_until(due);
    drain(meter);
    const auto sent = press(meter, code);
    const auto changed =
        next_change(meter, sent + std::chrono::milliseconds(WAIT_MS), Wanted{MIN_WIDTH, MIN_HEIGHT, MIN_AREA});
    due = sent + interval + frame_phase(++n);
    if (!changed) {
      std::printf("-\n");
      continue;
    }
    const bool late = *changed > due;
    std::printf("%.2f%s\n", ms_between(sent, *changed), late ? " late" : "");
    if (late) due = *changed;
  }
  return 0;
}

// A held key as a keyboard sends it: the key pressed and held down while the X server repeats it every
// <interval> ms (a press on every repeat and no release in between, as the program sees a held key), then
// let go. The keys are held one after the other, each for as many repeats as it comes in a row.
int held(Meter& meter, const std::vector<KeyCode>& codes, std::chrono::milliseconds interval) {
  unsigned int delay = 0, rate = 0;
  XkbGetAutoRepeatRate(meter.display, XkbUseCoreKbd, &delay, &rate);
  const auto every = static_cast<unsigned int>(interval.count());
  XkbSetAutoRepeatRate(meter.display, XkbUseCoreKbd, every, every);
  XSync(meter.display, False);
  drain(meter);
  Clock::time_point last_sent;
  for (std::size_t at = 0; at < codes.size();) {
    std::size_t run = 1;
    while (at + run < codes.size() && codes[at + run] == codes[at]) ++run;
    XTestFakeKeyEvent(meter.display, codes[at], True, CurrentTime);
    XFlush(meter.display);
    const auto down = Clock::now();
    if (meter.verbose) std::fprintf(stderr, "%.1f key held for %zu\n", ms_between(meter.started, down), run);
    // Let go halfway between the last repeat and the next: the time the view may go on moving is counted
    // from there.
    std::this_thread::sleep_until(down + interval * (run - 1) + interval / 2);
    last_sent = Clock::now();
    XTestFakeKeyEvent(meter.display, codes[at], False, CurrentTime);
    XFlush(meter.display);
    at += run;
  }
  XkbSetAutoRepeatRate(meter.display, XkbUseCoreKbd, delay, rate);
  XWindowAttributes window{};
  XGetWindowAttributes(meter.display, meter.window, &window);
  const Wanted moved{window.width * 9 / 10, window.height / 2, 0};
  std::optional<Clock::time_point> last;
  // The changes that came while the keys were sent are still queued: the last of them may be the end.
  while (auto changed = next_change(meter, Clock::now() + std::chrono::milliseconds(QUIET_MS), moved)) last = changed;
  if (!last || *last < last_sent) std::printf("0.00\n");
  else std::printf("%.2f\n", ms_between(last_sent, *last));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (std::strcmp(argv[1], "each") != 0 && std::strcmp(argv[1], "held") != 0)) {
    std::fprintf(stderr, "usage: %s <each|held> <window> <interval ms> <keysym>...\n", argv[0]);
    return 2;
  }
  Meter meter;
  meter.verbose = std::getenv("KEY_METER_VERBOSE") != nullptr;
  meter.display = XOpenDisplay(nullptr);
  if (meter.display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  int damage_error = 0;
  int xtest_event = 0, xtest_error = 0, major = 0, minor = 0;
  if (!XDamageQueryExtension(meter.display, &meter.damage_event, &damage_error) ||
      !XTestQueryExtension(meter.display, &xtest_event, &xtest_error, &major, &minor)) {
    std::fprintf(stderr, "the X server has no DAMAGE or no XTEST extension\n");
    return 1;
  }
  meter.window = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
  const auto interval = std::chrono::milliseconds(std::atoi(argv[3]));
  std::vector<KeyCode> codes;
  for (int i = 4; i < argc; ++i) {
    const KeyCode code = XKeysymToKeycode(meter.display, XStringToKeysym(argv[i]));
    if (code == 0) {
      std::fprintf(stderr, "no key for %s\n", argv[i]);
      return 1;
    }
    codes.push_back(code);
  }
  const Damage damage = XDamageCreate(meter.display, meter.window, XDamageReportRawRectangles);
  const int status = std::strcmp(argv[1], "each") == 0 ? each(meter, codes, interval) : held(meter, codes, interval);
  XDamageDestroy(meter.display, damage);
  XCloseDisplay(meter.display);
  std::fflush(stdout);
  return status;
}
