// Presses keys in the X display's focused window through the XTest extension, one every <interval> ms,
// and then prints the time each key was sent, in milliseconds of the system clock (the clock the page's
// Date.now() reads), one a line. The keystroke benchmark pairs these with the page's paint times.
// Run: bench_key_sender <interval ms> <keysym>...   (keysyms as X names them: x, space, BackSpace)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <interval ms> <keysym>...\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const auto interval = std::chrono::milliseconds(std::atoi(argv[1]));
  std::vector<KeyCode> codes;
  for (int i = 2; i < argc; ++i) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[i]));
    if (code == 0) {
      std::fprintf(stderr, "no key for %s\n", argv[i]);
      return 1;
    }
    codes.push_back(code);
  }
  std::vector<double> sent;
  auto next = std::chrono::steady_clock::now();
  for (const KeyCode code : codes) {
    std::this_thread::sleep_until(next);
    next += interval;
    sent.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count());
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
  }
  XCloseDisplay(display);
  for (const double ms : sent) std::printf("%.1f\n", ms);
  return 0;
}
