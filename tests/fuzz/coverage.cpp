// The coverage hook the compiler puts into every basic block (-fsanitize-coverage=trace-pc), turned into
// the 8-bit counters libFuzzer reads: each block's address and the one before it pick a counter, so the
// counters follow the edges between blocks. The comparison hooks (trace-cmp) go to libFuzzer directly.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* start, const std::uintptr_t* stop);

namespace {

constexpr std::size_t SLOTS = std::size_t{1} << 18;
std::uint8_t counters[SLOTS];
// One (pc, flags) pair per counter, as libFuzzer's table of places expects; the "pc" is the slot's number.
std::uintptr_t places[SLOTS * 2];
thread_local std::uintptr_t previous_block = 0;

struct Registration {
  Registration() {
    for (std::size_t i = 0; i < SLOTS; ++i) places[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + SLOTS);
    __sanitizer_cov_pcs_init(places, places + 2 * SLOTS);
  }
} registration;

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  auto block = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  block = (block ^ (block >> 15)) * 0x9E3779B97F4A7C15ULL;
  const std::size_t slot = (block ^ previous_block) & (SLOTS - 1);
  previous_block = block >> 1;
  ++counters[slot];
}

// Comparisons of floating-point numbers, which libFuzzer has no hook for: nothing to learn from them.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
