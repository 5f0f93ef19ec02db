// ambrelle.com, the console companion of ambrelle.exe. The program itself is
// built for the GUI subsystem (no console window at login), so cmd.exe does
// not wait for it and %ERRORLEVEL% never sees its exit code. cmd.exe and
// PowerShell pick a .com before an .exe of the same name, so `ambrelle ctl
// ...` typed in a terminal runs this console program, which runs
// ambrelle.exe beside it with the same arguments on the same console, waits
// for it and ends with its exit code. A plain start (no command) is handed
// to ambrelle.exe without waiting: the tray program runs on after the
// terminal's command is done.

#include <windows.h>

#include <string>
#include <string_view>

#include "support/text.hpp"

namespace {

// Whether the first argument asks for something the terminal waits for.
bool talks_to_the_terminal(std::wstring_view arguments) {
  const std::wstring_view first = arguments.substr(0, arguments.find_first_of(L" \t"));
  for (std::wstring_view word : {L"ctl", L"claim", L"--help", L"-h", L"--version"}) {
    if (first == word) return true;
  }
  return false;
}

void say(const wchar_t* text) {
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::wstring_view(text).size()),
                &written, nullptr);
}

}  // namespace

int wmain() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (length == 0) return 1;
    if (length < exe.size()) {
      exe.resize(length);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  exe.replace(exe.rfind(L'.'), std::wstring::npos, L".exe");

  const std::wstring_view arguments = ambrelle::command_line_arguments(GetCommandLineW());
  std::wstring command = L"\"" + exe + L"\"";
  if (!arguments.empty()) command += L" " + std::wstring(arguments);
  const bool wait = talks_to_the_terminal(arguments);

  // Ctrl+C reaches every process on the console: the program decides what
  // it means (`ctl --events` ends, `claim` passes it on), this one waits.
  if (wait) SetConsoleCtrlHandler(nullptr, TRUE);
  // The program writes to this console, or to whatever the terminal
  // redirected this program's streams to.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    say(L"ambrelle: cannot start ambrelle.exe beside this program\r\n");
    return 1;
  }
  CloseHandle(process.hThread);
  DWORD code = 0;
  if (wait) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
