/*
 * Checks that version_banner adds a UTC build time only for a ten-digit count of seconds, so
 * 1765613433 becomes 2025-12-13T08:10:33Z, while nine digits, eleven digits or a letter among them
 * leave just the version and the hash.
 */
#include <gtest/gtest.h>

#include "app/build_info.hpp"

namespace ambrelle {
namespace {

TEST(VersionBannerTest, BuildTimeOnlyWhenItIsTenNonZeroDigits) {
  struct Case {
    std::string_view build_time, banner;
  };
  const Case cases[] = {
      {"1765613433", "1.0.0 (abc123, built 2025-12-13T08:10:33Z)"},
      {"0000000000", "1.0.0 (abc123)"},
      {"123456789", "1.0.0 (abc123)"},
      {"12345678901", "1.0.0 (abc123)"},
      {"17656134x3", "1.0.0 (abc123)"},
      {"", "1.0.0 (abc123)"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_banner("1.0.0", "abc123", c.build_time), c.banner);
}

}  // namespace
}  // namespace ambrelle
