#include "framework/web/messages.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ambrelle::web {
namespace {

using nlohmann::json;

TEST(BridgeMessages, RepliesCarryTheCallsIdAndTheAnswerAsItIs) {
  EXPECT_EQ(reply_value("7", R"({"a":[1,2]})"),
            R"({"kind":"reply","id":7,"ok":true,"value":{"a":[1,2]}})");
  EXPECT_EQ(reply_value("7.5", ""), R"({"kind":"reply","id":7.5,"ok":true,"value":null})");
  EXPECT_EQ(json::parse(reply_value("8", "{unfinished")),
            json::parse(R"({"kind":"reply","id":8,"ok":false,"error":"the answer was not JSON"})"));
  EXPECT_EQ(json::parse(reply_error("9", "bad \"quote\"\n")),
            json::parse(R"({"kind":"reply","id":9,"ok":false,"error":"bad \"quote\"\n"})"));
  // Text that is not UTF-8 is replaced, never thrown over.
  EXPECT_TRUE(json::accept(reply_error("1", "\xff")));
}

TEST(BridgeMessages, EventsAndIcon) {
  EXPECT_EQ(event_message("lumo://settings-section", "\"location\""),
            R"({"kind":"event","event":"lumo://settings-section","payload":"location"})");
  EXPECT_EQ(event_message("lumo://state", ""),
            R"({"kind":"event","event":"lumo://state","payload":null})");
  const json icon = json::parse(icon_message(Image{1, 1, {0xE8, 0x96, 0x1F, 0xFF}}, 3));
  EXPECT_EQ(icon["rgba"], "6JYf/w==");
  EXPECT_EQ(icon["version"], 3);
  EXPECT_EQ(base64({}), "");
  EXPECT_EQ(base64({'M', 'a'}), "TWE=");
  EXPECT_EQ(base64({'M', 'a', 'n'}), "TWFu");
}

}  // namespace
}  // namespace ambrelle::web
