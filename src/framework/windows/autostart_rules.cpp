/*
 * Builds and parses the command line stored for start at login, and interprets the flag bytes that
 * can switch it off. run_command_starts compares only the program, so other arguments do not
 * matter.
 */
#include "framework/windows/autostart_rules.hpp"

#include <cwctype>

namespace ambrelle::win {

std::wstring run_command(std::wstring_view program) {
  return L"\"" + std::wstring(program) + L"\" --autostart";
}

std::wstring run_command_program(std::wstring_view command) {
  while (!command.empty() && command.front() == L' ') command.remove_prefix(1);
  if (command.starts_with(L'"')) {
    command.remove_prefix(1);
    // Without a closing quote, find gives npos and substr keeps the whole rest.
    return std::wstring(command.substr(0, command.find(L'"')));
  }
  return std::wstring(command.substr(0, command.find(L' ')));
}

bool run_command_starts(std::wstring_view command, std::wstring_view program) {
  const std::wstring started = run_command_program(command);
  if (started.size() != program.size() || started.empty()) return false;
  for (std::size_t i = 0; i < started.size(); ++i) {
    if (std::towlower(started[i]) != std::towlower(program[i])) return false;
  }
  return true;
}

bool startup_approved_allows(std::span<const std::uint8_t> value) {
  // 0x06 & 0x01 is 0, so the entry may run; 0x03 & 0x01 is 1, so it may not.
  return value.empty() || (value[0] & 0x01) == 0;
}

std::vector<std::uint8_t> startup_approved_enabled() {
  std::vector<std::uint8_t> value(12, 0);
  value[0] = 0x02;
  return value;
}

}  // namespace ambrelle::win
