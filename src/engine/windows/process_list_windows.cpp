// The running processes from a Tool Help snapshot.

#include <windows.h>
#include <tlhelp32.h>

#include <system_error>

#include "engine/rivals.hpp"

namespace ambrelle {
namespace {

// UTF-16 to UTF-8, invalid sequences replaced.
std::string narrow(const wchar_t* text) {
  int wide_length = static_cast<int>(wcsnlen(text, MAX_PATH));
  int n = WideCharToMultiByte(CP_UTF8, 0, text, wide_length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, wide_length, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

}  // namespace

Result<std::vector<std::string>> running_process_names() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return fail(std::system_category().message(static_cast<int>(GetLastError())));
  }
  std::vector<std::string> names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    names.push_back(narrow(entry.szExeFile));
  }
  CloseHandle(snapshot);
  return names;
}

}  // namespace ambrelle
