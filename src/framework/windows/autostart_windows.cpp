/*
 * Registers, checks and removes the program's start at login in the current user's registry hive.
 * Three small helpers read, write and delete one value, each opening and closing its own key
 * handle and turning a failed call into an error with the system's message. The public functions
 * combine them with the text and flag rules. No state is kept between calls, so each answer
 * reflects the registry at that moment.
 */
#include "framework/windows/autostart_windows.hpp"

#include <windows.h>

#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "framework/windows/autostart_rules.hpp"

namespace ambrelle::win {
namespace {

std::string reason(LSTATUS status) {
  return std::system_category().message(static_cast<int>(status));
}

// The value's bytes, nothing when it is missing.
Result<std::optional<std::vector<std::uint8_t>>> read_value(const std::wstring& key,
                                                            const std::wstring& name, DWORD& type) {
  // A missing key and a missing value both give an empty optional, so callers see an error only
  // when the registry call really failed.
  HKEY handle = nullptr;
  LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &handle);
  if (opened == ERROR_FILE_NOT_FOUND) return std::optional<std::vector<std::uint8_t>>();
  if (opened != ERROR_SUCCESS) return fail("cannot open the registry key: " + reason(opened));
  std::vector<std::uint8_t> bytes(512);
  for (;;) {
    DWORD size = static_cast<DWORD>(bytes.size());
    LSTATUS read = RegQueryValueExW(handle, name.c_str(), nullptr, &type, bytes.data(), &size);
    if (read == ERROR_MORE_DATA) {
      // On ERROR_MORE_DATA the call has set size to the bytes needed, so a 700-byte value fails at
      // 512 and fits on the next pass. The loop covers a value that grows in between.
      bytes.resize(size);
      continue;
    }
    RegCloseKey(handle);
    if (read == ERROR_FILE_NOT_FOUND) return std::optional<std::vector<std::uint8_t>>();
    if (read != ERROR_SUCCESS) return fail("cannot read the registry value: " + reason(read));
    // Cuts the buffer to the bytes stored; otherwise unused zeros would count as part of the
    // value.
    bytes.resize(size);
    return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
  }
}

Status write_value(const std::wstring& key, const std::wstring& name, DWORD type, const void* data,
                   DWORD size) {
  HKEY handle = nullptr;
  // Opens the key or creates it when missing, so a first write needs no preparation.
  LSTATUS created = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                    nullptr, &handle, nullptr);
  if (created != ERROR_SUCCESS) return fail("cannot open the registry key: " + reason(created));
  LSTATUS written =
      RegSetValueExW(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(handle);
  if (written != ERROR_SUCCESS) return fail("cannot write the registry value: " + reason(written));
  return {};
}

Status delete_value(const std::wstring& key, const std::wstring& name) {
  HKEY handle = nullptr;
  LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &handle);
  if (opened == ERROR_FILE_NOT_FOUND) return {};
  if (opened != ERROR_SUCCESS) return fail("cannot open the registry key: " + reason(opened));
  LSTATUS deleted = RegDeleteValueW(handle, name.c_str());
  RegCloseKey(handle);
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
    return fail("cannot remove the registry value: " + reason(deleted));
  }
  return {};
}

std::wstring as_text(const std::vector<std::uint8_t>& bytes) {
  // The division drops an odd last byte. Stored strings may or may not end in a null, so trailing
  // nulls are stripped below.
  std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

}  // namespace

Result<bool> autostart_registered(const RunEntry& entry, const std::filesystem::path& program) {
  DWORD type = 0;
  auto command = read_value(entry.run_key, entry.name, type);
  if (!command) return fail(command.error());
  if (!*command || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  return run_command_starts(as_text(**command), program.wstring());
}

Result<bool> autostart_approved(const RunEntry& entry) {
  DWORD type = 0;
  auto approved = read_value(entry.approved_key, entry.name, type);
  if (!approved) return fail(approved.error());
  return !*approved || startup_approved_allows(**approved);
}

Status set_autostart(const RunEntry& entry, const std::filesystem::path& program, bool enabled) {
  if (!enabled) {
    // The Run value goes first; if that fails, the approval record stays untouched.
    if (auto removed = delete_value(entry.run_key, entry.name); !removed) return removed;
    return delete_value(entry.approved_key, entry.name);
  }
  const std::wstring command = run_command(program.wstring());
  // The size is in bytes and includes the ending null: 20 characters give 21 * 2 = 42 bytes.
  if (auto written = write_value(entry.run_key, entry.name, REG_SZ, command.c_str(),
                                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
      !written) {
    return written;
  }
  DWORD type = 0;
  auto approved = read_value(entry.approved_key, entry.name, type);
  if (!approved) return fail(approved.error());
  // Only a value that blocks the entry is replaced; a missing or allowing one stays as it is. An
  // error from here on leaves the Run value already written.
  if (*approved && !startup_approved_allows(**approved)) {
    const auto value = startup_approved_enabled();
    return write_value(entry.approved_key, entry.name, REG_BINARY, value.data(),
                       static_cast<DWORD>(value.size()));
  }
  return {};
}

}  // namespace ambrelle::win
