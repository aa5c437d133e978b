/*
 * Maps a request path to an asset key and a key to its content type and decompressed bytes. A path
 * first goes through find_asset_key, which probes candidate keys with contains; the key it returns
 * can then be given to get and asset_content_type. Both contains and get rest on find, which reads
 * one displacement and one slot per lookup and never probes further.
 */
#include "app/assets/assets.hpp"

#include <brotli/decode.h>

#include "app/link/percent.hpp"

namespace mirelpad::app {

const AssetEntry* AssetStore::find(std::string_view key) const {
  const auto slots = static_cast<std::uint32_t>(tables_.slots.size());
  // The displacement count is the divisor of the modulo below, so an empty table has to leave
  // here.
  if (slots == 0 || tables_.displacements.empty()) return nullptr;
  const AssetKeyHash h = hash_asset_key(key, tables_.seed);
  const Displacement d = tables_.displacements[h.bucket % tables_.displacements.size()];
  const std::uint32_t entry = tables_.slots[displaced_slot(h, d, slots)];
  if (entry >= tables_.entries.size()) return nullptr;
  const AssetEntry& found = tables_.entries[entry];
  // A key that was never stored also hashes to some slot, so only this comparison tells a hit from
  // a miss.
  return found.key == key ? &found : nullptr;
}

std::optional<std::string> AssetStore::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  std::string out(entry->raw_size, '\0');
  // Goes in as the room available and comes back as the bytes written, so a stream shorter than
  // raw_size is refused below.
  std::size_t size = out.size();
  const auto stream = stored(*entry);
  const auto result =
      BrotliDecoderDecompress(stream.size(), stream.data(), &size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != out.size()) return std::nullopt;
  return out;
}

std::vector<std::string> AssetStore::hashes(std::string_view) const {
  return {tables_.script_hashes.begin(), tables_.script_hashes.end()};
}

std::expected<std::string, std::string> find_asset_key(const AssetStore& store, std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) path = "index.html";
  else if (path.starts_with('/')) path.erase(0, 1);
  // For "/docs/" the path is "docs", and the candidates are "/docs", "/docs.html",
  // "/docs/index.html" and "/index.html".
  for (std::string candidate :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")})
    if (store.contains(candidate)) return candidate;
  return std::unexpected("asset not found: " + path);
}

std::string_view asset_content_type(std::string_view key) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type TYPES[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},    {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".otf", "font/otf"},     {".txt", "text/plain"},        {".map", "application/json"},
  };
  // Only the end of the key counts: "/app.js.map" matches ".map", not ".js".
  for (const auto& t : TYPES)
    if (key.ends_with(t.extension)) return t.type;
  return "application/octet-stream";
}

}  // namespace mirelpad::app
