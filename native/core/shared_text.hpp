#pragma once
// A document's text that several records hold at once: the page's latest text, the write in progress, the
// text the file was last given, the text last read from it. A document may be 50 MB, so these share one
// immutable string instead of each holding a copy; a copy of a SharedText copies no characters.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace mirelpad::core {

class SharedText {
 public:
  SharedText() : text_(no_text()) {}
  // Takes the string over; implicit, so that a plain string stands wherever a shared text is asked for.
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string(text)) {}                                // NOLINT
  // Copies only, which cost a reference count: a moved-from text would hold no string at all.
  SharedText(const SharedText&) = default;
  SharedText& operator=(const SharedText&) = default;

  const std::string& str() const { return *text_; }
  operator const std::string&() const { return *text_; }  // NOLINT
  operator std::string_view() const { return *text_; }    // NOLINT
  bool empty() const { return text_->empty(); }
  std::size_t size() const { return text_->size(); }
  // Whether both hold the very same string, which answers a comparison without reading the characters.
  bool same_as(const SharedText& other) const { return text_ == other.text_; }

  bool operator==(const SharedText& other) const { return same_as(other) || *text_ == *other.text_; }
  bool operator==(const std::string& other) const { return *text_ == other; }
  bool operator==(std::string_view other) const { return *text_ == other; }
  bool operator==(const char* other) const { return *text_ == other; }

 private:
  static const std::shared_ptr<const std::string>& no_text() {
    static const auto none = std::make_shared<const std::string>();
    return none;
  }
  std::shared_ptr<const std::string> text_;
};

}  // namespace mirelpad::core
