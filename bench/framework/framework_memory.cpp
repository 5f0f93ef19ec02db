// Whole-process measurement of Ambrelle.exe on the Windows framework: its own
// private memory (PrivateUsage) and handle count after start with the tray
// icon and no window open, then after opening and hiding the panel ten times
// (no growth expected). Built with the Windows tests, beside ambrelle.exe's
// test folder; run it under Wine (or Windows) from that folder:
//   wine framework_memory.exe [path\to\ambrelle.exe]
// Prints one JSON object per measurement.

#include <windows.h>

#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/instance_channel.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

json call(const std::string& command, const json& args = json::object()) {
  json answer = json::object();
  auto folder = ambrelle::instance_folder();
  if (!folder) return answer;
  (void)ambrelle::instance_request(
      *folder, json{{"kind", "invoke"}, {"command", command}, {"args", args}}.dump(),
      [&](std::string_view text) {
        answer = json::parse(text, nullptr, false);
        if (!answer.is_object()) answer = json::object();
        return false;
      });
  return answer;
}

void measure(HANDLE process, const char* when) {
  PROCESS_MEMORY_COUNTERS_EX memory{};
  GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
  DWORD handles = 0;
  GetProcessHandleCount(process, &handles);
  std::printf("%s\n", json{{"when", when},
                           {"privateBytes", memory.PrivateUsage},
                           {"workingSetBytes", memory.WorkingSetSize},
                           {"handles", handles}}
                          .dump()
                          .c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : "..\\..\\..\\src\\app\\ambrelle.exe";
  std::wstring line = L"\"" + std::wstring(program.begin(), program.end()) + L"\" --autostart";
  SetEnvironmentVariableW(L"LUMO_FAKE_DISPLAYS", L"1");
  SetEnvironmentVariableW(L"LUMO_PIN_PANEL", nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return 1;
  }
  CloseHandle(info.hThread);
  bool up = false;
  for (int i = 0; i < 300 && !up; ++i) {
    up = call("get_state").value("ok", false);
    if (!up) std::this_thread::sleep_for(100ms);
  }
  if (!up) {
    std::fprintf(stderr, "the program did not come up\n");
    TerminateProcess(info.hProcess, 1);
    return 1;
  }
  std::this_thread::sleep_for(3s);  // the setup step, the tray icon, the first scan
  measure(info.hProcess, "after start, tray icon, no window open");
  // The panel waits for its document's size for up to 10 s the first time.
  (void)call("open_panel");
  std::this_thread::sleep_for(11s);
  (void)call("close_popover", {{"label", "panel"}});
  measure(info.hProcess, "after the panel opened and hid once");
  for (int i = 0; i < 10; ++i) {
    (void)call("open_panel");
    std::this_thread::sleep_for(300ms);
    (void)call("close_popover", {{"label", "panel"}});
    std::this_thread::sleep_for(300ms);
  }
  measure(info.hProcess, "after opening and hiding the panel ten times more");
  (void)call("quit");
  WaitForSingleObject(info.hProcess, 15000);
  CloseHandle(info.hProcess);
  return 0;
}
