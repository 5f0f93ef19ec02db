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
namespace {

// What follows the program's own name on its command line, exactly as it
// was given (quotes included), by the rule the C runtime parses argv[0]
// with: a quoted name ends at the next quote, an unquoted one at a blank.
std::wstring arguments_of(std::wstring_view command_line) {
  std::size_t at = 0;
  if (!command_line.empty() && command_line[0] == L'"') {
    at = command_line.find(L'"', 1);
    at = at == std::wstring_view::npos ? command_line.size() : at + 1;
  } else {
    at = command_line.find_first_of(L" \t");
    if (at == std::wstring_view::npos) at = command_line.size();
  }
  while (at < command_line.size() && (command_line[at] == L' ' || command_line[at] == L'\t')) ++at;
  return std::wstring(command_line.substr(at));
}

}  // namespace

Status installs_updates() { return {}; }

Status launch_installer(const std::filesystem::path& installer) {
  // The installer inherits the variable, and only its quiet mode reads it.
  SetEnvironmentVariableW(L"AMBRELLE_RESTART_ARGS", arguments_of(GetCommandLineW()).c_str());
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
