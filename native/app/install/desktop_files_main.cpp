// Writes the desktop entry and the MIME package that the install rule puts under the install prefix, from
// the same source as the files that registration writes for one user.
// mirelpad_desktop_files entry <program path> <file> | mime <file>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/integration/desktop_entries.hpp"

int main(int argc, char** argv) {
  using namespace mirelpad::app;
  const std::string what = argc > 1 ? argv[1] : "";
  std::string text;
  const char* out = nullptr;
  if (what == "entry" && argc == 4) {
    text = desktop_entry_text(argv[2], std::nullopt);
    out = argv[3];
  } else if (what == "mime" && argc == 3) {
    text = mime_package_text();
    out = argv[2];
  } else {
    std::fprintf(stderr, "usage: mirelpad_desktop_files entry <program path> <file> | mime <file>\n");
    return 2;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  return 0;
}
