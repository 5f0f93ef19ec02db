#include "hw_display/hardware_key.hpp"

#include <gtest/gtest.h>

namespace hw_display {
namespace {

TEST(HardwareKeyTest, NormalisesPathsAndInstanceNames) {
  struct Case {
    const char* text;
    const char* key;
  };
  const Case cases[] = {
      // The device interface path and the WMI instance name of one monitor meet.
      {R"(\\?\DISPLAY#ABC1234#4&1a2b3c4d&0&UID512#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7})",
       R"(DISPLAY\ABC1234\4&1A2B3C4D&0&UID512)"},
      {R"(DISPLAY\ABC1234\4&1a2b3c4d&0&UID512_0)", R"(DISPLAY\ABC1234\4&1A2B3C4D&0&UID512)"},
      // Only an all-digit tail after the last underscore is an instance suffix.
      {"panel_", "PANEL_"},
      {"panel_0a", "PANEL_0A"},
      {"panel_12", "PANEL"},
      {"a_1_b", "A_1_B"},
      {"a_b_7", "A_B"},
      // The GUID goes first, so a suffix in front of it is still seen.
      {"x_3#{guid}", "X"},
      // Nothing identified.
      {"#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}", ""},
      {R"(\\?\#{guid})", ""},
      {"", ""},
      {"   ", ""},
      // White space in the Unicode sense; letters outside ASCII keep their case.
      {"\t DISPLAY#abc_12 \n", R"(DISPLAY\ABC)"},
      {"\u00a0display\\\u00e4bc_3\u2003", "DISPLAY\\\u00e4BC"},
      // The prefix only counts at the start.
      {R"(x\\?\y)", R"(X\\?\Y)"},
  };
  for (const auto& c : cases) EXPECT_EQ(hardware_key(c.text), c.key) << c.text;
}

}  // namespace
}  // namespace hw_display
