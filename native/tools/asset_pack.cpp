#include "tools/asset_pack.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <system_error>

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

namespace mirelpad::tools {
namespace fs = std::filesystem;

std::expected<std::vector<PageFile>, std::string> read_page_folder(const fs::path& folder) {
  std::error_code error;
  std::vector<PageFile> files;
  fs::recursive_directory_iterator it(folder, error);
  if (error) return std::unexpected(fmt::format("cannot read {}: {}", folder.string(), error.message()));
  for (const auto& entry : it) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot read {}", entry.path().string()));
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    files.push_back({"/" + fs::relative(entry.path(), folder).generic_string(), std::move(bytes)});
  }
  std::ranges::sort(files, {}, &PageFile::key);
  return files;
}

std::string brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string script_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

std::vector<std::string> script_hashes(const std::vector<PageFile>& files) {
  constexpr std::string_view OPEN = "<script>";
  constexpr std::string_view CLOSE = "</script>";
  std::vector<std::string> hashes;
  for (const auto& file : files) {
    if (file.key.ends_with(".js")) hashes.push_back(script_hash(file.bytes));
    if (!file.key.ends_with(".html")) continue;
    const std::string_view page = file.bytes;
    for (auto at = page.find(OPEN); at != std::string_view::npos; at = page.find(OPEN, at)) {
      at += OPEN.size();
      const auto end = page.find(CLOSE, at);
      if (end == std::string_view::npos) break;
      hashes.push_back(script_hash(page.substr(at, end - at)));
      at = end;
    }
  }
  std::ranges::sort(hashes);
  return hashes;
}

namespace {

// Tries one seed: buckets are placed largest first, each with the first displacement that puts all its
// keys on free slots.
bool try_seed(const std::vector<std::string>& keys, std::uint64_t seed, PerfectHash& out) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::size_t buckets = app::bucket_count(keys.size());
  std::vector<app::AssetKeyHash> hashes;
  std::vector<std::vector<std::uint32_t>> members(buckets);
  for (std::uint32_t i = 0; i < n; ++i) {
    hashes.push_back(app::hash_asset_key(keys[i], seed));
    members[hashes.back().bucket % buckets].push_back(i);
  }
  std::vector<std::size_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, std::greater{}, [&](std::size_t b) { return members[b].size(); });

  constexpr std::uint32_t FREE = 0xffffffff;
  out.seed = seed;
  out.displacements.assign(buckets, {0, 0});
  out.slots.assign(n, FREE);
  std::vector<std::uint32_t> taken;
  for (std::size_t b : order) {
    if (members[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        taken.clear();
        for (std::uint32_t key : members[b]) {
          const std::uint32_t slot = app::displaced_slot(hashes[key], {d1, d2}, n);
          if (out.slots[slot] != FREE || std::ranges::find(taken, slot) != taken.end()) break;
          taken.push_back(slot);
        }
        if (taken.size() != members[b].size()) continue;
        for (std::size_t k = 0; k < taken.size(); ++k) out.slots[taken[k]] = members[b][k];
        out.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\{:03o}", c);
    }
  }
  return out + "\"";
}

}  // namespace

PerfectHash build_perfect_hash(const std::vector<std::string>& keys) {
  PerfectHash result;
  if (keys.empty()) return result;
  for (std::uint64_t seed = 1;; ++seed)
    if (try_seed(keys, seed * 0x9e3779b97f4a7c15ULL, result)) return result;
}

std::string generated_source(const std::vector<PageFile>& files, const std::vector<std::string>& compressed,
                             const fs::path& blob_path, std::string_view config_json) {
  std::vector<std::string> keys;
  for (const auto& file : files) keys.push_back(file.key);
  const PerfectHash index = build_perfect_hash(keys);

  std::string out = "// Generated by mirelpad_assets_tool from the page folder and the configuration; do not edit.\n";
  out += "#include \"app/assets/generated_context.hpp\"\n\n";
  // The compressed streams enter the program file as they are; the assembler reads the blob at build time.
  const std::string blob = blob_path.string();
  if (blob.find_first_of("\"\\\n") != std::string::npos) throw std::runtime_error("unusable blob path " + blob);
  out +=
      "__asm__(\".section .rodata\\n.balign 16\\n.globl mirelpad_asset_blob\\n.hidden mirelpad_asset_blob\\n"
      "mirelpad_asset_blob:\\n.incbin \\\"" +
      blob + "\\\"\\n.byte 0\\n.previous\\n\");\n";
  out += "extern \"C\" const unsigned char mirelpad_asset_blob[];\n\n";
  out += "namespace mirelpad::app {\nnamespace {\n\n";
  out += "constexpr AssetEntry ENTRIES[] = {\n";
  std::size_t offset = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += fmt::format("  {{{}, {}, {}, {}}},\n", cpp_string(files[i].key), offset, compressed[i].size(),
                       files[i].bytes.size());
    offset += compressed[i].size();
  }
  if (files.empty()) out += "  {\"\", 0, 0, 0},\n";
  out += "};\n\nconstexpr Displacement DISPLACEMENTS[] = {\n";
  for (const auto& d : index.displacements) out += fmt::format("  {{{}, {}}},\n", d.d1, d.d2);
  if (index.displacements.empty()) out += "  {0, 0},\n";
  out += "};\n\nconstexpr std::uint32_t SLOTS[] = {";
  for (std::size_t i = 0; i < index.slots.size(); ++i)
    out += (i % 16 == 0 ? "\n  " : " ") + fmt::format("{},", index.slots[i]);
  if (index.slots.empty()) out += "0";
  out += "\n};\n\nconstexpr std::string_view SCRIPT_HASHES[] = {\n";
  const auto hashes = script_hashes(files);
  for (const auto& hash : hashes) out += "  " + cpp_string(hash) + ",\n";
  if (hashes.empty()) out += "  \"\",\n";
  out += "};\n\n}  // namespace\n\n";
  out += "const GeneratedContext& generated_context() {\n";
  out += "  static const GeneratedContext context{\n";
  out += fmt::format(
      "      AssetTables{{std::span(ENTRIES, {}), mirelpad_asset_blob, {}ULL, std::span(DISPLACEMENTS, {}),\n",
      files.size(), index.seed, index.displacements.size());
  out += fmt::format("                  std::span(SLOTS, {}), std::span(SCRIPT_HASHES, {})}},\n", index.slots.size(),
                     hashes.size());
  out += "      std::string_view(" + cpp_string(config_json) + ")};\n";
  out += "  return context;\n}\n\n}  // namespace mirelpad::app\n";
  return out;
}

}  // namespace mirelpad::tools
