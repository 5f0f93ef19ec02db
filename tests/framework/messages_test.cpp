/*
 * Checks that icon pixels travel as padded base64 in a JSON message: four bytes end in two equals
 * signs, two in one, three in none.
 */
#include "framework/web/messages.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ambrelle::web {
namespace {

using nlohmann::json;

TEST(DesktopMessages, Icon) {
  const json icon = json::parse(icon_message(Image{1, 1, {0xE8, 0x96, 0x1F, 0xFF}}, 3));
  EXPECT_EQ(icon["rgba"], "6JYf/w==");
  EXPECT_EQ(icon["version"], 3);
  EXPECT_EQ(base64({}), "");
  EXPECT_EQ(base64({'M', 'a'}), "TWE=");
  EXPECT_EQ(base64({'M', 'a', 'n'}), "TWFu");
}

}  // namespace
}  // namespace ambrelle::web
