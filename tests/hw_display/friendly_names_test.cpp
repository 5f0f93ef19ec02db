/*
 * Runs arrays of character codes through friendly_name_from_codes and FriendlyNames, and UTF-16
 * text through decode_utf16. A name ends at the first code that cannot be a non-zero 16-bit unit;
 * it is trimmed and comes out as UTF-8, and a blank result is no name.
 */
#include "hw_display/friendly_names.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace hw_display {
namespace {

using Codes = std::vector<std::optional<std::int64_t>>;

Codes codes(std::u16string_view text) {
  Codes out;
  for (char16_t unit : text) out.emplace_back(unit);
  return out;
}

TEST(FriendlyNameTest, ReadsCodesUpToTheFirstThatIsNotACharacter) {
  struct Case {
    const char* label;
    Codes codes;
    std::optional<std::string> name;
  };
  // The largest code taken is 65535; 65536 already ends the name. Surrogates do not end it: an
  // unpaired one becomes U+FFFD and the text goes on.
  const Case cases[] = {
      {"nul ends the name", {'D', 'E', 'L', 'L', 0, 'X'}, "DELL"},
      {"negative ends it", {'L', 'G', -1, 'X'}, "LG"},
      {"65536 ends it", {'L', 'G', 65536, 'X'}, "LG"},
      {"a non-integer ends it", {'L', 'G', std::nullopt, 'X'}, "LG"},
      {"65535 is a code unit", {'A', 65535}, "A\uffff"},
      {"trimmed", codes(u"  ASUS PG32UCDP \u3000"), "ASUS PG32UCDP"},
      {"only spaces is no name", codes(u"   "), std::nullopt},
      {"empty is no name", {}, std::nullopt},
      {"nul first is no name", {0, 'A'}, std::nullopt},
      {"a surrogate pair", {0xD83D, 0xDE00}, "\U0001F600"},
      {"a lone surrogate", {0xD83D, 'a', 0xDC00}, "\ufffda\ufffd"},
  };
  for (const auto& c : cases) EXPECT_EQ(friendly_name_from_codes(c.codes), c.name) << c.label;
}

TEST(FriendlyNameTest, NamesAreKeptByDisplayIdAndTheLastRowWins) {
  FriendlyNames names;
  names.add(R"(DISPLAY\DEL40F5\5&1a&0&UID1_0)", codes(u"DELL U2720Q"));
  names.add(R"(DISPLAY\GSM5B7F\5&2b&0&UID2_0)", codes(u"LG"));
  // _0 and _1 are cut as instance suffixes, so this row has the key of the one before and replaces
  // it.
  names.add(R"(DISPLAY\GSM5B7F\5&2b&0&UID2_1)", codes(u"LG ULTRAFINE"));
  names.add(R"(DISPLAY\AUO1\5&3c&0&UID3_0)", codes(u"  "));

  EXPECT_EQ(names.find(R"(DISPLAY\DEL40F5\5&1A&0&UID1)"), "DELL U2720Q");
  EXPECT_EQ(names.find(R"(DISPLAY\GSM5B7F\5&2B&0&UID2)"), "LG ULTRAFINE");
  EXPECT_EQ(names.find(R"(DISPLAY\AUO1\5&3C&0&UID3)"), "");
}

TEST(DecodeUtf16Test, EncodesEveryPlaneAsUtf8) {
  EXPECT_EQ(decode_utf16(u"\\\\.\\DISPLAY1"), "\\\\.\\DISPLAY1");
  EXPECT_EQ(decode_utf16(u"\u00e9\u20ac\U00010348"), "\u00e9\u20ac\U00010348");
  const char16_t reversed_pair[] = {0xDE00, 0xD83D};
  // The length is given because the array has no terminating zero.
  EXPECT_EQ(decode_utf16(std::u16string_view(reversed_pair, 2)), "\ufffd\ufffd");
}

}  // namespace
}  // namespace hw_display
