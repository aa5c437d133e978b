/*
 * Decides whether bytes are well-formed UTF-8 and whether they hold a zero byte or a CR.
 * Utf8Scanner feeds whole 32-byte blocks to the AVX2 loop, which gathers its findings in the
 * scanner's arrays and flags; finish() scans the padded remainder and turns that state into a
 * result. Without AVX2, advance() does nothing and finish() checks the whole buffer a sequence at
 * a time, so the buffer must still hold all earlier bytes at their old offsets. finish() does not
 * reset the state, so each text needs a scanner of its own.
 */
#include "core/utf8_scan.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/utf8_text.hpp"

namespace mirelpad::core {
namespace {

// ---- a byte sequence at a time ----

Utf8Scan scan_sequences(const unsigned char* p, const unsigned char* end) {
  // Sixteen bytes must remain for the two loads to stay inside the buffer; the loop below takes
  // what is left.
  while (end - p >= 16) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    if (has_zero_byte(a) || has_zero_byte(b)) return Utf8Scan::HasZero;
    // Only non-ASCII bytes have their high bit set. If the third byte in memory is the first of
    // them, the lowest set bit is number 23, and 23 / 8 = 2 bytes are skipped.
    const std::uint64_t high_a = a & WORD_HIGH_BITS;
    const std::uint64_t high_b = b & WORD_HIGH_BITS;
    if ((high_a | high_b) == 0) {
      p += 16;
      continue;
    }
    // Skip the ASCII bytes before the first byte with its high bit set (bytes load little-endian).
    p += high_a != 0 ? std::countr_zero(high_a) / 8 : 8 + std::countr_zero(high_b) / 8;
    const Utf8Step step = utf8_step(p, end);
    if (!step.well_formed) return Utf8Scan::Invalid;
    p += step.length;
  }
  while (p < end) {
    if (*p < 0x80) {
      if (*p == 0) return Utf8Scan::HasZero;
      ++p;
      continue;
    }
    const Utf8Step step = utf8_step(p, end);
    if (!step.well_formed) return Utf8Scan::Invalid;
    p += step.length;
  }
  return Utf8Scan::Valid;
}

// ---- 32 bytes at a time (AVX2) ----
// Each byte is classified by its own high nibble and the previous byte's two nibbles, through three
// 16-entry tables whose bits name the error each pair would be; a byte is in error when all three agree.
// Third and fourth bytes of a sequence are told apart from stray continuation bytes by the lead two or
// three bytes back.

constexpr std::uint8_t TOO_SHORT = 1 << 0;       // a lead byte not followed by a continuation byte
constexpr std::uint8_t TOO_LONG = 1 << 1;        // a continuation byte after ASCII
constexpr std::uint8_t OVERLONG_3 = 1 << 2;      // E0 80..9F
constexpr std::uint8_t TOO_LARGE = 1 << 3;       // above U+10FFFF
constexpr std::uint8_t SURROGATE = 1 << 4;       // ED A0..BF
constexpr std::uint8_t OVERLONG_2 = 1 << 5;      // C0, C1
constexpr std::uint8_t TOO_LARGE_1000 = 1 << 6;  // F5.. 80..8F
// Nine errors have to fit into eight bits, so two share this one. Both need a second byte of
// 80..8F, and the lead's low nibble tells them apart: 0 for F0, 5 or more for F5 and up.
constexpr std::uint8_t OVERLONG_4 = 1 << 6;      // F0 80..8F
constexpr std::uint8_t TWO_CONTS = 1 << 7;       // two continuation bytes (an error unless a third or fourth byte)
// These errors depend on the two high nibbles alone. Each entry of FIRST_LOW must carry them, or
// the AND of the three lookups would wipe them out.
constexpr std::uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;
constexpr std::uint8_t LARGE = CARRY | TOO_LARGE | TOO_LARGE_1000;

// Indexed by the previous byte's high nibble: 0 to 7 is ASCII, 8 to B a continuation byte, C to F
// a lead. For E0 80 the entries are E here, 0 in FIRST_LOW and 8 in SECOND_HIGH, and the only bit
// common to the three is OVERLONG_3.
alignas(16) constexpr std::uint8_t FIRST_HIGH[16] = {TOO_LONG,
                                                     TOO_LONG,
                                                     TOO_LONG,
                                                     TOO_LONG,
                                                     TOO_LONG,
                                                     TOO_LONG,
                                                     TOO_LONG,
                                                     TOO_LONG,
                                                     TWO_CONTS,
                                                     TWO_CONTS,
                                                     TWO_CONTS,
                                                     TWO_CONTS,
                                                     TOO_SHORT | OVERLONG_2,
                                                     TOO_SHORT,
                                                     TOO_SHORT | OVERLONG_3 | SURROGATE,
                                                     TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4};
// Indexed by the previous byte's low nibble, which singles out particular leads: 0 and 1 for C0
// and C1, 4 for F4, D for ED.
alignas(16) constexpr std::uint8_t FIRST_LOW[16] = {CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4,
                                                    CARRY | OVERLONG_2,
                                                    CARRY,
                                                    CARRY,
                                                    CARRY | TOO_LARGE,
                                                    LARGE,
                                                    LARGE,
                                                    LARGE,
                                                    LARGE,
                                                    LARGE,
                                                    LARGE,
                                                    LARGE,
                                                    LARGE,
                                                    LARGE | SURROGATE,
                                                    LARGE,
                                                    LARGE};
// Indexed by the current byte's high nibble. Only 8 to B are continuation bytes, so the other
// entries hold just TOO_SHORT: after C3, A9 finds no common bit, while 41 is reported.
alignas(16) constexpr std::uint8_t SECOND_HIGH[16] = {
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT,
    TOO_SHORT};
// A block whose last bytes begin a sequence that does not end in it: more than these at its last three.
alignas(32) constexpr std::uint8_t LAST_COMPLETE[32] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,      255,      255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};

// Asked once per process and then remembered, so advance() and finish() take the same route for a
// buffer.
bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

// The byte shuffle looks up within each 128-bit half separately, so both halves need a copy of the
// table. The load requires the 16-byte alignment the tables are declared with.
__attribute__((target("avx2"))) __m256i table(const std::uint8_t* entries) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(entries)));
}

// Gives, for each position, the byte N places earlier, taking the first N from the end of the
// previous block. The align instruction works within 128-bit halves, so the permute first joins
// the previous block's upper half to the input's lower half.
template <int N>
__attribute__((target("avx2"))) __m256i before(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

// Carries the last block, its open end and the errors from call to call through the three arrays,
// whose aligned loads and stores need 32-byte alignment. The two flags are only ever raised here.
__attribute__((target("avx2"))) void scan_blocks_avx2(const unsigned char* p, std::size_t blocks,
                                                      unsigned char* previous_out, unsigned char* incomplete_out,
                                                      unsigned char* error_out, bool& zero, bool& cr) {
  const __m256i first_high = table(FIRST_HIGH);
  const __m256i first_low = table(FIRST_LOW);
  const __m256i second_high = table(SECOND_HIGH);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i last_complete = _mm256_load_si256(reinterpret_cast<const __m256i*>(LAST_COMPLETE));
  // Subtracting 60 (hex) with saturation leaves the high bit set only for bytes from E0 up: E2
  // gives 82, DF gives 7F. The next constant does the same for F0.
  const __m256i third_lead = _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m256i fourth_lead = _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80));
  const __m256i high_bit = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i nothing = _mm256_setzero_si256();
  const __m256i carriage_return = _mm256_set1_epi8('\r');
  // In a fresh scanner this block is all zeros, which classify as ASCII, so a text that begins
  // with a continuation byte is reported as TOO_LONG.
  __m256i previous = _mm256_load_si256(reinterpret_cast<const __m256i*>(previous_out));
  __m256i incomplete = _mm256_load_si256(reinterpret_cast<const __m256i*>(incomplete_out));
  __m256i error = _mm256_load_si256(reinterpret_cast<const __m256i*>(error_out));
  __m256i zeros = nothing;
  __m256i crs = nothing;
  for (std::size_t i = 0; i < blocks; ++i, p += Utf8Scanner::BLOCK) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    zeros = _mm256_or_si256(zeros, _mm256_cmpeq_epi8(input, nothing));
    crs = _mm256_or_si256(crs, _mm256_cmpeq_epi8(input, carriage_return));
    const __m256i prev1 = before<1>(input, previous);
    // The shift works on 16-bit units and drags in bits of the neighbouring byte; the mask removes
    // them, as a lookup index with its high bit set would yield 0.
    const __m256i high1 = _mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
    const __m256i low1 = _mm256_shuffle_epi8(first_low, _mm256_and_si256(prev1, nibble));
    const __m256i high2 = _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(high1, low1), high2);
    const __m256i third = _mm256_subs_epu8(before<2>(input, previous), third_lead);
    const __m256i fourth = _mm256_subs_epu8(before<3>(input, previous), fourth_lead);
    const __m256i must_continue = _mm256_and_si256(_mm256_or_si256(third, fourth), high_bit);
    // TWO_CONTS and must_continue use the same bit, so they cancel where a third or fourth byte is
    // due and present; either alone remains as an error. In E2 82 AC, the byte AC has 80 from the
    // tables and 80 from the lead two back, and the XOR gives 0.
    error = _mm256_or_si256(error, _mm256_xor_si256(must_continue, special));
    // Non-zero where one of the last three bytes opens a sequence the block cannot hold: a final
    // E2 gives E2 - BF = 23 (hex). It is replaced for each block, not gathered, because the next
    // block's lookups judge how the sequence goes on.
    incomplete = _mm256_subs_epu8(input, last_complete);
    previous = input;
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(previous_out), previous);
  _mm256_store_si256(reinterpret_cast<__m256i*>(incomplete_out), incomplete);
  _mm256_store_si256(reinterpret_cast<__m256i*>(error_out), error);
  zero = zero || !_mm256_testz_si256(zeros, zeros);
  cr = cr || !_mm256_testz_si256(crs, crs);
}

bool any_set(const unsigned char* bytes) {
  return std::any_of(bytes, bytes + Utf8Scanner::BLOCK, [](unsigned char b) { return b != 0; });
}

}  // namespace

void Utf8Scanner::advance(std::string_view buffer) {
  if (!has_avx2()) return;
  // The buffer has to start at the text's first byte and be no shorter than done_, or the unsigned
  // subtraction wraps. With done_ at 64 and 150 bytes present, two blocks are scanned, done_
  // becomes 128 and 22 bytes wait.
  const std::size_t blocks = (buffer.size() - done_) / BLOCK;
  if (blocks == 0) return;
  scan_blocks_avx2(reinterpret_cast<const unsigned char*>(buffer.data()) + done_, blocks, previous_, incomplete_,
                   error_, zero_, cr_);
  done_ += blocks * BLOCK;
}

ScanResult Utf8Scanner::finish(std::string_view buffer) {
  if (!has_avx2()) return scan_utf8_bytewise(buffer);
  // Leaves fewer than BLOCK bytes unscanned, so the remainder fits into the array below.
  advance(buffer);
  // The last bytes are scanned in a block filled up with blanks, which end any sequence left open.
  alignas(32) unsigned char last[BLOCK];
  std::memset(last, ' ', BLOCK);
  if (buffer.size() > done_) std::memcpy(last, buffer.data() + done_, buffer.size() - done_);
  // Runs even when nothing remains: the block of blanks then exposes a sequence cut off at the
  // very end of the previous one.
  scan_blocks_avx2(last, 1, previous_, incomplete_, error_, zero_, cr_);
  done_ = buffer.size();
  ScanResult result;
  result.has_cr = cr_;
  // A zero byte outranks ill-formed sequences, the same precedence scan_utf8_bytewise gives it.
  if (zero_) {
    result.scan = Utf8Scan::HasZero;
  } else if (any_set(error_) || any_set(incomplete_)) {
    result.scan = Utf8Scan::Invalid;
  }
  return result;
}

ScanResult scan_utf8(std::string_view bytes) {
  Utf8Scanner scanner;
  return scanner.finish(bytes);
}

ScanResult scan_utf8_bytewise(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  ScanResult result;
  result.scan = scan_sequences(p, p + bytes.size());
  // A zero byte past the first ill-formed sequence still makes the bytes no text.
  if (result.scan == Utf8Scan::Invalid && std::memchr(bytes.data(), 0, bytes.size()) != nullptr)
    result.scan = Utf8Scan::HasZero;
  // Searched for over the whole text, because the sequence walk may stop early and does not look
  // for CRs.
  result.has_cr = std::memchr(bytes.data(), '\r', bytes.size()) != nullptr;
  return result;
}

}  // namespace mirelpad::core
