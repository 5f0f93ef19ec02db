#pragma once
// Decoding a command's JSON arguments. Anything that does not decode stops the
// command before it runs, with a text naming the key and the command.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "hw_display/display.hpp"

namespace ambrelle {

// Thrown by Args; the dispatcher turns it into the command's failure text.
struct ArgsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How long a colour pause lasts.
struct PauseFor {
  enum class Kind { Minutes, UntilSunrise, Indefinitely };
  Kind kind = Kind::Indefinitely;
  std::uint64_t minutes = 0;
};

class Args {
 public:
  // Fails when `args` is not an object (null counts as no arguments).
  Args(std::string_view command, const nlohmann::json& args);

  std::string string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  // A string that some display could have as its id (plausible_display_id).
  hw_display::DisplayId display_id(std::string_view key) const;
  std::optional<hw_display::DisplayId> optional_display_id(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  double number(std::string_view key) const;
  std::uint64_t unsigned_integer(std::string_view key, std::uint64_t max) const;
  // An integer from -limit to limit.
  std::int64_t signed_integer(std::string_view key, std::int64_t limit) const;
  hw_display::Metric metric(std::string_view key) const;
  std::optional<Driver> optional_driver(std::string_view key) const;
  Theme theme(std::string_view key) const;
  LanguageChoice language(std::string_view key) const;
  PauseFor pause(std::string_view key) const;
  Settings settings(std::string_view key) const;

 private:
  const nlohmann::json& required(std::string_view key) const;
  const nlohmann::json* present(std::string_view key) const;  // null when absent or null
  [[noreturn]] void invalid(std::string_view key, std::string_view why) const;

  std::string command_;
  const nlohmann::json& args_;
};

}  // namespace ambrelle
