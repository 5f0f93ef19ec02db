#pragma once
// Start at login on Windows: a value in the current user's Run key that
// starts the program with "--autostart", honouring the user's choice in
// Task Manager (the Explorer StartupApproved value of the same name).

#include <filesystem>
#include <string>

#include "support/result.hpp"

namespace ambrelle::win {

// Where the entry lives, under HKEY_CURRENT_USER; tests use keys of their own.
struct RunEntry {
  std::wstring run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  std::wstring approved_key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  std::wstring name = L"Ambrelle";
};

// Registered: the Run value starts `program`. An entry the user disabled in
// Task Manager still counts as registered, so the reconciliation at start
// leaves the user's choice alone instead of enabling it again.
Result<bool> autostart_registered(const RunEntry& entry, const std::filesystem::path& program);

// Whether Task Manager lets the entry run (no StartupApproved value: it does).
Result<bool> autostart_approved(const RunEntry& entry);

// On: writes the Run value and, when Task Manager holds it disabled, marks it
// enabled again (turning start at login on in Ambrelle is the user's newer
// choice). Off: removes both values; values already missing are not an error.
Status set_autostart(const RunEntry& entry, const std::filesystem::path& program, bool enabled);

}  // namespace ambrelle::win
