#pragma once
// Starting a program fully detached from us, and a detached process of ours that outlives us.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelpad::platform {

// Starts the program with the arguments in a session of its own, standard input, output and error on
// /dev/null and no other descriptor of ours, in the current folder and environment. The program is not our
// child (no zombie is left when it ends) and can never write into our output. Returns once the program
// runs, or the system's error text when it could not be started.
std::expected<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& arguments);

// The standard error of a program started by start_detached_watched, read while we wait for it to run. The
// program is told so in its environment (START_WATCH_VARIABLE) and points its standard error at /dev/null
// itself once it runs (end_start_watch); when it ends before that, the pipe closes and what it wrote last
// says why ("cannot open the display").
class StartWatch {
 public:
  explicit StartWatch(int descriptor) : descriptor_(descriptor) {}
  StartWatch(StartWatch&& other) noexcept;
  StartWatch& operator=(StartWatch&& other) noexcept;
  StartWatch(const StartWatch&) = delete;
  StartWatch& operator=(const StartWatch&) = delete;
  ~StartWatch();

  // Takes what the program wrote, waiting up to `wait` for more. False once its standard error has closed:
  // the program (and every process it started with it) has ended, or it no longer writes there.
  bool follow(std::chrono::milliseconds wait);
  // The last line it wrote that holds more than white space, or empty.
  std::string last_line() const;
  // Whether the program itself has ended, waiting up to `wait` for it. Its standard error closes also when
  // it runs on with it pointed elsewhere; this tells the two apart.
  bool ended(std::chrono::milliseconds wait);
  // What it wrote last, once its standard error has closed or `limit` has passed.
  std::string last_words(std::chrono::milliseconds limit);

 private:
  friend std::expected<StartWatch, std::string> start_detached_watched(const std::string& program,
                                                                       const std::vector<std::string>& arguments);
  int descriptor_ = -1;
  int process_ = -1;  // a process descriptor of the program
  std::string tail_;  // the end of what the program wrote
};

inline constexpr const char* START_WATCH_VARIABLE = "MIRELPAD_START_WATCHED";

// Like start_detached, but the program's standard error comes to the StartWatch, and its environment has
// START_WATCH_VARIABLE set to "1".
std::expected<StartWatch, std::string> start_detached_watched(const std::string& program,
                                                              const std::vector<std::string>& arguments);

// In the program started so, first thing in main (before any thread): notes whether its standard error goes
// to a program that waits for it to run (then a write to it that finds no reader fails instead of raising
// SIGPIPE), and takes the variable out of the environment, so that no program it starts takes it for its own.
void take_start_watch();
// Once the program runs: a watched standard error goes to /dev/null from now on, so that nothing written
// later reaches a reader that has gone, nor a program started later inherits it.
void end_start_watch();

// Like start_detached, but the program starts only once this process has ended (or after a minute), so that
// a new copy of ourselves does not find us still running. Fails when the program is not executable; a
// failure of the later start itself cannot be reported.
std::expected<void, std::string> start_detached_after_exit(const std::string& program,
                                                           const std::vector<std::string>& arguments);

// Waits at most the time given; true once the process that started the watcher has ended.
using EndedWait = std::function<bool(std::chrono::milliseconds)>;

// Starts a copy of this process, detached like start_detached and named `name` (at most 15 bytes), that runs
// `body` and ends. `body` is given a wait that learns of this process's end however it comes, a kill included:
// the copy holds the one end of a pipe that only this process holds the other end of. The copy keeps standard
// error (not one watched by start_detached_watched), and no other descriptor of ours. It is a copy without
// exec, so it is started while this process runs a single thread. Returns once the copy runs, or the
// system's error text.
std::expected<void, std::string> start_watcher(const std::string& name, std::function<void(const EndedWait&)> body);

}  // namespace mirelpad::platform
