#pragma once
// Build-time packing of the page folder into the program's asset store: every file becomes one Brotli
// stream under its key, scripts get their SHA-256 hash for the content-security policy, and the keys get a
// perfect-hash index.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets/asset_index.hpp"

namespace mirelpad::tools {

struct PageFile {
  std::string key;  // "/" + the path below the page folder, "/" separated
  std::string bytes;
};

// Every regular file below the folder, sorted by key. Fails when the folder cannot be read.
std::expected<std::vector<PageFile>, std::string> read_page_folder(const std::filesystem::path& folder);

std::string brotli_compress(std::string_view bytes);

// "'sha256-" + standard Base64 of the SHA-256 digest + "'".
std::string script_hash(std::string_view bytes);

// The hashes of every key that ends in ".js" and of the inline scripts (a bare "<script>" element) of every
// page document, in ascending order of their text.
std::vector<std::string> script_hashes(const std::vector<PageFile>& files);

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<app::Displacement> displacements;  // one per bucket
  std::vector<std::uint32_t> slots;              // slot -> index into the keys
};

// Finds a seed and displacements that give every key its own slot.
PerfectHash build_perfect_hash(const std::vector<std::string>& keys);

// The C++ source of the store: the entry table, the index, the script hashes and the configuration text;
// the compressed bytes come from blob_path, which the source includes into the program file as it is.
std::string generated_source(const std::vector<PageFile>& files, const std::vector<std::string>& compressed,
                             const std::filesystem::path& blob_path, std::string_view config_json);

}  // namespace mirelpad::tools
