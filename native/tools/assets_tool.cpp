// Builds the program's generated application context: reads the configuration, packs every file of the
// page folder it names into one blob of Brotli streams, and writes the C++ source that carries the entry
// table, the perfect-hash index, the script hashes and the configuration.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/asset_pack.hpp"

namespace {

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

int run(const std::filesystem::path& output, const std::filesystem::path& blob,
        const std::filesystem::path& config_path) {
  using namespace mirelpad::tools;
  std::ifstream in(config_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "assets_tool: cannot read %s\n", config_path.c_str());
    return 1;
  }
  const auto config = nlohmann::ordered_json::parse(in);
  const std::string folder = config.at("build").at("pageFolder").get<std::string>();
  const auto page_folder = config_path.parent_path() / folder;
  auto files = read_page_folder(page_folder);
  if (!files) {
    std::fprintf(stderr, "assets_tool: %s\n", files.error().c_str());
    return 1;
  }
  std::vector<std::string> compressed;
  std::string packed;
  for (const auto& file : *files) {
    compressed.push_back(brotli_compress(file.bytes));
    packed += compressed.back();
  }
  if (!write_file(blob, packed) ||
      !write_file(output, generated_source(*files, compressed, std::filesystem::absolute(blob), config.dump()))) {
    std::fprintf(stderr, "assets_tool: cannot write the output\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: assets_tool OUTPUT.cpp BLOB.bin CONFIG.json\n");
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "assets_tool: %s\n", error.what());
    return 1;
  }
}
