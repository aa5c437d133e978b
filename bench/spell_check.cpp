// The spell service on the real Enchant checkers with the Hunspell dictionaries: the time to check what the
// page sends for the visible part of a 5 MB note (the lines from 40 above to 40 below a window of 40
// visible lines, each line once), with English (US) and German on, as a typing user meets it: after the
// checkers exist. The first check, which makes the checkers, is shown apart. The baseline, measured in the
// same run, is the same request with English alone. Goal: under 50 ms.
// Run: build/bench/bench_spell_check [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/spell/enchant_checker.hpp"
#include "app/spell/spell_service.hpp"

namespace {

using namespace mirelpad::app;
using Clock = std::chrono::steady_clock;

constexpr std::size_t NOTE_BYTES = 5 * 1024 * 1024;
constexpr std::size_t VISIBLE_LINES = 40;
constexpr std::size_t MARGIN_LINES = 40;

// Prose with a few misspelt words, some German and some non-ASCII letters, as notes hold them.
const char* const SENTENCES[] = {
    "The quick brown fox jumps over the lazy dog while the committee discusses its recieve schedule.",
    "Meanwhile the engineers wrote a long report about the performance of their new compiler.",
    "Das Haus am See ist im Winter kalt, aber die Größe der Fenster macht es hell.",
    "Please send the documents before Friday, otherwise the meeting will be postponed agian.",
    "Its definately a good idea to keep the notes short and the headings clear.",
    "Über die Brücke fährt jeden Morgen ein Zug nach München.",
};

std::vector<std::string> note_lines() {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (std::size_t n = 0; bytes < NOTE_BYTES; ++n) {
    std::string line = "Paragraph " + std::to_string(n) + ": " + SENTENCES[n % std::size(SENTENCES)];
    bytes += line.size() + 1;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The page's request for a view in the middle of the note.
std::vector<std::string> viewport_request(const std::vector<std::string>& lines) {
  const std::size_t first = lines.size() / 2;
  const std::size_t from = first - MARGIN_LINES;
  const std::size_t to = std::min(lines.size(), first + VISIBLE_LINES + MARGIN_LINES);
  return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to)};
}

struct Figures {
  double first_ms = 0;
  double median_ms = 0;
  double worst_ms = 0;
  std::size_t errors = 0;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Figures measure(const std::vector<std::string>& languages, const std::vector<std::string>& request, int rounds) {
  auto sender = start_spell_service(make_enchant_backend);
  if (!sender) {
    std::fprintf(stderr, "the spell thread does not start: %s\n", sender.error().c_str());
    std::exit(1);
  }
  (*sender)->configure(languages, {});
  Figures figures;
  auto start = Clock::now();
  auto answer = (*sender)->check(request, std::chrono::seconds(60));
  figures.first_ms = ms_since(start);
  if (!answer) {
    std::fprintf(stderr, "the spell thread did not answer\n");
    std::exit(1);
  }
  for (const auto& errors : *answer) figures.errors += errors.size();
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    start = Clock::now();
    (void)(*sender)->check(request, std::chrono::seconds(60));
    times.push_back(ms_since(start));
  }
  std::ranges::sort(times);
  figures.median_ms = times[times.size() / 2];
  figures.worst_ms = times.back();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  auto backend = make_enchant_backend();
  if (!backend || !backend->is_supported("en-US") || !backend->is_supported("de-DE")) {
    std::fprintf(stderr, "the en-US and de-DE dictionaries are not installed (scripts/bootstrap installs them)\n");
    return 1;
  }
  const auto lines = note_lines();
  const auto request = viewport_request(lines);
  std::printf("note: %zu lines, %zu bytes; request: %zu chunks around the viewport; %d rounds\n", lines.size(),
              NOTE_BYTES, request.size(), rounds);
  const Figures english = measure({"en-US"}, request, rounds);
  const Figures both = measure({"en-US", "de-DE"}, request, rounds);
  std::printf("baseline en-US:    first %.1f ms (makes the checker), then median %.2f ms, worst %.2f ms, %zu errors\n",
              english.first_ms, english.median_ms, english.worst_ms, english.errors);
  std::printf("en-US and de-DE:   first %.1f ms (makes the checkers), then median %.2f ms, worst %.2f ms, %zu errors\n",
              both.first_ms, both.median_ms, both.worst_ms, both.errors);
  std::printf("ratio to baseline: median %.2f, worst %.2f\n", both.median_ms / english.median_ms,
              both.worst_ms / english.worst_ms);
  std::printf("goal: the checked viewport under 50 ms: %s (worst %.2f ms)\n", both.worst_ms < 50 ? "met" : "missed",
              both.worst_ms);
  return 0;
}
