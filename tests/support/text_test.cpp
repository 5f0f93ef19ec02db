#include "support/text.hpp"

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

TEST(Utf8Test, AcceptsWellFormedAndRejectsMalformed) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", true},  // zażółć
      {"\xF0\x9F\x8C\x85", true},                    // 🌅
      {"\xC3", false},                                // truncated
      {"\x80", false},                                // lone continuation
      {"\xC0\xAF", false},                            // overlong
      {"\xED\xA0\x80", false},                        // surrogate
      {"\xF4\x90\x80\x80", false},                    // above U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(TrimTest, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  Desk  ", "Desk"},
      {"\t\n", ""},
      {"\xC2\xA0Left\xE3\x80\x80", "Left"},  // no-break space, ideographic space
      {"Two words", "Two words"},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // zero-width space is not white space
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ambrelle
