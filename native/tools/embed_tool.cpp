// Turns one file into a C++ source that holds its bytes, so the programs carry data (string tables, page
// assets) inside the executable instead of reading it from disk at run time.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embed_tool OUTPUT.cpp SYMBOL INPUT\n");
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "embed_tool: cannot read %s\n", argv[3]);
    return 1;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string out;
  out.reserve(bytes.size() * 5 + 512);
  out += "// Generated from ";
  out += argv[3];
  out +=
      "; do not edit.\n#include <string_view>\nnamespace mirelpad::embedded {\nnamespace {\nconstexpr unsigned char "
      "data[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out += "\n";
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
    out += ',';
  }
  out += "0};\n}\nstd::string_view ";
  out += argv[2];
  out += "() { return {reinterpret_cast<const char*>(data), ";
  out += std::to_string(bytes.size());
  out += "}; }\n}\n";
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out;
  return file ? 0 : 1;
}
