// Ambrelle.exe on the Windows framework under Wine, where no WebView2 runtime
// can run: the user is told about the missing runtime at once, no window
// opens empty, the tray's clicks (sent as the shell sends them) open a native
// menu that tells it again or quits through the program's own exit, and
// start at login reaches the Run key. With the stand-in runtime beside a
// copy of it, a tray click opens the panel at the click.

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/instance_channel.hpp"
#include "config/user_folders.hpp"
#include "framework/windows/windows_framework.hpp"
#include "framework_harness.hpp"
#include "support/log_setup.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "testing/environment.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

template <typename F>
auto wait_for(F&& probe, std::chrono::milliseconds limit) -> decltype(probe()) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto found = probe(); found || std::chrono::steady_clock::now() > deadline) return found;
    std::this_thread::sleep_for(50ms);
  }
}

class DesktopProgramTest : public ::testing::Test {
 protected:
  DesktopProgramTest() : fake_("LUMO_FAKE_DISPLAYS", "1"), pin_("LUMO_PIN_PANEL", std::nullopt) {}
  ~DesktopProgramTest() override {
    if (program_) {
      (void)call("quit");
      (void)program_->wait();
    }
  }

  void start(const std::string& program = AMBRELLE_EXE) {
    auto started = ChildProcess::start({program, "--autostart"});
    ASSERT_TRUE(started.ok()) << started.error();
    program_.emplace(std::move(*started));
    const bool up = wait_for([&] { return call("get_state").value("ok", false); }, 30s);
    ASSERT_TRUE(up) << "the program did not come up";
  }

  json call(std::string_view command, const json& args = json::object()) {
    auto folder = instance_folder();
    json answer = json::object();
    if (!folder) return answer;
    (void)instance_request(*folder,
                           json{{"kind", "invoke"}, {"command", command}, {"args", args}}.dump(),
                           [&](std::string_view text) {
                             answer = json::parse(text, nullptr, false);
                             if (!answer.is_object()) answer = json::object();
                             return false;
                           });
    return answer;
  }

  ambrelle::testing::ScopedEnv fake_, pin_;
  std::optional<ChildProcess> program_;
};

std::optional<std::wstring> run_value() {
  wchar_t text[2048];
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                   L"Ambrelle", RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(text);
}

// The message box about the runtime, once it is on screen; its text.
std::optional<std::wstring> runtime_message(std::chrono::milliseconds limit) {
  HWND box = wait_for([] { return FindWindowW(L"#32770", L"Ambrelle"); }, limit);
  if (box == nullptr) return std::nullopt;
  wchar_t text[1024] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 1024);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  if (!wait_for([&] { return IsWindow(box) == FALSE; }, 10s)) return std::nullopt;
  return std::wstring(text);
}

// The program's log from `offset` on.
std::string log_since(std::uintmax_t offset) {
  auto folder = log_folder_path();
  if (!folder) return {};
  std::ifstream file(*folder / log::kLogFileName, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::uintmax_t log_size() {
  auto folder = log_folder_path();
  std::error_code error;
  const auto size = folder ? std::filesystem::file_size(*folder / log::kLogFileName, error) : 0;
  return error ? 0 : size;
}

TEST_F(DesktopProgramTest, WithoutTheRuntimeTheUserIsToldAtOnceAndTheTrayMenuQuits) {
  const std::uintmax_t log_start = log_size();
  start();
  // Known at start: told without a click, started at login or not.
  const auto told = runtime_message(20s);
  ASSERT_TRUE(told.has_value()) << "no message about the runtime";
  EXPECT_NE(told->find(L"Evergreen WebView2 Runtime"), std::wstring::npos);
  HWND panel = FindWindowW(L"AmbrelleWindow", L"Ambrelle");
  ASSERT_NE(panel, nullptr) << "the panel is made at start, hidden";
  DWORD process = 0;
  GetWindowThreadProcessId(panel, &process);
  HWND shell_side = win::testing::message_window(process);
  ASSERT_NE(shell_side, nullptr) << "no tray window";

  MONITORINFO primary{};
  primary.cbSize = sizeof primary;
  GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary);
  const POINT at{primary.rcMonitor.right - 60, primary.rcMonitor.bottom - 12};
  auto click = [&](std::initializer_list<UINT> events) {
    for (UINT event : events)
      PostMessageW(shell_side, win::kTrayCallbackMessage, MAKEWPARAM(at.x, at.y),
                   MAKELPARAM(event, 1));
  };
  // A left click: the menu at once, in place of a panel with nothing on it.
  click({WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT});
  auto menu = win::testing::wait_for_menu(5s, process);
  ASSERT_TRUE(menu.has_value()) << "no menu for the click";
  EXPECT_FALSE(IsWindowVisible(panel));
  win::testing::choose(menu->window, 0);  // what is wrong
  const auto again = runtime_message(10s);
  ASSERT_TRUE(again.has_value()) << "the first item tells it again";
  EXPECT_EQ(*again, *told);
  EXPECT_FALSE(IsWindowVisible(panel));

  // The right click's menu quits as the quit command does: colour back first.
  click({WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU});
  menu = win::testing::wait_for_menu(5s, process);
  ASSERT_TRUE(menu.has_value()) << "no menu for the right click";
  win::testing::choose(menu->window, 1);  // quit
  auto code = program_->wait();
  program_.reset();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  EXPECT_NE(log_since(log_start).find("restored the screen colour"), std::string::npos);
}

TEST_F(DesktopProgramTest, WithTheRuntimeATrayClickOpensThePanelAtTheClick) {
  // The program finds WebView2Loader.dll in its own folder.
  ambrelle::testing::TempDir folder;
  std::error_code linked;
  std::filesystem::create_hard_link(AMBRELLE_EXE, folder.path() / "ambrelle.exe", linked);
  if (linked) std::filesystem::copy_file(AMBRELLE_EXE, folder.path() / "ambrelle.exe");
  std::filesystem::copy_file(AMBRELLE_WEBVIEW_STANDIN, folder.path() / "WebView2Loader.dll");
  start(path_text(folder.path() / "ambrelle.exe"));
  HWND panel = wait_for([] { return FindWindowW(L"AmbrelleWindow", L"Ambrelle"); }, 10s);
  ASSERT_NE(panel, nullptr) << "the panel is made at start, hidden";
  DWORD process = 0;
  GetWindowThreadProcessId(panel, &process);
  HWND shell_side = win::testing::message_window(process);
  ASSERT_NE(shell_side, nullptr) << "no tray window";
  EXPECT_FALSE(IsWindowVisible(panel)) << "started at login: nothing opens";

  MONITORINFO primary{};
  primary.cbSize = sizeof primary;
  GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary);
  const POINT click{primary.rcMonitor.right - 60, primary.rcMonitor.bottom - 12};
  for (UINT event : {UINT{WM_LBUTTONDOWN}, UINT{WM_LBUTTONUP}, UINT{NIN_SELECT}}) {
    PostMessageW(shell_side, win::kTrayCallbackMessage, MAKEWPARAM(click.x, click.y),
                 MAKELPARAM(event, 1));
  }
  // The stand-in's document never reports its size: the panel opens when its
  // grace period ends (10 s; later when Wine is slow).
  ASSERT_TRUE(wait_for([&] { return IsWindowVisible(panel) != FALSE; }, 45s)) << "no panel";
  RECT r{};
  GetWindowRect(panel, &r);
  const RECT work = primary.rcWork;
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  EXPECT_EQ(w, 360);
  EXPECT_EQ(r.left, std::max(std::min(work.right - w - 8, click.x - w / 2), work.left + 8));
  EXPECT_EQ(r.top, std::max(work.bottom - h, work.top));
  EXPECT_NE(GetWindowLongPtrW(panel, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_EQ(FindWindowW(L"#32770", L"Ambrelle"), nullptr) << "nothing to tell";
  (void)call("quit");
  ASSERT_TRUE(program_->wait().ok());
  program_.reset();
}

TEST_F(DesktopProgramTest, StartAtLoginIsTheCurrentUsersRunKey) {
  start();
  ASSERT_EQ(call("set_autostart", {{"enabled", true}}).value("ok", false), true);
  const auto command = run_value();
  ASSERT_TRUE(command.has_value());
  const std::wstring program = std::filesystem::absolute(AMBRELLE_EXE).lexically_normal().wstring();
  EXPECT_EQ(*command, L"\"" + program + L"\" --autostart");
  EXPECT_EQ(call("get_state")["value"]["settings"]["startAtLogin"], true);
  ASSERT_EQ(call("set_autostart", {{"enabled", false}}).value("ok", false), true);
  EXPECT_FALSE(run_value().has_value());
}

}  // namespace
}  // namespace ambrelle
