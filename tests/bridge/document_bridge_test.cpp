/*
 * Checks both directions of the JSON traffic between a document and the program. Incoming frames
 * go through read_document_frame, which gives a window operation, a command call or nothing;
 * document_invocation turns a call into an Invocation whose answers go out through a send
 * callback. The reply and event builders are tested on their exact text where it is fixed and on
 * the parsed JSON where only the meaning counts.
 */
#include "bridge/document_bridge.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ambrelle {
namespace {

using nlohmann::json;

TEST(DocumentBridge, FramesFromADocument) {
  // At most one of op and command is set; a row with neither expects the frame to be ignored,
  // which is the monostate alternative.
  struct Case {
    const char* frame;
    std::optional<WindowOp> op;
    std::optional<std::string> command;  // with args below
    std::string id, args;
  };
  // An id must be a number and is kept as its JSON text, so 7.5 stays "7.5" while the string "8"
  // voids the call. Arguments are more forgiving: missing ones, or an array such as [1], become an
  // empty object.
  const Case cases[] = {
      {R"({"kind":"window","op":"minimize"})", WindowOp::Minimize, {}, "", ""},
      {R"({"kind":"window","op":"toggleMaximize"})", WindowOp::ToggleMaximize, {}, "", ""},
      {R"({"kind":"window","op":"close"})", WindowOp::Close, {}, "", ""},
      {R"({"kind":"window","op":"explode"})", {}, {}, "", ""},
      {R"({"kind":"window","op":3})", {}, {}, "", ""},
      {R"({"kind":"invoke","id":7,"command":"set_level","args":{"percent":40}})", {}, "set_level",
       "7", R"({"percent":40})"},
      {R"({"kind":"invoke","id":7.5,"command":"get_state"})", {}, "get_state", "7.5", "{}"},
      {R"({"kind":"invoke","id":8,"command":"get_state","args":[1]})", {}, "get_state", "8", "{}"},
      {R"({"kind":"invoke","id":"8","command":"get_state"})", {}, {}, "", ""},
      {R"({"kind":"invoke","id":8})", {}, {}, "", ""},
      {R"({"kind":"tray"})", {}, {}, "", ""},
      {R"({"op":"close"})", {}, {}, "", ""},
      {R"([1,2])", {}, {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const DocumentRequest request = read_document_frame(json::parse(c.frame));
    if (c.op) {
      ASSERT_TRUE(std::holds_alternative<WindowOp>(request));
      EXPECT_EQ(std::get<WindowOp>(request), *c.op);
    } else if (c.command) {
      ASSERT_TRUE(std::holds_alternative<DocumentCall>(request));
      const auto& call = std::get<DocumentCall>(request);
      EXPECT_EQ(call.command, *c.command);
      EXPECT_EQ(call.id_json, c.id);
      EXPECT_EQ(call.args_json, c.args);
    } else {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(request));
    }
  }
}

TEST(DocumentBridge, ACallIsAnsweredOnceWithItsId) {
  std::vector<std::string> sent;
  Invocation call = document_invocation(DocumentCall{"7", "get_state", "{}"}, "panel",
                                        [&](std::string frame) { sent.push_back(std::move(frame)); });
  EXPECT_EQ(call.window, "panel");
  EXPECT_EQ(call.command, "get_state");
  EXPECT_EQ(call.args, "{}");
  Invocation copy = call;  // the commands may hold both ways back
  copy.resolve(R"({"a":[1,2]})");
  // The answer went out through the copy, yet the original is now spent too: copies share whether
  // the call was answered. Only the first answer is sent.
  call.reject("too late");
  copy.resolve("{}");
  EXPECT_EQ(sent, std::vector<std::string>{R"({"kind":"reply","id":7,"ok":true,"value":{"a":[1,2]}})"});
}

TEST(DocumentBridge, RepliesCarryTheCallsIdAndTheAnswerAsItIs) {
  // The answer is already JSON text and goes into the frame as it is, without being quoted again.
  EXPECT_EQ(reply_value("7", R"({"a":[1,2]})"),
            R"({"kind":"reply","id":7,"ok":true,"value":{"a":[1,2]}})");
  // An empty answer becomes null, which keeps the frame valid JSON.
  EXPECT_EQ(reply_value("7.5", ""), R"({"kind":"reply","id":7.5,"ok":true,"value":null})");
  // Broken JSON would spoil the whole frame, so the call gets an error reply instead, still under
  // its id.
  EXPECT_EQ(json::parse(reply_value("8", "{unfinished")),
            json::parse(R"({"kind":"reply","id":8,"ok":false,"error":"the answer was not JSON"})"));
  EXPECT_EQ(json::parse(reply_error("9", "bad \"quote\"\n")),
            json::parse(R"({"kind":"reply","id":9,"ok":false,"error":"bad \"quote\"\n"})"));
  // Text that is not UTF-8 is replaced, never thrown over.
  EXPECT_TRUE(json::accept(reply_error("1", "\xff")));
}

TEST(DocumentBridge, Events) {
  // The payload is JSON text as well: a string has to arrive with its quotes, and an empty payload
  // becomes null.
  EXPECT_EQ(event_message("lumo://settings-section", "\"location\""),
            R"({"kind":"event","event":"lumo://settings-section","payload":"location"})");
  EXPECT_EQ(event_message("lumo://state", ""),
            R"({"kind":"event","event":"lumo://state","payload":null})");
}

}  // namespace
}  // namespace ambrelle
