#pragma once
// The built-in page assets: every file of the page build, stored as one Brotli stream under its key
// ("/index.html", "/assets/..."), with the SHA-256 hashes of all scripts for the content-security policy.
// Nothing of the page is read from disk at run time.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets/asset_index.hpp"

namespace mirelpad::app {

struct AssetEntry {
  std::string_view key;
  std::uint32_t offset;    // of its stream in the blob
  std::uint32_t size;      // compressed
  std::uint32_t raw_size;  // decompressed
};

// Constant tables that the build generates (or a test builds).
struct AssetTables {
  std::span<const AssetEntry> entries;
  const unsigned char* blob = nullptr;
  std::uint64_t seed = 0;
  std::span<const Displacement> displacements;
  std::span<const std::uint32_t> slots;             // slot -> entry
  std::span<const std::string_view> script_hashes;  // ascending
};

class AssetStore {
 public:
  explicit AssetStore(AssetTables tables) : tables_(tables) {}

  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The decompressed bytes of the asset with exactly this key; none when there is none or its stream is
  // damaged.
  std::optional<std::string> get(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return tables_.entries; }
  std::span<const unsigned char> stored(const AssetEntry& entry) const {
    return {tables_.blob + entry.offset, entry.size};
  }
  // For a page document: the hashes of every built-in script followed by the document's own inline
  // scripts (the page build writes documents without inline scripts, so there are none).
  std::vector<std::string> hashes(std::string_view document_key) const;

 private:
  const AssetEntry* find(std::string_view key) const;
  AssetTables tables_;
};

// The key that answers a request path of the application's origin: the path without one trailing "/",
// percent-decoded; "/" + path, then + ".html", then + "/index.html", then "/index.html". Fails with
// "asset not found: {path}" only when not even the entry document exists.
std::expected<std::string, std::string> find_asset_key(const AssetStore& store, std::string_view request_path);

// The content type of an asset by its key's extension.
std::string_view asset_content_type(std::string_view key);

}  // namespace mirelpad::app
