// Reading and saving a 50 MB UTF-8 document, beside plain read() and write()+fsync() of the same bytes
// (through the platform layer's thin wrappers) measured in the same run, in turns. Aims: reading and decoding
// within 1.2x of the plain read, saving within 1.1x of the plain write with fsync. Saves that check the disk
// first are measured twice: of a file changed long enough ago that its times tell a rewrite after the check,
// and of one changed just before (its times cannot tell, so the bytes the save displaces are compared with
// those the check read). Aims: 1.5x for the old file (the check reads the file once beside the write), 1.7x
// for the one just changed (the bytes displaced are read once more, from the cache).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_goal.hpp"
#include "core/document_file.hpp"
#include "core/document_replace.hpp"
#include "core/tab_writes.hpp"
#include "core/tabs.hpp"
#include "platform/files.hpp"

using namespace mirelpad;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROUNDS = 11;

// Lines of mostly ASCII prose with some German and CJK text, as notes tend to be.
std::string make_text(std::size_t size) {
  const std::string lines[] = {
      "The quick brown fox jumps over the lazy dog; notes, lists and `code` in Markdown.\n",
      "- [ ] Gr\xC3\xBC\xC3\x9F"
      "e an die B\xC3\xA4ume, \xC3\xBC"
      "ber \xC3\xA4hnliche Stra\xC3\x9F"
      "en\n",
      "| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |\n",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 and more "
      "words\n",
  };
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i) text += lines[i % 4];
  text.resize(size);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double elapsed_ms(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The medians of two runs taken in turns, so that the load of the machine falls on both alike; `prepare`
// runs before each measured run, outside its time.
std::pair<double, double> paired_medians(
    const std::function<void()>& baseline, const std::function<void()>& measured,
    const std::function<void()>& prepare = [] {}) {
  std::vector<double> base_times;
  std::vector<double> measured_times;
  for (int i = 0; i < ROUNDS; ++i) {
    base_times.push_back(elapsed_ms(baseline));
    prepare();
    measured_times.push_back(elapsed_ms(measured));
  }
  return {median(base_times), median(measured_times)};
}

void fail(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::exit(1);
}

}  // namespace

int main() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "mirelpad-bench-document-file";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "big.md").string();
  const std::string plain_path = (folder / "plain.md").string();
  const std::string text = make_text(50 * 1000 * 1000);

  core::TabList tabs;
  core::ShellTab tab = core::make_tab(tabs, path);
  core::WriteRequest request = core::fill_write_request(tab, path, text, {}, core::WriteMode::Always, std::nullopt);
  if (!std::holds_alternative<core::write_outcome::Written>(core::write_document_file(request)))
    fail("first save failed");
  {
    auto file = platform::create_new_file(plain_path);
    if (!file || !file->write_all(text)) fail("cannot write the plain copy");
  }

  const auto [plain_read, document_read] = paired_medians(
      [&] {
        auto file = platform::open_for_reading(path);
        if (!file) fail("open");
        auto info = file->info();
        auto bytes = file->read_up_to(info->size, info->size + 1);
        if (!bytes || bytes->size() != text.size()) fail("plain read");
      },
      [&] {
        auto document = core::read_document_file(path);
        if (!document || document->text.size() != text.size()) fail("document read");
      });

  const auto [plain_write, document_save] = paired_medians(
      [&] {
        // As a program that rewrites a file does: cut it to nothing, write the bytes, flush them.
        auto file = platform::open_for_writing(plain_path);
        if (!file || !file->truncate(0) || !file->write_all(text) || !file->sync()) fail("plain write");
      },
      [&] {
        if (!std::holds_alternative<core::write_outcome::Written>(core::write_document_file(request))) fail("save");
      });

  // A tab's checked save: the file holds the text the tab last wrote.
  tab.written_text = text;
  tab.disk_text_is_newest = false;
  core::WriteRequest checked = core::fill_write_request(tab, path, text, {}, core::WriteMode::CheckedEdit, 1);
  auto checked_save = [&] {
    if (!std::holds_alternative<core::write_outcome::Written>(core::write_document_file(checked))) fail("checked save");
  };
  auto plain = [&] {
    auto file = platform::open_for_writing(plain_path);
    if (!file || !file->truncate(0) || !file->write_all(text) || !file->sync()) fail("plain write");
  };
  const auto [plain_old, old_save] = paired_medians(
      plain, checked_save, [] { std::this_thread::sleep_for(2 * std::chrono::nanoseconds(core::FINE_TICK_NS)); });
  const auto [plain_recent, recent_save] = paired_medians(plain, checked_save, [&] {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
  });

  std::printf("document file, %.1f MB of UTF-8, median of %d rounds in turns\n", text.size() / 1e6, ROUNDS);
  std::printf("  plain read()            %8.2f ms\n", plain_read);
  std::printf("  read_document_file      %8.2f ms   ratio %.2f\n", document_read, document_read / plain_read);
  std::printf("  plain write()+fsync()   %8.2f ms\n", plain_write);
  std::printf("  write_document_file     %8.2f ms   ratio %.2f\n", document_save, document_save / plain_write);
  bench::print_goal("reading and decoding / plain read()", document_read / plain_read, 1.2);
  std::printf("  plain write()+fsync()   %8.2f ms\n", plain_old);
  std::printf("  checked save, old file  %8.2f ms   ratio %.2f\n", old_save, old_save / plain_old);
  std::printf("  plain write()+fsync()   %8.2f ms\n", plain_recent);
  std::printf("  checked save, just changed %5.2f ms   ratio %.2f\n", recent_save, recent_save / plain_recent);
  bench::print_goal("saving / plain write()+fsync()", document_save / plain_write, 1.1);
  bench::print_goal("checked save of an old file / plain write()+fsync()", old_save / plain_old, 1.5);
  bench::print_goal("checked save of a file just changed / plain write()+fsync()", recent_save / plain_recent, 1.7);
  std::filesystem::remove_all(folder);
  return 0;
}
