/*
 * Checks the text helpers against tables of inputs and expected results: UTF-8 validation,
 * trimming, escaping, command-line splitting and the JSON depth limit. The tests share no state
 * and can run in any order; in most of them a failing row prints its input.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

TEST(Utf8Test, AcceptsWellFormedAndRejectsMalformed) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The malformed rows break one rule each: C0 AF spells "/" in two bytes, ED A0 80 would be
  // U+D800, and F4 90 80 80 would be U+110000, one past the last code point.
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

TEST(EscapeControlsTest, NoControlCharacterSurvives) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain \\DISPLAY1 za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", "plain \\DISPLAY1 za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
      {"next\xC2\x85line \xE2\x80\xA8 \xE2\x80\xA9", "next\\u0085line \\u2028 \\u2029"},
      {"\xC2\xA0 \xE2\x80\x8B \xC2", "\xC2\xA0 \xE2\x80\x8B \xC2"},  // not controls; a cut-off byte stays
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

TEST(EscapeHtmlTest, MarkupCharactersBecomeEntities) {
  // Each character is replaced once: an ampersand brought in by an entity, as in &lt;, is not
  // escaped again.
  EXPECT_EQ(escape_html(R"(A & B <i>"x"</i> ż)"), "A &amp; B &lt;i&gt;&quot;x&quot;&lt;/i&gt; ż");
  EXPECT_EQ(escape_html("plain"), "plain");
}

TEST(CommandLineTest, ArgumentsFollowTheProgramsNameAsGiven) {
  struct Case {
    std::wstring_view line, arguments;
  };
  // A quoted program name ends at its closing quote, an unquoted one at the first space. Spaces
  // before the arguments are dropped, while quotes within them stay.
  const Case cases[] = {
      {L"\"C:\\Program Files\\Ambrelle\\ambrelle.exe\" --autostart", L"--autostart"},
      {L"ambrelle.exe  --settings \"a b\"", L"--settings \"a b\""},
      {L"\"C:\\x y\\ambrelle.exe\"", L""},
      {L"ambrelle.exe", L""},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_TRUE(command_line_arguments(c.line) == c.arguments);
}

TEST(JsonDepthTest, CountsOnlyRealNesting) {
  const std::string deep_arrays(100000, '[');
  std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  struct Case {
    std::string text;
    bool within;
  };
  // The limit is inclusive: kMaxJsonDepth levels pass and one more fails. The 100000 open brackets
  // are never closed, so the answer cannot depend on the text being complete JSON.
  const Case cases[] = {
      {R"({"a": [1, {"b": 2}]})", true},
      {at_limit, true},
      {"[" + at_limit + "]", false},
      {deep_arrays, false},
      {R"({"a": "[[[[{{{{"})", true},                // brackets in strings do not count
      {R"(["\"[[[[", "\\", [[]]])", true},           // nor after escaped quotes
      {R"({"k": {"k": {"k": {}}}})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth_within(c.text), c.within) << c.text.substr(0, 40);
  // Depth is the deepest point, not the number of brackets: [[[1]]] reaches 3, while [[1],[2]]
  // opens three arrays but never goes past 2.
  EXPECT_FALSE(json_depth_within(R"([[[1]]])", 2));
  EXPECT_TRUE(json_depth_within(R"([[1],[2]])", 2));
}

}  // namespace
}  // namespace ambrelle
