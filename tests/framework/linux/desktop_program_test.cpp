// The whole program on a desktop session of the test's own: Xvfb, a private
// session bus with a StatusNotifierWatcher, the real program and its real
// windows' program (GTK, WebKitGTK). The tray icon registers; a right click
// on it opens the menu and a left click the panel, each in a window beside
// the click with the document drawn in it; open_settings opens the settings
// window; quitting ends the windows' process too.
//
// With AMBRELLE_SCREENSHOTS naming a folder, the three windows are saved
// there as PNG files (linux-menu.png, linux-panel.png, linux-settings.png).

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "testing/environment.hpp"
#include "testing/program_client.hpp"
#include "testing/program_process.hpp"
#include "framework/linux/desktop_framework.hpp"
#include "tray_host.hpp"

// Last: Xlib defines macros (None, Bool, Status) that clash with ordinary names.
#include "linux/x_server.hpp"
#include "desktop_screen.hpp"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::Desktop;
using testing::eventually;
using testing::Picture;
using testing::ScopedEnv;
using testing::ShownWindow;

// Saves the picture where AMBRELLE_SCREENSHOTS asks, if it does.
void keep(const Picture& picture, const std::string& name) {
  const char* folder = std::getenv("AMBRELLE_SCREENSHOTS");
  if (folder == nullptr || *folder == '\0') return;
  std::filesystem::create_directories(folder);
  const std::string path = (std::filesystem::path(folder) / name).string();
  stbi_write_png(path.c_str(), picture.width, picture.height, 3, picture.rgb.data(),
                 picture.width * 3);
}

// The ambrelle-windows processes that `parent` started and that run now.
std::vector<int> window_hosts_of(int parent) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid[0] < '0' || pid[0] > '9') continue;
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", error);
    if (error || exe.filename() != "ambrelle-windows") continue;
    // "pid (name) state ppid ...": the name has no spaces here.
    const std::string stat = testing::read_text("/proc/" + pid + "/stat");
    int ppid = -1;
    if (std::sscanf(stat.c_str(), "%*d %*s %*c %d", &ppid) == 1 && ppid == parent) {
      found.push_back(std::stoi(pid));
    }
  }
  ::closedir(proc);
  return found;
}

bool running(int pid) {
  std::error_code error;
  return std::filesystem::exists("/proc/" + std::to_string(pid), error);
}

class DesktopProgramTest : public ::testing::Test {
 protected:
  DesktopProgramTest()
      : fake_("LUMO_FAKE_DISPLAYS", std::nullopt),
        layout_("AMBRELLE_DESKTOP", std::nullopt),
        wayland_("WAYLAND_DISPLAY", std::nullopt),
        pin_("LUMO_PIN_PANEL", std::nullopt),
        log_level_("LUMO_LOG", "debug"),
        desktop_("XDG_CURRENT_DESKTOP", "KDE") {
    std::string why;
    server_ = hw_color::testing::XServer::start(hw_color::testing::XServer::Kind::Xvfb, why);
    if (server_ != nullptr) display_.emplace("DISPLAY", server_->display());
  }

  std::unique_ptr<hw_color::testing::XServer> server_;
  ScopedEnv fake_, layout_, wayland_, pin_, log_level_, desktop_;
  std::optional<ScopedEnv> display_;
};

TEST_F(DesktopProgramTest, TrayClicksOpenTheDocumentInRealWindowsBesideTheClick) {
  ASSERT_NE(server_, nullptr) << "Xvfb did not start";
  testing::PrivateSessionBus bus;
  testing::Watcher watcher;
  testing::ProgramProcess program(AMBRELLE_EXE);
  ASSERT_TRUE(program.start()) << "the program did not come up";
  Desktop screen(server_->display());
  ASSERT_TRUE(screen.ok());

  ASSERT_TRUE(eventually([&] { return !watcher.items().empty(); }, 10s))
      << "the tray icon did not register";
  testing::Client item(watcher.items().front());
  EXPECT_FALSE(program.maps("libwebkit2gtk")) << "the program itself must not load WebKit";
  EXPECT_FALSE(program.maps("libsystemd")) << "the tray's bus connection needs no libsystemd";

  // Hosts that call ContextMenu get no D-Bus menu: they would show it instead.
  EXPECT_EQ(item.text("Menu"), "error: org.freedesktop.DBus.Error.UnknownProperty");
  // A right click at the bottom right, where a panel's tray would be.
  ASSERT_EQ(item.click("ContextMenu", 1800, 1050), "");
  std::optional<ShownWindow> menu;
  ASSERT_TRUE(eventually([&] { return (menu = screen.shown_of_width(232)).has_value(); }, 20s))
      << "no menu window was shown";
  // Fitted to its items, inside the screen, its corner by the click.
  EXPECT_GT(menu->height, 60);
  EXPECT_LT(menu->height, 400);
  EXPECT_LE(menu->x + menu->width, 1920);
  EXPECT_LE(menu->y + menu->height, 1080);
  EXPECT_GT(menu->y + menu->height, 1000);
  Picture picture;
  ASSERT_TRUE(eventually([&] { return (picture = screen.picture(*menu)).colours() > 20; }, 10s))
      << "the menu window shows no document";
  keep(picture, "linux-menu.png");

  ASSERT_EQ(item.click("Activate", 1800, 1050), "");
  std::optional<ShownWindow> panel;
  ASSERT_TRUE(eventually([&] { return (panel = screen.shown_of_width(360)).has_value(); }, 20s))
      << "no panel window was shown";
  EXPECT_LE(panel->y + panel->height, 1080);
  ASSERT_TRUE(eventually([&] { return (picture = screen.picture(*panel)).colours() > 20; }, 10s))
      << "the panel window shows no document";
  keep(picture, "linux-panel.png");

  ASSERT_EQ(testing::program_call("open_settings")["ok"], true);
  std::optional<ShownWindow> settings;
  ASSERT_TRUE(eventually([&] { return (settings = screen.shown_of_width(900)).has_value(); }, 20s))
      << "no settings window was shown";
  ASSERT_TRUE(eventually([&] { return (picture = screen.picture(*settings)).colours() > 20; }, 10s))
      << "the settings window shows no document";
  keep(picture, "linux-settings.png");

  const std::vector<int> hosts = window_hosts_of(program.pid());
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(program.quit(), 0);
  EXPECT_TRUE(eventually([&] { return !running(hosts.front()); }, 10s))
      << "the windows' process outlived the program";
}

// A shortcut set in the settings is grabbed on the desktop's X server, and a
// press from the keyboard there runs its action.
TEST_F(DesktopProgramTest, AShortcutPressedOnTheDesktopRunsItsAction) {
  ASSERT_NE(server_, nullptr) << "Xvfb did not start";
  testing::PrivateSessionBus bus;
  testing::Watcher watcher;
  testing::ProgramProcess program(AMBRELLE_EXE);
  ASSERT_TRUE(program.start()) << "the program did not come up";
  auto state = [] { return testing::program_call("get_state")["value"]; };
  nlohmann::json settings = state()["settings"];
  ASSERT_EQ(settings["followSun"], true);
  settings["shortcuts"]["toggleFollowSun"] = "Ctrl+Alt+Home";
  ASSERT_EQ(testing::program_call("save_settings", {{"settings", settings}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return state()["shortcuts"]["toggleFollowSun"] == "bound"; }, 10s));

  Display* keyboard = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(keyboard, nullptr);
  auto press = [&] {
    const KeySym keys[] = {XK_Control_L, XK_Alt_L, XK_Home};
    for (KeySym key : keys) XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, key), True, 0);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
      XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, *it), False, 0);
    }
    XSync(keyboard, False);
  };
  press();
  EXPECT_TRUE(eventually([&] { return state()["settings"]["followSun"] == false; }, 10s))
      << "the press did not turn following the sun off";

  // While the settings window records a shortcut, the keys are let go.
  ASSERT_EQ(testing::program_call("pause_shortcuts", {{"paused", true}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return state()["shortcuts"]["toggleFollowSun"] == "pending"; }, 10s));
  press();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(state()["settings"]["followSun"], false) << "a paused shortcut ran";
  ASSERT_EQ(testing::program_call("pause_shortcuts", {{"paused", false}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return state()["shortcuts"]["toggleFollowSun"] == "bound"; }, 10s));
  press();
  EXPECT_TRUE(eventually([&] { return state()["settings"]["followSun"] == true; }, 10s));
  XCloseDisplay(keyboard);
  EXPECT_EQ(program.quit(), 0);
}

// Qt hosts send the wheel's angle (120 a notch, away from the user
// positive), GTK hosts GDK's deltas (away from the user negative).
TEST(WheelNotchesTest, ReadsBothConventionsOfTheHosts) {
  const std::pair<int, int> cases[] = {
      {120, 1}, {-240, -2}, {-1, 1}, {1, -1}, {3, -3}, {0, 0}, {12000, 10}, {-50, 10},
  };
  for (const auto& [delta, notches] : cases) EXPECT_EQ(wheel_notches(delta), notches) << delta;
}

}  // namespace
}  // namespace ambrelle
