// `ambrelle ctl`: one command to the running instance, or its state events.

#include <cstdio>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/instance_channel.hpp"
#include "app/instance_protocol.hpp"

namespace ambrelle {

int run_ctl_command(const std::vector<std::string>& args) {
  // args: ambrelle ctl COMMAND [JSON-ARGS] | ambrelle ctl --events
  if (args.size() < 3 || args.size() > 4) {
    std::fputs("usage: ambrelle ctl COMMAND [JSON-ARGS]\n"
               "       ambrelle ctl --events\n"
               "Sends one command to the running Ambrelle and prints its JSON answer,\n"
               "or prints every state change as one line of JSON until interrupted.\n",
               stderr);
    return 2;
  }
  auto folder = instance_folder();
  if (!folder) {
    fmt::print(stderr, "ambrelle ctl: {}\n", folder.error());
    return 2;
  }

  std::string request;
  const bool events = args[2] == "--events";
  if (events) {
    request = R"({"kind":"events"})";
  } else {
    nlohmann::ordered_json call = {{"kind", "invoke"}, {"command", args[2]}};
    if (args.size() == 4) {
      call["args"] = nlohmann::ordered_json::parse(args[3], nullptr, /*allow_exceptions=*/false);
      if (call["args"].is_discarded()) {
        fmt::print(stderr, "ambrelle ctl: the arguments are not JSON: {}\n", args[3]);
        return 1;
      }
    }
    request = call.dump();
  }

  int status = 0;
  bool first = true;
  auto sent = instance_request(*folder, request, [&](std::string_view line) {
    auto answer = nlohmann::ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (events) {
      if (first) {
        first = false;
        return true;  // the acknowledgement
      }
      if (answer.is_object() && answer.contains("payload")) {
        fmt::print("{}\n", answer["payload"].dump());
        std::fflush(stdout);
      }
      return true;
    }
    if (answer.is_object() && answer.value("ok", false)) {
      fmt::print("{}\n", answer.contains("value") ? answer["value"].dump() : "null");
    } else {
      std::string error = answer.is_object() ? answer.value("error", std::string("no answer")) : "no answer";
      fmt::print(stderr, "{}\n", error);
      status = 1;
    }
    return false;
  });
  if (!sent) {
    fmt::print(stderr, "ambrelle ctl: Ambrelle is not running ({})\n", sent.error());
    return 2;
  }
  return status;
}

}  // namespace ambrelle
