// Whatever a program of the user's sends down the single-instance channel:
// reading the request never crashes, and every answer is one line of JSON.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/instance_protocol.hpp"

using namespace ambrelle;

namespace {

void check_line(std::string_view line) {
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
  if (!nlohmann::json::accept(line.substr(0, line.size() - 1))) std::abort();
}

// Commands echo their name and arguments back, in the value or the error.
struct Echo final : InstanceRequests {
  void show() override {}
  void invoke(std::string command, std::string args, std::function<void(bool, std::string)> answer) override {
    if (command.size() % 2 == 0) {
      answer(true, args);
    } else {
      answer(false, command);
    }
  }
} echo;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  check_line(answer_request(line, echo).line);
  check_line(event_line(line, json_string(line)));
  return 0;
}
