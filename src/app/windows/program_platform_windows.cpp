#include <windows.h>

#include "app/program_platform.hpp"
#include "framework/headless/headless_framework.hpp"

namespace ambrelle {
namespace {

std::function<void()>* stop_request = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  (*stop_request)();
  // A closing console ends the process when this returns: give the exit a
  // moment to put the colour back.
  if (event == CTRL_CLOSE_EVENT) Sleep(3000);
  return TRUE;
}

}  // namespace

// Until the program has its desktop windows here, it runs without a screen
// and is driven through `ambrelle ctl`.
Result<std::unique_ptr<Framework>> make_program_framework(FrameworkHooks hooks,
                                                          const std::vector<std::string>&) {
  return make_headless_framework(std::move(hooks));
}

void watch_stop_requests(std::function<void()> stop) {
  stop_request = new std::function<void()>(std::move(stop));
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace ambrelle
