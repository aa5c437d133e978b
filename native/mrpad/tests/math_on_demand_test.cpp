// The maths functions the companion loads on first call give the maths library's answers.
#include <cfenv>
#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(MathOnDemand, EachFunctionAnswersAsTheMathsLibrary) {
  // Volatile, so the compiler cannot work the answers out itself and skip the calls.
  volatile double two = 2.0, ten = 10.0, seven = 7.5, e = 2.718281828459045;
  EXPECT_DOUBLE_EQ(std::pow(two, ten), 1024.0);
  EXPECT_NEAR(std::log(e), 1.0, 1e-15);
  EXPECT_DOUBLE_EQ(std::fmod(seven, two), 1.5);
  double whole = 0;
  EXPECT_DOUBLE_EQ(std::modf(seven, &whole), 0.5);
  EXPECT_DOUBLE_EQ(whole, 7.0);
  EXPECT_DOUBLE_EQ(std::round(seven), 8.0);
  const int mode = std::fegetround();
  ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
  EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
  std::fesetround(mode);
}

}  // namespace
