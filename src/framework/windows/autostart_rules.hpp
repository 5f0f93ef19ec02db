#pragma once
// The rules of start at login through the current user's Run key, apart
// from the registry calls so they are tested on their own.
//
// Run value:             "<program>" --autostart
// StartupApproved value: Explorer's record of the user's choice in Task
//                        Manager's Startup list, 12 bytes: a flag byte, three
//                        zero bytes, the time of the change. Windows writes
//                        0x02 (or 0x06) for "enabled" and 0x03 (or 0x07) for
//                        "disabled"; the low bit is the "disabled" flag.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ambrelle::win {

std::wstring run_command(std::wstring_view program);

// The program a Run value starts: its first argument, unquoted.
std::wstring run_command_program(std::wstring_view command);

// Whether a Run value starts `program` (paths compared without regard to case,
// as the file system does).
bool run_command_starts(std::wstring_view command, std::wstring_view program);

// A missing or empty StartupApproved value lets the entry run.
bool startup_approved_allows(std::span<const std::uint8_t> value);

// The value that marks an entry enabled again: flag 0x02, the rest zero.
std::vector<std::uint8_t> startup_approved_enabled();

}  // namespace ambrelle::win
