// The hand-over on Windows: the verified installer is started in its quiet
// mode ("/S") with this run's arguments in AMBRELLE_RESTART_ARGS; it asks
// the running program to quit, waits for it, replaces the files and starts
// the new version with those arguments (installer/ambrelle.nsi).

#include <windows.h>

#include <string>
#include <system_error>

#include "support/text.hpp"
#include "updates/update_service.hpp"

namespace ambrelle {

Status installs_updates() { return {}; }

Status launch_installer(const std::filesystem::path& installer) {
  // The installer inherits the variable, and only its quiet mode reads it.
  const std::wstring arguments(command_line_arguments(GetCommandLineW()));
  SetEnvironmentVariableW(L"AMBRELLE_RESTART_ARGS", arguments.c_str());
  std::wstring command = L"\"" + installer.wstring() + L"\" /S";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(installer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
  const DWORD code = GetLastError();
  SetEnvironmentVariableW(L"AMBRELLE_RESTART_ARGS", nullptr);
  if (!started) {
    return fail("cannot start the installer " + path_text(installer) + ": " +
                std::system_category().message(static_cast<int>(code)));
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace ambrelle
