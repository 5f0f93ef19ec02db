// `ambrelle ctl`: one command to the running instance, or its state events.

#include <cstdio>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/instance_channel.hpp"
#include "app/instance_protocol.hpp"
#include "support/text.hpp"

namespace ambrelle {
namespace {

using json = nlohmann::ordered_json;

constexpr int kAnswered = 0;
constexpr int kFailed = 1;
// Also returned when the channel's folder cannot be determined, before any connection is tried.
constexpr int kNotRunning = 2;
constexpr int kNoAnswer = 3;

// The request line for `ambrelle ctl COMMAND [JSON-ARGS]`, or why the
// arguments cannot make one.
Result<std::string> invoke_request(const std::string& command, const std::string* args_text) {
  // dump() below throws on a string that is not UTF-8, so the name is checked first. The arguments
  // need no such check because the parser rejects invalid UTF-8 itself.
  if (!is_valid_utf8(command)) return fail("the command name is not UTF-8");
  json call = {{"kind", "invoke"}, {"command", command}};
  if (args_text != nullptr) {
    // Checked on the text, before parse() and dump() handle the nested value.
    if (!json_depth_within(*args_text)) {
      return fail(fmt::format("the arguments nest deeper than {} levels", kMaxJsonDepth));
    }
    // With exceptions off, a syntax error yields a discarded value instead of a throw.
    call["args"] = json::parse(*args_text, nullptr, /*allow_exceptions=*/false);
    if (call["args"].is_discarded()) {
      return fail(fmt::format("the arguments are not JSON: {}", escape_controls(*args_text)));
    }
  }
  // dump() without an indent writes no line breaks and escapes those inside strings, so the
  // request stays on the one line that the channel expects.
  return call.dump();
}

// A line that nests too deep gives null and one that is not JSON gives a discarded value. Neither
// is an object, so is_object() is the only validity test the callers need.
json parse_answer(std::string_view line) {
  return json_depth_within(line) ? json::parse(line, nullptr, /*allow_exceptions=*/false) : json();
}

}  // namespace

int run_ctl_command(const std::vector<std::string>& args) {
  // args: ambrelle ctl COMMAND [JSON-ARGS] | ambrelle ctl --events
  if (args.size() < 3 || args.size() > 4) {
    std::fputs("usage: ambrelle ctl COMMAND [JSON-ARGS]\n"
               "       ambrelle ctl --events\n"
               "Sends one command to the running Ambrelle and prints its JSON answer,\n"
               "or prints every state change as one line of JSON until interrupted.\n",
               stderr);
    return kFailed;
  }
  const bool events = args[2] == "--events";
  if (events && args.size() == 4) {
    fmt::print(stderr, "ambrelle ctl: --events takes no arguments\n");
    return kFailed;
  }
  std::string request = R"({"kind":"events"})";
  if (!events) {
    auto made = invoke_request(args[2], args.size() == 4 ? &args[3] : nullptr);
    if (!made) {
      fmt::print(stderr, "ambrelle ctl: {}\n", made.error());
      return kFailed;
    }
    request = std::move(*made);
  }
  auto folder = instance_folder();
  if (!folder) {
    fmt::print(stderr, "ambrelle ctl: {}\n", folder.error());
    return kNotRunning;
  }

  // Changed only by a failed command's answer, and returned only if the exchange itself succeeded;
  // a channel error below takes precedence.
  int status = kAnswered;
  bool first = true;
  // Called for each line received; returning true asks for the next one, false ends the exchange.
  auto sent = instance_request(*folder, request, [&](std::string_view line) {
    auto answer = parse_answer(line);
    if (events) {
      if (first) {
        first = false;
        return true;  // the acknowledgement
      }
      if (answer.is_object() && answer.contains("payload")) {
        // Invalid UTF-8 is replaced rather than thrown on, so one bad string does not end the
        // stream.
        fmt::print("{}\n", answer["payload"].dump(-1, ' ', false, json::error_handler_t::replace));
        // Output to a pipe is buffered in blocks; without the flush a reader would get events late
        // and in batches.
        std::fflush(stdout);
      }
      return true;
    }
    // contains() comes before the lookup because operator[] on a non-const object would insert a
    // missing key. Only the boolean true counts: {"ok":1} is a failure.
    const bool ok = answer.is_object() && answer.contains("ok") && answer["ok"] == true;
    if (ok) {
      // {"ok":true,"value":{"a":1}} prints {"a":1}, and {"ok":true} prints null.
      fmt::print("{}\n", answer.contains("value")
                             ? answer["value"].dump(-1, ' ', false, json::error_handler_t::replace)
                             : "null");
    } else {
      // An answer that cannot be read, or has no error text, prints "no answer" and exits with 1,
      // not with the 3 used when the channel itself gave none.
      const json* error = answer.is_object() && answer.contains("error") ? &answer["error"] : nullptr;
      fmt::print(stderr, "{}\n", error != nullptr && error->is_string() ? error->get<std::string>() : "no answer");
      status = kFailed;
    }
    return false;
  });
  if (!sent) {
    if (sent.error().kind == RequestError::Kind::NotRunning) {
      fmt::print(stderr, "ambrelle ctl: Ambrelle is not running ({})\n", sent.error().text);
      return kNotRunning;
    }
    fmt::print(stderr, "ambrelle ctl: Ambrelle is running but {}\n", sent.error().text);
    return kNoAnswer;
  }
  return status;
}

}  // namespace ambrelle
