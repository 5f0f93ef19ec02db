/*
 * Pins down how version strings are parsed, ordered and rejected. Valid strings go through a
 * helper that parses them and reports a failure, so the comparisons work on parsed values, while
 * the rejection test calls the parser directly to check its error text.
 */
#include "updates/version.hpp"

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

Version v(const char* text) {
  auto version = parse_version(text);
  EXPECT_TRUE(version) << text;
  // EXPECT_TRUE doesn't return, and ASSERT_TRUE can't be used in a non-void function, so a failed
  // parse yields a default Version instead of dereferencing an empty result.
  return version ? *version : Version{};
}

TEST(VersionTest, OrdersAsSemverDoes) {
  // Each is below the next (the precedence example of semver 2.0, and more).
  const char* ascending[] = {"0.9.9",
                             "1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "1.0.1",
                             "1.2.0",
                             "1.10.0",
                             "2.0.0-rc.1",
                             "2.0.0",
                             "18446744073709551615.0.0"};
  // Only neighbours are compared, so a new entry must go in its sorted place; beta.2 before
  // beta.11 catches identifiers compared as text.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i])) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(VersionTest, BuildMetadataAndTagPrefixDoNotCount) {
  EXPECT_EQ(v("1.2.3+build.5"), v("1.2.3"));
  EXPECT_EQ(v("1.2.3-rc.1+exp.sha.5114f85"), v("1.2.3-rc.1"));
  EXPECT_EQ(v("v1.2.3"), v("1.2.3"));
}

TEST(VersionTest, RejectsWhatIsNotASemanticVersion) {
  // 18446744073709551616 is 2^64, one more than the largest major number accepted above.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                           "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "1.2.x",
                           "-1.2.3", "18446744073709551616.0.0", "V1.2.3", "1.2.3/../x"}) {
    auto version = parse_version(text);
    ASSERT_FALSE(version) << '"' << text << '"';
    EXPECT_EQ(version.error(), "`" + std::string(text) + "` is not a semantic version");
  }
}

}  // namespace
}  // namespace ambrelle
