#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "app/command_line.hpp"
#include "framework/windows/dpi.hpp"
#include "support/text.hpp"

namespace ambrelle {

namespace {

bool usable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The program is built for the GUI subsystem, so a terminal that starts it
// gives it no console. The commands that talk to the terminal take its
// console over; streams the starter redirected (pipes, files) stay as they are.
void attach_to_terminal() {
  const bool out = usable(STD_OUTPUT_HANDLE), err = usable(STD_ERROR_HANDLE),
             in = usable(STD_INPUT_HANDLE);
  if ((out && err && in) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) (void)std::freopen("CONOUT$", "w", stdout);
  if (!err) (void)std::freopen("CONOUT$", "w", stderr);
  if (!in) (void)std::freopen("CONIN$", "r", stdin);
}

}  // namespace

// The first Windows call of every run, so it also sets up what must come
// before anything reads the screens: per-monitor DPI awareness, without which
// the display scan that starts before any window would see scaled-down
// monitor rectangles.
std::vector<std::string> command_line(int argc, char** argv) {
  win::become_dpi_aware();
  if (argc > 1) {
    for (const char* talker : {"ctl", "claim", "--help", "-h", "--version"}) {
      if (std::strcmp(argv[1], talker) == 0) attach_to_terminal();
    }
  }
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(path_text(std::filesystem::path(wide[i])));
  LocalFree(wide);
  return args;
}

}  // namespace ambrelle
