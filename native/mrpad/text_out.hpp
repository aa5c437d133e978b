#pragma once
// Where a command's text goes: standard output or error in the program, a string in tests. Not a
// std::ostream on purpose: the first stream a process makes sets up the C++ locale with all its facets, which
// cost a short command like `mrpad tabs` a noticeable part of its start; the commands only ever write text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace mirelpad::mrpad {

class TextOut {
 public:
  virtual ~TextOut() = default;
  virtual void write(std::string_view text) = 0;
  virtual void flush() {}
  // A write that did not reach its reader (a closed pipe, a full disk).
  virtual bool failed() const { return false; }
  // Why the text did not reach its reader, when the user needs to hear it: a full disk or a failing device
  // cut the output short. A reader that went away (a closed pipe: `mrpad read | head -1`) wanted no more,
  // which is no error.
  virtual std::optional<std::string> write_error() const { return std::nullopt; }

  TextOut& operator<<(std::string_view text) {
    write(text);
    return *this;
  }
  TextOut& operator<<(char c) {
    write(std::string_view(&c, 1));
    return *this;
  }
};

// Text kept in memory.
class StringOut final : public TextOut {
 public:
  void write(std::string_view text) override { text_ += text; }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// A C stream (stdout, stderr): buffered as the C library buffers it.
class FileOut final : public TextOut {
 public:
  explicit FileOut(std::FILE* file) : file_(file) {}
  void write(std::string_view text) override {
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) note_error();
  }
  void flush() override {
    if (std::fflush(file_) != 0) note_error();
  }
  bool failed() const override { return std::ferror(file_) != 0; }
  std::optional<std::string> write_error() const override {
    if (error_ == 0 || error_ == EPIPE) return std::nullopt;
    return std::string(std::strerror(error_));
  }

 private:
  void note_error() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  }

  std::FILE* file_;
  int error_ = 0;  // the first failed write's
};

}  // namespace mirelpad::mrpad
