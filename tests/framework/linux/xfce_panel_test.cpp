// The whole program in a real panel: Debian's xfce4-panel, whose systray
// plugin is the session's StatusNotifierWatcher and its host, with xfconfd
// serving the panel's settings, on a private session bus and Xvfb. The
// panel lists our item and draws our icon; a click on the drawn icon, sent
// through the X server's input path, opens the panel popover beside it and a
// second one hides it; the wheel over it steps the monitor's brightness,
// down to the DDC/CI register of the libddcutil stand-in; a panel that
// restarts shows the icon again.
//
// xfce4-panel calls ContextMenu on no item: on a right press it pops up the
// item's D-Bus menu if that holds an item, and otherwise its own menu. In an
// XFCE session the item has such a menu (framework/linux/tray_menu.hpp), and
// a right click on the drawn icon opens the program's menu popover at the
// pointer.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/settings_json.hpp"
#include "config/user_folders.hpp"
#include "standins/linux_display/linux_fixtures.hpp"
#include "testing/environment.hpp"
#include "testing/program_client.hpp"
#include "testing/program_process.hpp"
#include "tray_host.hpp"

// Last: Xlib defines macros (None, Bool, Status) that clash with ordinary names.
#include "desktop_screen.hpp"
#include "linux/x_server.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::Desktop;
using testing::eventually;
using testing::Picture;
using testing::ScopedEnv;
using testing::ShownWindow;

constexpr const char* kPanel = "/usr/bin/xfce4-panel";
constexpr const char* kDell = R"(DISPLAY\DEL40F5\0000A11C)";

// One panel, 32 pixels high, half the screen wide and centred at its top
// edge, holding the systray plugin alone. Off the screen's corner, the icon
// sits where a popover centred on the click moves with the click.
constexpr const char* kPanelChannel = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=9;x=0;y=0"/>
      <property name="length" type="uint" value="50"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

// xfconfd is not on PATH: it lives in the multiarch library folder.
std::optional<std::string> find_xfconfd() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", error)) {
    const auto daemon = entry.path() / "xfce4" / "xfconf" / "xfconfd";
    if (std::filesystem::exists(daemon, error)) return daemon.string();
  }
  return std::nullopt;
}

// A program of the desktop's, in a process group of its own so that what it
// starts (the panel's plugin processes) ends with it; its output goes to `log`.
class DesktopProcess {
 public:
  DesktopProcess(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string log_path = log.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~DesktopProcess() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      ::usleep(10'000);
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;

 private:
  pid_t pid_ = -1;
};

// Where a picture holds one colour (within a few levels, as smoothing leaves it).
struct Patch {
  int count = 0;
  int left = 0, top = 0, right = -1, bottom = -1;
  double middle_y() const { return (top + bottom) / 2.0; }
};

Patch patch_of(const Picture& picture, int red, int green, int blue) {
  Patch patch;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const auto* pixel = &picture.rgb[static_cast<std::size_t>((y * picture.width + x) * 3)];
      if (std::abs(pixel[0] - red) > 8 || std::abs(pixel[1] - green) > 8 ||
          std::abs(pixel[2] - blue) > 8) {
        continue;
      }
      patch.left = patch.count == 0 ? x : std::min(patch.left, x);
      patch.top = patch.count == 0 ? y : std::min(patch.top, y);
      patch.right = std::max(patch.right, x);
      patch.bottom = std::max(patch.bottom, y);
      ++patch.count;
    }
  }
  return patch;
}

// The icon as the panel drew it: its near-black upper part over its amber
// lower part, together a square of a tray icon's size. Screen coordinates.
struct DrawnIcon {
  int x = 0, y = 0, size = 0;
  int centre_x() const { return x + size / 2; }
  int centre_y() const { return y + size / 2; }
};

std::optional<DrawnIcon> find_icon(const ShownWindow& panel, const Picture& picture) {
  const Patch dark = patch_of(picture, 0x0B, 0x0E, 0x14);
  const Patch amber = patch_of(picture, 0xE8, 0x96, 0x1F);
  if (dark.count < 30 || amber.count < 30 || dark.middle_y() >= amber.middle_y()) {
    return std::nullopt;
  }
  const int left = std::min(dark.left, amber.left), right = std::max(dark.right, amber.right);
  const int top = std::min(dark.top, amber.top), bottom = std::max(dark.bottom, amber.bottom);
  const int width = right - left + 1, height = bottom - top + 1;
  if (width < 12 || width > 48 || std::abs(width - height) > 2) return std::nullopt;
  return DrawnIcon{panel.x + left, panel.y + top, width};
}

class XfcePanelTest : public ::testing::Test {
 protected:
  XfcePanelTest()
      : sysfs_(program_.home() / "sys"),
        real_("LUMO_FAKE_DISPLAYS", std::nullopt),
        layout_("AMBRELLE_DESKTOP", std::nullopt),
        wayland_("WAYLAND_DISPLAY", std::nullopt),
        pin_("LUMO_PIN_PANEL", std::nullopt),
        log_level_("LUMO_LOG", "debug"),
        desktop_("XDG_CURRENT_DESKTOP", "XFCE"),
        cache_("XDG_CACHE_HOME", (program_.home() / "cache").string()),
        library_("LD_LIBRARY_PATH", DDCUTIL_STANDIN_DIR),
        root_("AMBRELLE_SYSFS_ROOT", (program_.home() / "sys").string()),
        standin_("AMBRELLE_DDCUTIL_STANDIN", (program_.home() / "ddcutil.json").string()) {
    // One monitor on DDC/CI, at the brightness the schedule holds all day
    // and the screen colour neutral, so that only the wheel moves a level.
    const auto dell = testing::make_edid("DEL", 0x40F5, 0xA11C, "DELL U2720Q");
    sysfs_.add_card();
    sysfs_.add_connector("DP-1", dell, 5);
    const json monitors{{"status", (program_.home() / "status.json").string()},
                        {"displays", json::array({{{"bus", 5},
                                                   {"edid", testing::hex(dell)},
                                                   {"vcp",
                                                    {{"16", {{"max", 100}, {"current", 50}}},
                                                     {"18", {{"max", 100}, {"current", 75}}}}}}})}};
    testing::write_text(program_.home() / "ddcutil.json", monitors.dump());
    Settings settings;
    settings.configuration.brightness = {50, 50, {}};
    settings.configuration.contrast = {75, 75, {}};
    settings.configuration.warmth = {6500, 6500, {}};
    settings.updates.check = false;
    const auto file = settings_file_path();
    std::filesystem::create_directories(file->parent_path());
    testing::write_text(*file, settings_to_text(settings));

    const auto channels = program_.home() / "config" / "xfce4" / "xfconf" / "xfce-perchannel-xml";
    std::filesystem::create_directories(channels);
    testing::write_text(channels / "xfce4-panel.xml", kPanelChannel);

    std::string why;
    server_ = hw_color::testing::XServer::start(hw_color::testing::XServer::Kind::Xvfb, why);
    if (server_ != nullptr) display_.emplace("DISPLAY", server_->display());
  }

  int monitor_brightness() {
    const json status =
        json::parse(testing::read_text(program_.home() / "status.json"), nullptr, false);
    return status.is_object() ? status["displays"][0]["vcp"]["16"].get<int>() : -1;
  }
  static json shown_brightness() {
    return testing::program_call("get_state")["value"]["displays"][0]["brightness"]["value"];
  }

  testing::ProgramProcess program_{AMBRELLE_EXE};
  testing::FakeSysfs sysfs_;
  ScopedEnv real_, layout_, wayland_, pin_, log_level_, desktop_, cache_, library_, root_, standin_;
  std::unique_ptr<hw_color::testing::XServer> server_;
  std::optional<ScopedEnv> display_;
};

TEST_F(XfcePanelTest, ThePanelDrawsTheIconAndItsClicksAndWheelReachTheProgram) {
  const std::optional<std::string> xfconfd = find_xfconfd();
  if (!std::filesystem::exists(kPanel) || !xfconfd) {
    GTEST_SKIP() << "xfce4-panel and xfconf are not installed";
  }
  ASSERT_NE(server_, nullptr) << "Xvfb did not start";
  testing::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  DesktopProcess settings_daemon({*xfconfd}, program_.home() / "xfconfd.log");
  std::optional<DesktopProcess> panel;
  const auto start_panel = [&] {
    panel.emplace(std::vector<std::string>{kPanel, "--disable-wm-check"},
                  program_.home() / "panel.log");
    return eventually(
        [] {
          const auto watcher = testing::read_watcher();
          return watcher && watcher->host_registered;
        },
        15s);
  };
  ASSERT_TRUE(start_panel()) << "the panel's tray did not become the watcher and host:\n"
                             << testing::read_text(program_.home() / "panel.log");

  ASSERT_TRUE(program_.start()) << "the program did not come up";
  std::optional<testing::WatcherView> watcher;
  const auto listed = [&] {
    return eventually(
        [&] { return (watcher = testing::read_watcher()) && !watcher->items.empty(); }, 10s);
  };
  ASSERT_TRUE(listed()) << "the panel did not list the tray icon";
  ASSERT_EQ(watcher->items.size(), 1u);
  const std::string own = "org.kde.StatusNotifierItem-" + std::to_string(program_.pid()) + "-";
  EXPECT_EQ(watcher->items.front().rfind(own, 0), 0u) << watcher->items.front();

  Desktop screen(server_->display());
  ASSERT_TRUE(screen.ok());
  std::optional<DrawnIcon> icon;
  const auto drawn = [&] {
    return eventually(
        [&] {
          for (const ShownWindow& window : screen.shown()) {
            if (window.y == 0 && window.height < 64 &&
                (icon = find_icon(window, screen.picture(window)))) {
              return true;
            }
          }
          return false;
        },
        10s);
  };
  ASSERT_TRUE(drawn()) << "the panel does not show the icon";
  ASSERT_EQ(testing::program_call("get_state")["value"]["displays"][0]["id"], kDell);

  // A left click on the drawn icon opens the panel popover, centred on the
  // point the panel reports, which is where the pointer was.
  ASSERT_TRUE(screen.press(icon->centre_x(), icon->centre_y(), 1)) << "no XTest on the server";
  std::optional<ShownWindow> popover;
  ASSERT_TRUE(eventually([&] { return (popover = screen.shown_of_width(360)).has_value(); }, 20s))
      << "the click on the icon did not open the panel popover";
  EXPECT_EQ(popover->x, icon->centre_x() - 180);
  EXPECT_TRUE(eventually([&] { return screen.picture(*popover).colours() > 20; }, 10s))
      << "the panel popover shows no document";
  ASSERT_TRUE(screen.press(icon->centre_x(), icon->centre_y(), 1));
  EXPECT_TRUE(eventually([&] { return !screen.shown_of_width(360); }, 10s))
      << "a second click on the icon did not hide the panel popover";

  // A right click: the panel pops up the item's D-Bus menu, whose showing
  // opens the program's menu popover centred on the pointer; the panel
  // drops its own, empty one at once (while it stays, it holds the pointer,
  // and the wheel below would not reach the icon).
  const auto right_click = [&] { return screen.press(icon->centre_x(), icon->centre_y(), 3); };
  ASSERT_TRUE(right_click());
  std::optional<ShownWindow> menu;
  ASSERT_TRUE(eventually([&] { return (menu = screen.shown_of_width(232)).has_value(); }, 20s))
      << "the right click on the icon did not open the menu popover";
  EXPECT_EQ(menu->x, icon->centre_x() - 116);
  EXPECT_TRUE(eventually([&] { return screen.picture(*menu).colours() > 20; }, 10s))
      << "the menu popover shows no document";
  // The next right click closes it, as where hosts call ContextMenu; the
  // one after opens it again, from the window already made, and it keeps
  // the focus the panel's menu had for a moment.
  ASSERT_TRUE(right_click());
  EXPECT_TRUE(eventually([&] { return !screen.shown_of_width(232); }, 10s))
      << "a second right click did not close the menu popover";
  // The panel's own menu of that click goes when the panel has read the
  // item again, which a loaded machine may take a while to get to; a press
  // before then only closes that menu, as it would under a user's hand.
  EXPECT_TRUE(eventually([&] { return !screen.pointer_grabbed(); }, 10s))
      << "the panel's empty menu kept the pointer";
  ASSERT_TRUE(right_click());
  ASSERT_TRUE(eventually([&] { return screen.shown_of_width(232).has_value(); }, 10s))
      << "a third right click did not open the menu popover again";
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(screen.shown_of_width(232)) << "the menu popover closed by itself";

  // The wheel over the icon: a notch up, then two down, a step of 5 each.
  ASSERT_EQ(shown_brightness(), 50);
  ASSERT_TRUE(screen.press(icon->centre_x(), icon->centre_y(), 4));
  EXPECT_TRUE(eventually([&] { return shown_brightness() == 55; }, 10s)) << shown_brightness();
  ASSERT_TRUE(screen.press(icon->centre_x(), icon->centre_y(), 5));
  ASSERT_TRUE(screen.press(icon->centre_x(), icon->centre_y(), 5));
  EXPECT_TRUE(eventually([&] { return shown_brightness() == 45; }, 10s)) << shown_brightness();
  EXPECT_EQ(monitor_brightness(), 45);

  // A panel that restarts lists the icon and draws it again.
  panel.reset();
  ASSERT_TRUE(eventually([] { return !testing::read_watcher(); }, 10s))
      << "the panel's watcher outlived the panel";
  ASSERT_TRUE(start_panel()) << "the panel did not come back";
  ASSERT_TRUE(listed()) << "the panel that came back did not list the tray icon";
  EXPECT_EQ(watcher->items.size(), 1u);
  EXPECT_TRUE(drawn()) << "the panel that came back does not show the icon";

  EXPECT_EQ(program_.quit(), 0);
}

}  // namespace
}  // namespace ambrelle
