// Libraries opened on first use: the first name that loads wins, a missing library or function is told
// apart from a working one.
#include <gtest/gtest.h>

#include "platform/shared_library.hpp"

namespace mirelpad::platform {
namespace {

TEST(SharedLibrary, FallsBackToTheNextNameAndFindsItsFunctions) {
  auto library = open_shared_library({"libmirelpad-missing.so.9", "libc.so.6"});
  ASSERT_TRUE(library) << library.error();
  using Length = std::size_t (*)(const char*);
  auto length = reinterpret_cast<Length>(library_symbol(*library, "strlen"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
  EXPECT_EQ(library_symbol(*library, "mirelpad_no_such_function"), nullptr);
}

TEST(SharedLibrary, NamesTheLoadersReasonWhenNoneLoads) {
  auto library = open_shared_library({"libmirelpad-missing.so.9"});
  ASSERT_FALSE(library);
  EXPECT_NE(library.error().find("libmirelpad-missing.so.9"), std::string::npos) << library.error();
  EXPECT_FALSE(open_shared_library({}));
  EXPECT_EQ(library_symbol(SharedLibrary{}, "strlen"), nullptr);
}

}  // namespace
}  // namespace mirelpad::platform
