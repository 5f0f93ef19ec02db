#pragma once
// Talking to a whole running Ambrelle from a test, as `ambrelle ctl` does:
// requests over the single-instance channel, the program's log file, and
// waiting for something to come true. Header-only, since only the tests that
// start the program (and link its app library) use it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/instance_channel.hpp"
#include "config/user_folders.hpp"
#include "testing/eventually.hpp"

namespace ambrelle::testing {

// One request line to the running instance; its answer, or nothing when no
// instance answered.
inline std::optional<nlohmann::json> program_request(std::string_view line) {
  auto folder = instance_folder();
  if (!folder) return std::nullopt;
  std::optional<nlohmann::json> answer;
  auto sent = instance_request(*folder, line, [&](std::string_view text) {
    answer = nlohmann::json::parse(text, nullptr, false);
    return false;
  });
  return sent ? answer : std::nullopt;
}

// One command; null when no instance answered.
inline nlohmann::json program_call(std::string_view command,
                                   const nlohmann::json& args = nlohmann::json::object()) {
  auto answer = program_request(
      nlohmann::json{{"kind", "invoke"}, {"command", command}, {"args", args}}.dump());
  return answer.value_or(nlohmann::json());
}

// Waits until the instance answers get_state with its first display scan done.
inline bool program_scanned(std::chrono::milliseconds limit) {
  return eventually(
      [] {
        auto answer = program_call("get_state");
        return answer.is_object() && answer.value("ok", false) && answer["value"]["scanned"] == true;
      },
      limit);
}

inline std::string read_whole(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program's log file as it stands.
inline std::string program_log() {
  auto folder = log_folder_path();
  return folder ? read_whole(*folder / "ambrelle.log") : std::string();
}

// Removes the log file, so that a test reads only its own run's lines (under
// Windows the folder is the user's own).
inline void forget_program_log() {
  std::error_code ignored;
  if (auto folder = log_folder_path()) std::filesystem::remove(*folder / "ambrelle.log", ignored);
}

inline std::size_t count_of(const std::string& text, std::string_view fragment) {
  std::size_t n = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

}  // namespace ambrelle::testing
