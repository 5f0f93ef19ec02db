/*
 * Checks that a result holds either a value or an error, using a small function that can fail, and
 * that a status without a value works alike.
 */
#include "support/result.hpp"

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return fail("odd");
  return n / 2;
}

TEST(ResultTest, CarriesValueOrError) {
  auto good = half(4);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 2);
  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "odd");
  EXPECT_EQ(bad.value_or(-1), -1);

  // Value and error of the same type stay apart.
  Result<std::string, std::string> text = fail(std::string("why"));
  EXPECT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "why");

  // A default-constructed Status means success; only fail() makes it an error.
  Status done;
  EXPECT_TRUE(done.ok());
  Status failed = fail("no");
  EXPECT_EQ(failed.error(), "no");
}

}  // namespace
}  // namespace ambrelle
