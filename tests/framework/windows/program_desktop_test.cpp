// Ambrelle.exe on the Windows framework under Wine, where no WebView2 runtime
// can run: its tray icon takes a click (sent as the shell sends it), the
// panel opens at the click once its grace period is over, the user is told
// about the missing runtime in a message box, and start at login reaches the
// Run key.

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/instance_channel.hpp"
#include "framework/windows/windows_framework.hpp"
#include "support/process.hpp"
#include "testing/environment.hpp"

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

  void start() {
    auto started = ChildProcess::start({AMBRELLE_EXE, "--autostart"});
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

TEST_F(DesktopProgramTest, ATrayClickOpensThePanelAtTheClickAndTheMissingRuntimeIsToldOnce) {
  start();
  HWND shell_side = wait_for([] { return FindWindowW(L"AmbrelleMessages", nullptr); }, 10s);
  ASSERT_NE(shell_side, nullptr) << "no tray window";
  HWND panel = wait_for([] { return FindWindowW(L"AmbrelleWindow", L"Ambrelle"); }, 10s);
  ASSERT_NE(panel, nullptr) << "the panel is made at start, hidden";
  EXPECT_FALSE(IsWindowVisible(panel)) << "started at login: nothing opens";

  MONITORINFO primary{};
  primary.cbSize = sizeof primary;
  GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary);
  const POINT click{primary.rcMonitor.right - 60, primary.rcMonitor.bottom - 12};
  auto click_tray = [&] {
    for (UINT event : {UINT{WM_LBUTTONDOWN}, UINT{WM_LBUTTONUP}, UINT{NIN_SELECT}}) {
      PostMessageW(shell_side, win::kTrayCallbackMessage, MAKEWPARAM(click.x, click.y),
                   MAKELPARAM(event, 1));
    }
  };
  click_tray();

  // Without a document the panel never reports its size: it opens when its
  // grace period ends (10 s; later when Wine is slow). The runtime's message
  // comes with that first show and takes the focus, which may hide the
  // unpinned panel again at once: the message is the sign it was shown.
  HWND box = wait_for([] { return FindWindowW(L"#32770", L"Ambrelle"); }, 45s);
  ASSERT_NE(box, nullptr) << "no message about the runtime";
  RECT r{};
  GetWindowRect(panel, &r);
  const RECT work = primary.rcWork;
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  EXPECT_EQ(w, 360);
  EXPECT_EQ(r.left, std::max(std::min(work.right - w - 8, click.x - w / 2), work.left + 8));
  EXPECT_EQ(r.top, std::max(work.bottom - h, work.top));
  EXPECT_NE(GetWindowLongPtrW(panel, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

  wchar_t text[1024] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 1024);
  EXPECT_NE(std::wstring(text).find(L"Evergreen WebView2 Runtime"), std::wstring::npos);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(wait_for([&] { return IsWindow(box) == FALSE; }, 10s));

  // The panel is there again at the next click, no second message.
  click_tray();
  click_tray();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(FindWindowW(L"#32770", L"Ambrelle"), nullptr);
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
