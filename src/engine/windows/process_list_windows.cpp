// The running processes from a Tool Help snapshot.

#include <windows.h>
#include <tlhelp32.h>

#include <system_error>

#include "engine/rivals.hpp"
#include "support/windows/wide_text.hpp"

namespace ambrelle {
namespace {


}  // namespace

// Takes a snapshot and walks it entry by entry, so repeated names stay repeated. Only a failed
// snapshot is an error.
Result<std::vector<std::string>> running_process_names() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return fail(std::system_category().message(static_cast<int>(GetLastError())));
  }
  std::vector<std::string> names;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize holds the structure's size beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // The length is bounded by MAX_PATH.
    names.push_back(win::narrow(std::wstring_view(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH))));
  }
  CloseHandle(snapshot);
  return names;
}

}  // namespace ambrelle
