#pragma once
// The perfect-hash index over the built-in asset keys. The build computes the seed and one displacement
// pair per bucket so that every key lands on its own slot; a lookup then costs one hash and one key
// comparison. The build tool and the program share this header so both hash alike.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace mirelpad::app {

struct AssetKeyHash {
  std::uint32_t bucket;  // picks the displacement pair
  std::uint32_t f1;
  std::uint32_t f2;
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// Keys per bucket on average; more keys per bucket make fewer pairs but a longer search at build time.
inline constexpr std::size_t KEYS_PER_BUCKET = 5;

inline std::size_t bucket_count(std::size_t keys) { return (keys + KEYS_PER_BUCKET - 1) / KEYS_PER_BUCKET; }

inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

inline AssetKeyHash hash_asset_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(a ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

// The slot of a key with its bucket's displacement; wrapping 32-bit arithmetic on both sides.
inline std::uint32_t displaced_slot(const AssetKeyHash& h, Displacement d, std::uint32_t slots) {
  return (d.d2 + h.f1 * d.d1 + h.f2) % slots;
}

}  // namespace mirelpad::app
