// The hand-over on Windows: the verified installer is started in its quiet
// mode ("/S"), which closes this program's other processes, replaces the
// files and starts the new version; this process ends at once so that it
// holds no file the installer replaces.

#include <windows.h>

#include <string>
#include <system_error>

#include "support/text.hpp"
#include "updates/update_service.hpp"

namespace ambrelle {

Status installs_updates() { return {}; }

Status launch_installer(const std::filesystem::path& installer) {
  std::wstring command = L"\"" + installer.wstring() + L"\" /S";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(installer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    const DWORD code = GetLastError();
    return fail("cannot start the installer " + path_text(installer) + ": " +
                std::system_category().message(static_cast<int>(code)));
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ExitProcess(0);
}

}  // namespace ambrelle
