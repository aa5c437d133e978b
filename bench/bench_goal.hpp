// The verdict each benchmark prints beside its figures: the goal in words, this run's figure against the
// limit, and whether the run met it.
#pragma once

#include <cstdio>

namespace bench {

// Prints "goal: <what> (at most <limit>): <figure>, met|missed"; a figure at or under the limit meets it.
inline bool print_goal(const char* what, double figure, double limit) {
  const bool met = figure >= 0 && figure <= limit;
  std::printf("goal: %s (at most %.2f): %.2f, %s\n", what, limit, figure, met ? "met" : "missed");
  return met;
}

}  // namespace bench
