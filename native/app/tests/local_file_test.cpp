// The local-file scheme's answers on real files in a temporary folder.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/link/local_file.hpp"

namespace mirelpad::app {
namespace {

namespace fs = std::filesystem;

std::string header(const LocalFileResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return "<none>";
}

// Writes the high four bits, then the low four: 0x2F gives "%2F". The unsigned type keeps the
// index from going negative for bytes of 0x80 and above.
std::string fmt_percent(unsigned char c) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  return {'%', HEX[c >> 4], HEX[c & 15]};
}

// The page's form: the whole absolute path percent-encoded as one component.
std::string url_path(const fs::path& path) {
  // The first slash belongs to the URL; the path's own slashes are encoded, so "/tmp/a.png"
  // becomes "/%2Ftmp%2Fa.png".
  std::string out = "/";
  // The bytes are read as unsigned because std::isalnum is undefined for negative values.
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
    else out += fmt_percent(c);
  }
  return out;
}

// Gives each test a new folder with the same files and removes it afterwards, so files and links
// that one test adds do not reach the next.
class LocalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X letters, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mirelpad-local-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    write("clip.mp3", "0123456789abcdefghij");  // 20 bytes
    // The capitals in the extension check that the type is found whatever the case.
    write("Photo.PNG", "png-bytes");
    write("notes.md", "# notes");
    // A folder with a picture's name, which must be answered like a missing file.
    fs::create_directory(folder_ / "album.png");
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }

  // Sends the request through the same encoding the page uses. Without a range it asks for the
  // whole file.
  LocalFileResponse get(const std::string& name, std::optional<std::string> range = std::nullopt,
                        std::string method = "GET") {
    return serve_local_file({std::move(method), url_path(folder_ / name), std::move(range)}, {});
  }

  fs::path folder_;
};

TEST_F(LocalFile, WholeFileWithTypeAndHeadersInOrder) {
  const auto response = get("Photo.PNG");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "png-bytes");
  // The count is checked first, as the lines below index into the list; it also catches an extra
  // header.
  ASSERT_EQ(response.headers.size(), 4u);
  EXPECT_EQ(response.headers[0], (std::pair<std::string, std::string>{"Content-Type", "image/png"}));
  EXPECT_EQ(response.headers[1], (std::pair<std::string, std::string>{"Cache-Control", "no-cache"}));
  EXPECT_EQ(response.headers[2], (std::pair<std::string, std::string>{"Accept-Ranges", "bytes"}));
  EXPECT_EQ(response.headers[3], (std::pair<std::string, std::string>{"Content-Length", "9"}));
}

TEST_F(LocalFile, ByteRanges) {
  struct Case {
    std::string range;
    int status;
    std::string body, content_range;
  };
  // The file has 20 bytes, so "-5" means the last five, 20 - 5 = 15 to 19, and an end of 99 is cut
  // to 19. A range that starts past the end or asks for no bytes gets 416 with the size alone.
  // Several ranges, another unit or a malformed number are ignored, and the whole file comes with
  // 200.
  for (const auto& c : std::vector<Case>{
           {"bytes=0-", 206, "0123456789abcdefghij", "bytes 0-19/20"},
           {"bytes=-5", 206, "fghij", "bytes 15-19/20"},
           {"bytes=5-9", 206, "56789", "bytes 5-9/20"},
           {"bytes=18-99", 206, "ij", "bytes 18-19/20"},
           {" bytes=+2-+3 ", 206, "23", "bytes 2-3/20"},
           {"bytes=30-", 416, "Range Not Satisfiable", "bytes */20"},
           {"bytes=-0", 416, "Range Not Satisfiable", "bytes */20"},
           {"bytes=0-1,4-5", 200, "0123456789abcdefghij", "<none>"},
           {"bytes=x-1", 200, "0123456789abcdefghij", "<none>"},
           {"items=0-1", 200, "0123456789abcdefghij", "<none>"},
           {"bytes=0-1\x7f", 200, "0123456789abcdefghij", "<none>"},
       }) {
    const auto response = get("clip.mp3", c.range);
    EXPECT_EQ(response.status, c.status) << c.range;
    EXPECT_EQ(response.body, c.body) << c.range;
    EXPECT_EQ(header(response, "Content-Range"), c.content_range) << c.range;
  }
  EXPECT_EQ(header(get("clip.mp3", "bytes=-5"), "Content-Type"), "audio/mpeg");
  // The body of a 416 is a message and not audio, so its type is plain text.
  EXPECT_EQ(header(get("clip.mp3", "bytes=30-"), "Content-Type"), "text/plain");
}

TEST(ParseByteRange, EdgeCases) {
  // Index 0 is the answer for no usable range, and index 1 for one that cannot be met. A number
  // too large for 64 bits counts as unusable, while any range on an empty file cannot be met.
  EXPECT_EQ(parse_byte_range(std::nullopt, 20).index(), 0u);
  EXPECT_EQ(parse_byte_range("bytes=-", 20).index(), 0u);
  EXPECT_EQ(parse_byte_range("bytes=+-3", 20).index(), 0u);
  EXPECT_EQ(parse_byte_range("bytes=99999999999999999999-", 20).index(), 0u);
  EXPECT_EQ(parse_byte_range("bytes=0-", 0).index(), 1u);
  EXPECT_EQ(parse_byte_range("bytes=-5", 0).index(), 1u);
  EXPECT_EQ(parse_byte_range("bytes=5-3", 20).index(), 1u);
  // A suffix longer than the file gives the whole file, 0 to 19.
  EXPECT_EQ(std::get<ByteRange>(parse_byte_range("bytes=-50", 20)), (ByteRange{0, 19}));
}

TEST_F(LocalFile, LongRangesAreCutTo8MiB) {
  // 100 bytes over the limit, so an open range cannot be answered in full.
  const std::string big(MAX_RANGE_BYTES + 100, 'v');
  write("movie.webm", big);
  const auto response = get("movie.webm", "bytes=0-");
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(response.body.size(), MAX_RANGE_BYTES);
  // 8 MiB is 8388608 bytes, so the last position is 8388607. The total stays the file's real size,
  // which tells the player that more is left to ask for.
  EXPECT_EQ(header(response, "Content-Range"), "bytes 0-8388607/" + std::to_string(big.size()));
}

TEST_F(LocalFile, RefusalsAndTheirStatus) {
  EXPECT_EQ(get("clip.mp3", std::nullopt, "POST").status, 405);
  EXPECT_EQ(get("clip.mp3", std::nullopt, "HEAD").body, "Method Not Allowed");
  // The method is compared without regard to case.
  EXPECT_EQ(get("clip.mp3", std::nullopt, "get").status, 200);
  // The file exists, but its type is not one the scheme serves, hence 403 and not 404.
  EXPECT_EQ(get("notes.md").status, 403);
  EXPECT_EQ(get("missing.png").status, 404);
  EXPECT_EQ(get("album.png").status, 404);
  // These paths are written by hand because url_path would not produce them here: one under /proc,
  // one that is not absolute once decoded, and one whose byte FF is not valid UTF-8.
  EXPECT_EQ(serve_local_file({"GET", "/%2Fproc%2Fself%2Fcwd%2Fx.png", std::nullopt}, {}).status, 403);
  EXPECT_EQ(serve_local_file({"GET", "/relative%2Fa.png", std::nullopt}, {}).status, 400);
  EXPECT_EQ(serve_local_file({"GET", "/%2Ftmp%2F%FF.png", std::nullopt}, {}).status, 400);
  // A status without a text of its own falls back to "Error".
  EXPECT_EQ(http_error_response(500).body, "Error");
}

TEST_F(LocalFile, QueryAndFragmentAreCutAndLinksAreFollowed) {
  EXPECT_EQ(serve_local_file({"GET", url_path(folder_ / "Photo.PNG") + "?v=2", std::nullopt}, {}).status, 200);
  fs::create_symlink(folder_ / "Photo.PNG", folder_ / "link.png");
  EXPECT_EQ(get("link.png").body, "png-bytes");
  // The link's own name would pass as a picture, but the target under /proc decides.
  fs::create_symlink("/proc/self/environ", folder_ / "env.png");
  EXPECT_EQ(get("env.png").status, 403);
}

}  // namespace
}  // namespace mirelpad::app
