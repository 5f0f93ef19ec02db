// The Windows framework on Wine's real Win32: its loop, windows, monitors,
// tray clicks and the end of the session. The script of each test runs on a
// thread of its own, so every window operation crosses to the loop as it
// does in the program.

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/windows/windows_framework.hpp"
#include "framework_harness.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle::win {
namespace {

using namespace std::chrono_literals;
using testing::choose;
using testing::Heard;
using testing::run_script;
using testing::settle;
using testing::wait_for_menu;
using testing::window_titled;

// A failure is recorded here and comes back as null, so each test asserts the pointer before using
// it. The tests declare heard before the framework, which makes it outlive the framework that
// reports events into it.
std::unique_ptr<Framework> make(Heard& heard, WindowsOptions options = {}) {
  auto made = make_windows_framework(heard, std::move(options));
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
  return made.ok() ? std::move(*made) : nullptr;
}

// The title is built from the label, so a test that creates popover("panel") finds its native
// window under "popover panel". Two popovers in one test need different labels.
WindowOptions popover(std::string label) {
  WindowOptions o;
  o.label = label;
  o.route = "#/panel";
  o.title = "popover " + label;
  o.width = 360;
  o.height = 220;
  o.transparent = true;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.shadow = false;
  return o;
}

// Sizes are in logical pixels. At a scale of 1.5 the 900 by 660 window measures 1350 by 990 on
// screen, and its minimum of 680 by 520 becomes 1020 by 780.
WindowOptions settings_window() {
  WindowOptions o;
  o.label = "settings";
  o.route = "#/settings";
  o.title = "settings under test";
  o.width = 900;
  o.height = 660;
  o.min_size = Size{680, 520};
  o.centered = true;
  o.resizable = true;
  return o;
}

TEST(WindowsFramework, RunsTasksPostedFromManyThreadsOnItsOwnAndExitsWithTheCode) {
  Heard heard;
  auto framework = make(heard);
  ASSERT_TRUE(framework);
  const DWORD main_thread = GetCurrentThreadId();
  std::atomic<int> ran{0}, elsewhere{0};
  // Declared outside the start callback because the thread outlives that callback: destroying a
  // joinable std::thread ends the process.
  std::thread worker;
  const int code = framework->run([&] {
    worker = std::thread([&] {
      std::vector<std::thread> posters;
      for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
          // Four threads posting 250 tasks each make the 1000 runs counted below.
          for (int i = 0; i < 250; ++i) {
            EXPECT_TRUE(framework->post([&] {
              if (GetCurrentThreadId() != main_thread) ++elsewhere;
              ++ran;
            }));
          }
        });
      }
      // Joining the posters first puts every task in the queue ahead of the exit request. Asked
      // for earlier, the exit could overtake some of the posts and the count would depend on
      // timing.
      for (auto& p : posters) p.join();
      EXPECT_TRUE(framework->request_exit(42).ok());
    });
  });
  // run() can return while the worker is still coming out of request_exit(), so the join comes
  // before anything else is checked or destroyed.
  worker.join();
  EXPECT_EQ(code, 42);
  EXPECT_EQ(ran.load(), 1000);  // posted before the exit request: all ran first
  EXPECT_EQ(elsewhere.load(), 0);
  // Read without heard's mutex, since the loop has ended and the worker is joined.
  EXPECT_EQ(heard.exits, std::vector<int>{42});
  // Once run() has returned, a post is refused instead of being queued for a loop that will not
  // come back. Other tests lean on this answer to learn that the loop has ended.
  EXPECT_FALSE(framework->post([] {}));
  EXPECT_FALSE(framework->request_exit(1).ok());
}

// A task that runs a modal loop (a message box the user leaves open) holds
// up none of the tasks queued behind it, nor whoever waits on them.
TEST(WindowsFramework, TasksQueuedBehindAModalLoopRunInsideIt) {
  Heard heard;
  auto framework = make(heard);
  ASSERT_TRUE(framework);
  std::atomic<bool> behind_ran{false};
  bool released = false;
  const int code = framework->run([&] {
    // Both queued before the loop takes either.
    framework->post([&] {
      // The deadline bounds the nested loop. If the second task never ran, the test would fail
      // after ten seconds instead of hanging.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      MSG message;
      while (!behind_ran.load() && std::chrono::steady_clock::now() < deadline) {
        // Nothing in this loop calls the framework. As in a message box, the second task can run
        // only through what peeking at and dispatching ordinary messages sets off, so a wake-up
        // that only the framework's own loop understands would not pass.
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
          DispatchMessageW(&message);
        } else {
          // Sleeps until a message arrives, for 50 ms at most, so the loop neither spins nor
          // misses a change of the flag or the deadline.
          MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
      }
      // Taken before the exit is requested. Tasks queued ahead of an exit still run, so the flag
      // read after run() would be set even if the second task had waited for this one. A plain
      // bool is enough, as it is written and read on the thread that called run().
      released = behind_ran.load();
      (void)framework->request_exit(0);
    });
    framework->post([&] { behind_ran = true; });
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(released) << "the task behind the modal loop waited for it to end";
}

// For the style and the extended style, one mask of bits that must all be set and one of bits that
// must all be clear. A bit in neither mask is not checked.
struct StyleCase {
  const char* name;
  WindowOptions options;
  LONG_PTR style_on, style_off, ex_on, ex_off;
};

TEST(WindowsFramework, WindowsCarryTheFlagsOfTheirKind) {
  WindowOptions identify = popover("identify-1-1");
  identify.title = "identify under test";
  const std::vector<StyleCase> cases = {
      {"popover", popover("panel"), WS_POPUP, WS_CAPTION | WS_THICKFRAME | WS_SYSMENU,
       WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOREDIRECTIONBITMAP,
       WS_EX_APPWINDOW | WS_EX_LAYERED},
      {"settings", settings_window(), WS_POPUP | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
       WS_CAPTION, WS_EX_APPWINDOW, WS_EX_TOOLWINDOW | WS_EX_TOPMOST},
      // Layered later to let the mouse through, which shows nothing of a
      // window without a redirection surface.
      {"identify", identify, WS_POPUP, WS_CAPTION, WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
       WS_EX_TRANSPARENT | WS_EX_NOREDIRECTIONBITMAP},
  };
  Heard heard;
  auto framework = make(heard);
  ASSERT_TRUE(framework);
  run_script(*framework, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto window = framework->create_window(c.options);
      ASSERT_TRUE(window.ok()) << window.error();
      // Widens the title one char at a time, which is right for ASCII titles only.
      HWND hwnd = window_titled(std::wstring(c.options.title.begin(), c.options.title.end()));
      ASSERT_NE(hwnd, nullptr);
      const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE),
                     ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
      // Comparing with the mask itself demands each of its bits. A test for nonzero would pass
      // with just one of them set.
      EXPECT_EQ(style & c.style_on, c.style_on);
      // Each bit of the mask must be clear. WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so a
      // window with just a thin border fails here.
      EXPECT_EQ(style & c.style_off, 0);
      EXPECT_EQ(ex & c.ex_on, c.ex_on);
      EXPECT_EQ(ex & c.ex_off, 0);
      EXPECT_FALSE(IsWindowVisible(hwnd)) << "created hidden";
      EXPECT_FALSE(framework->create_window(c.options).ok()) << "a second window of one label";
    }
    // Identify numbers let the mouse through to what is under them.
    auto number = framework->window("identify-1-1");
    ASSERT_TRUE(number);
    HWND hwnd = window_titled(L"identify under test");
    // WS_EX_TRANSPARENT passes clicks on to windows of other programs only together with
    // WS_EX_LAYERED, so the call has to add both bits.
    ASSERT_TRUE(number->set_ignore_mouse(true).ok());
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & (WS_EX_TRANSPARENT | WS_EX_LAYERED),
              WS_EX_TRANSPARENT | WS_EX_LAYERED);
    // close() has taken effect when it returns: the native window is gone and the label no longer
    // found. The test still holds number, and calls on it must report an error rather than act on
    // a dead handle.
    ASSERT_TRUE(number->close().ok());
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(framework->window("identify-1-1"), nullptr);
    EXPECT_FALSE(number->show().ok());
  });
}

TEST(WindowsFramework, SettingsWindowIsCentredWithItsMinimumSize) {
  Heard heard;
  auto framework = make(heard);
  ASSERT_TRUE(framework);
  run_script(*framework, [&] {
    ASSERT_TRUE(framework->create_window(settings_window()).ok());
    auto window = framework->window("settings");
    // A failed query becomes 0, which the next assertion rejects, so one check covers both the
    // failure and a scale below 1.
    const double scale = window->scale_factor().value_or(0);
    ASSERT_GE(scale, 1.0);
    auto primary = framework->primary_monitor();
    ASSERT_TRUE(primary.ok() && primary->has_value());
    // The window is centred in the work area, not the whole monitor, so a taskbar shifts the
    // expected centre.
    const Rect work = (*primary)->work_area;
    HWND hwnd = window_titled(L"settings under test");
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, std::lround(900 * scale));
    // An odd remainder cannot be split evenly, hence the tolerance of one pixel. A height of 660
    // in a work area of 1055 leaves 395; a top edge at 197 puts the middle at 527 against 527.5.
    EXPECT_NEAR((r.left + r.right) / 2.0, work.x + work.width / 2.0, 1.0);
    EXPECT_NEAR((r.top + r.bottom) / 2.0, work.y + work.height / 2.0, 1.0);
    // The message is sent by hand with a zeroed struct, so the limits read back are those the
    // window's own procedure filled in. If it ignored the message they would stay 0.
    MINMAXINFO limits{};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, std::lround(680 * scale));
    EXPECT_EQ(limits.ptMinTrackSize.y, std::lround(520 * scale));
  });
}

TEST(WindowsFramework, PopoverIsSizedInLogicalAndPlacedInPhysicalPixels) {
  Heard heard;
  auto framework = make(heard);
  ASSERT_TRUE(framework);
  run_script(*framework, [&] {
    auto created = framework->create_window(popover("panel"));
    ASSERT_TRUE(created.ok());
    auto window = *created;
    HWND hwnd = window_titled(L"popover panel");
    const double scale = window->scale_factor().value_or(0);
    // The size is given in logical pixels and a fraction survives until after the scaling: at a
    // scale of 1.5, 232 by 300.4 becomes 348 by 450.6, which rounds to 451.
    ASSERT_TRUE(window->set_size(232, 300.4).ok());
    auto size = window->outer_size();
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size->width, std::lround(232 * scale));
    EXPECT_EQ(size->height, std::lround(300.4 * scale));
    // Not a number cannot be rounded to pixels, so the call must fail instead of handing on an
    // arbitrary integer.
    EXPECT_FALSE(window->set_size(std::nan(""), 10).ok());
    // Physical pixels are taken as they are: the window must be exactly 301 by 123 whatever the
    // scale. The position below is physical as well.
    ASSERT_TRUE(window->set_physical_size({301, 123}).ok());
    ASSERT_TRUE(window->set_position(37, 41).ok());
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 37);
    EXPECT_EQ(r.top, 41);
    EXPECT_EQ(r.right - r.left, 301);
    EXPECT_EQ(r.bottom - r.top, 123);

    // The fallback is the wrong answer on purpose, so a query that fails also fails the
    // expectation. The check after show() uses the opposite fallback for the same reason.
    EXPECT_EQ(window->visible().value_or(true), false);
    ASSERT_TRUE(window->show().ok());
    EXPECT_EQ(window->visible().value_or(false), true);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(window->focus().ok());
    auto monitor = window->current_monitor();
    ASSERT_TRUE(monitor.ok() && monitor->has_value());
    ASSERT_TRUE(window->hide().ok());
    EXPECT_FALSE(IsWindowVisible(hwnd));
  });
}

TEST(WindowsFramework, CloseRequestsAndFocusLossReachTheProgramAndTheWindowStays) {
  Heard heard;
  auto framework = make(heard);
  ASSERT_TRUE(framework);
  run_script(*framework, [&] {
    ASSERT_TRUE(framework->create_window(settings_window()).ok());
    ASSERT_TRUE(framework->create_window(popover("menu")).ok());
    HWND settings = window_titled(L"settings under test");
    HWND menu = window_titled(L"popover menu");
    // SendMessageW returns after the window's procedure has handled the message, even across
    // threads, so both events can be checked at once without waiting.
    SendMessageW(settings, WM_CLOSE, 0, 0);  // Alt+F4, or the document's close button
    // Sent directly, so the test does not depend on which window the system really puts in the
    // foreground.
    SendMessageW(menu, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_TRUE(IsWindow(settings));
    std::lock_guard lock(heard.mutex);
    // The whole list is compared: creating the two windows must add no event of its own, and the
    // order must be that of the messages.
    EXPECT_EQ(heard.window_events,
              (std::vector<std::pair<std::string, WindowEvent>>{
                  {"settings", WindowEvent::CloseRequested}, {"menu", WindowEvent::FocusLost}}));
  });
}

// run() is not called here, so the monitor queries have to answer on the test's own thread without
// a loop.
TEST(WindowsFramework, MonitorsComeFromTheSystem) {
  Heard heard;
  auto framework = make(heard);
  ASSERT_TRUE(framework);
  auto all = framework->monitors();
  ASSERT_TRUE(all.ok());
  ASSERT_FALSE(all->empty());
  for (const Monitor& m : *all) {
    EXPECT_TRUE(m.name.starts_with("\\\\.\\DISPLAY")) << m.name;
    EXPECT_GT(m.area.width, 0);
    EXPECT_GE(m.work_area.x, m.area.x);
    EXPECT_LE(m.work_area.x + m.work_area.width, m.area.x + m.area.width);
    EXPECT_LE(m.work_area.y + m.work_area.height, m.area.y + m.area.height);
    EXPECT_GE(m.scale_factor, 1.0);
  }
  auto primary = framework->primary_monitor();
  ASSERT_TRUE(primary.ok() && primary->has_value());
  const Rect a = (*primary)->area;
  // The middle of the bottom row of pixels. On an area 1080 high that starts at 0 this is y =
  // 1079, the last row inside; y = 1080 is already past the edge.
  auto inside = framework->monitor_from_point({a.x + a.width / 2.0, a.y + a.height - 1.0});
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(*inside, *primary);
  // A point on no monitor is a valid question with an empty answer, not an error. Not a number is
  // treated the same way, as it lies within no range.
  for (Point outside : {Point{a.x - 100000.0, 0}, Point{std::nan(""), 5}}) {
    auto none = framework->monitor_from_point(outside);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
  }
}

// Four bytes a pixel in RGBA order, 64 * 64 * 4 = 16384 in all, every pixel the same opaque
// colour.
Image solid_icon() {
  Image image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = 0xE8;
    image.rgba[i + 1] = 0x96;
    image.rgba[i + 2] = 0x1F;
    image.rgba[i + 3] = 0xFF;
  }
  return image;
}

TEST(WindowsFramework, TrayClicksReachTheProgramOncePerGestureWithTheirPosition) {
  Heard heard;
  auto framework = make(heard);
  ASSERT_TRUE(framework);
  run_script(*framework, [&] {
    ASSERT_TRUE(framework->create_tray("ambrelle", solid_icon(), "Ambrelle").ok());
    EXPECT_TRUE(
        framework->set_tray_tooltip("Ambrelle \u2014 following the sun\nColour paused").ok());
    EXPECT_TRUE(framework->set_tray_icon(solid_icon()).ok());
    // Three by three pixels need 36 bytes and three are given, so the icon must be refused before
    // its pixels are read.
    EXPECT_FALSE(framework->set_tray_icon(Image{3, 3, {1, 2, 3}}).ok()) << "not an image";
    HWND shell_side = testing::message_window();
    ASSERT_NE(shell_side, nullptr);
    // What the shell sends for version 4 icons: the event, and where it happened.
    auto send = [&](std::initializer_list<UINT> events, int x, int y) {
      // wParam carries x in its low word and y in its high word; lParam carries the event in its
      // low word and the icon's id in its high word.
      for (UINT event : events)
        SendMessageW(shell_side, kTrayCallbackMessage, MAKEWPARAM(x, y), MAKELPARAM(event, 1));
    };
    // Moving over the icon is not a click and must add nothing to the five counted below.
    send({WM_MOUSEMOVE}, 5, 5);
    // One press arrives as three messages and must be reported once. The same holds for the right
    // button and its context menu message.
    send({WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}, 1890, 1060);
    send({WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}, 1700, 1070);
    send({WM_MBUTTONDOWN, WM_MBUTTONUP}, 12, 13);
    // The second press of a double click brings its own NIN_SELECT, which must not count again.
    // The y of 1061 tells this gesture apart from the first left click at 1060.
    send({WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT, WM_LBUTTONDBLCLK, WM_LBUTTONUP, NIN_SELECT},
         1890, 1061);
    // Enter on the icon focused from the keyboard (Win+B): the icon's corner.
    send({NIN_KEYSELECT, NIN_KEYSELECT}, 1880, 1050);
    std::lock_guard lock(heard.mutex);
    // Seventeen messages make five clicks: left, right, middle, double click and Enter. Asserted,
    // because the lines below index into the list.
    ASSERT_EQ(heard.clicks.size(), 5u);
    EXPECT_EQ(heard.clicks[0].button, MouseButton::Left);
    EXPECT_EQ(heard.clicks[0].position, (Point{1890, 1060}));
    EXPECT_EQ(heard.clicks[1].button, MouseButton::Right);
    EXPECT_EQ(heard.clicks[1].position, (Point{1700, 1070}));
    EXPECT_EQ(heard.clicks[2].button, MouseButton::Middle);
    EXPECT_EQ(heard.clicks[3].position, (Point{1890, 1061})) << "a double click opens once";
    EXPECT_EQ(heard.clicks[4].button, MouseButton::Left) << "Enter opens, and does not close again";
    EXPECT_EQ(heard.clicks[4].position, (Point{1880, 1050}));
  });
}

// The notification area's side of the icon, recorded on its way to Wine's.
struct ShellCalls {
  std::mutex mutex;
  std::vector<std::pair<DWORD, BOOL>> calls;  // guarded by mutex

  // The returned function keeps a pointer to this object, so the recorder must outlive the
  // framework it is given to. The test declares it first for that reason.
  TrayShell shell() {
    return {[this](DWORD message, NOTIFYICONDATAW* d) {
              // The real call is made before the lock is taken, so no lock is held while the shell
              // answers.
              const BOOL answer = Shell_NotifyIconW(message, d);
              std::lock_guard lock(mutex);
              calls.emplace_back(message, answer);
              return answer;
            },
            {}};
  }
  // Hands over the record and empties it in one locked step, so each check sees just the calls
  // made since the previous one.
  std::vector<std::pair<DWORD, BOOL>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

TEST(WindowsFramework, TrayIconStaysThroughTaskbarRestarts) {
  Heard heard;
  ShellCalls shell;
  WindowsOptions options;
  options.tray_shell = shell.shell();
  auto framework = make(heard, std::move(options));
  ASSERT_TRUE(framework);
  run_script(*framework, [&] {
    ASSERT_TRUE(framework->create_tray("ambrelle", solid_icon(), "Ambrelle").ok());
    HWND shell_side = testing::message_window();
    // Every program that registers this name gets the same number, so sending it by hand looks to
    // the window like the taskbar's own broadcast.
    const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // The shell knows an icon by its window and id. No flag is set, so NIM_MODIFY with this struct
    // changes nothing and just tells whether the shell still holds the icon.
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = shell_side;
    icon.uID = TrayIcon::kId;
    shell.take();

    // Explorer restarts: it forgets every icon, then announces itself.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &icon));
    SendMessageW(shell_side, taskbar_created, 0, 0);
    // A newly added icon starts with the old message format, so the version has to be set again
    // after each add or later clicks would arrive in another layout.
    EXPECT_EQ(shell.take(),
              (std::vector<std::pair<DWORD, BOOL>>{{NIM_ADD, TRUE}, {NIM_SETVERSION, TRUE}}));
    // The announcement without the loss (a change of the taskbar's scale):
    // the add is refused, the icon is still the program's to change.
    SendMessageW(shell_side, taskbar_created, 0, 0);
    EXPECT_EQ(shell.take(), (std::vector<std::pair<DWORD, BOOL>>{
                                {NIM_ADD, FALSE}, {NIM_MODIFY, TRUE}, {NIM_SETVERSION, TRUE}}));
    EXPECT_TRUE(framework->set_tray_tooltip("back").ok());
    EXPECT_EQ(shell.take(), (std::vector<std::pair<DWORD, BOOL>>{{NIM_MODIFY, TRUE}}));
    // The loss without the announcement: the next change puts it back.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &icon));
    // Which calls bring the icon back is left open here. The next line checks the outcome, by
    // asking the shell itself.
    EXPECT_TRUE(framework->set_tray_tooltip("found").ok());
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &icon)) << "the shell holds it again";
    shell.take();
  });
  // The framework object still exists at this point, so the icon is removed as the loop ends and
  // not in the destructor.
  EXPECT_EQ(shell.take(), (std::vector<std::pair<DWORD, BOOL>>{{NIM_DELETE, TRUE}}))
      << "gone with the program";
}

TEST(WindowsFramework, TheResizeFrameHasEdgesAndWideCornersAtEveryScale) {
  for (UINT dpi : {96u, 120u, 144u, 192u}) {
    SCOPED_TRACE(dpi);
    const int f = resize_frame(dpi);
    // The frame is the one at 96 dpi, scaled and rounded to the nearest pixel. Were it 5 there,
    // 120 dpi would give 6.25 and so 6, within the half pixel allowed.
    EXPECT_NEAR(f, resize_frame(96) * (dpi / 96.0), 0.5);
    // The settings window's size in physical pixels: at 120 dpi, 1125 by 825.
    const Size size{std::lround(900 * dpi / 96.0), std::lround(660 * dpi / 96.0)};
    const int w = size.width, h = size.height;
    struct Case {
      POINT at;
      LRESULT hit;
    };
    // Edges are f deep and corners reach 2f along them; points count from the window's top left.
    // With f = 8 and w = 900, the top row is the left corner up to x = 15, plain top edge from 16
    // to 883, and the right corner from 884. Each limit is tried from both sides.
    const std::vector<Case> cases = {
        {{0, 0}, HTTOPLEFT},
        {{2 * f - 1, 0}, HTTOPLEFT},
        {{0, 2 * f - 1}, HTTOPLEFT},
        {{2 * f, 0}, HTTOP},
        {{w / 2, f - 1}, HTTOP},
        {{w / 2, f}, HTCLIENT},
        {{w - 1, 0}, HTTOPRIGHT},
        {{w - 2 * f, f - 1}, HTTOPRIGHT},
        {{w - 1, 2 * f}, HTRIGHT},
        {{w - f, h / 2}, HTRIGHT},
        {{w - f - 1, h / 2}, HTCLIENT},
        {{w - 1, h - 1}, HTBOTTOMRIGHT},
        {{w / 2, h - 1}, HTBOTTOM},
        {{w / 2, h - f - 1}, HTCLIENT},
        {{0, h - 1}, HTBOTTOMLEFT},
        {{f - 1, h - 2 * f}, HTBOTTOMLEFT},
        {{0, h / 2}, HTLEFT},
        {{f, h / 2}, HTCLIENT},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(resize_hit(size, c.at, f), c.hit) << c.at.x << "," << c.at.y;
    }
  }
}

TEST(WindowsFramework, TheEndOfTheSessionPutsTheColourBackAndEndsTheLoop) {
  Heard heard;
  auto framework = make(heard);
  ASSERT_TRUE(framework);
  const int code = run_script(*framework, [&] {
    HWND shell_side = testing::message_window();
    // The system only asks here, and another program may still refuse, so the answer is yes and
    // nothing may be put back yet.
    EXPECT_EQ(SendMessageW(shell_side, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    {
      // The inner scope releases the mutex before the next SendMessageW, which waits for the
      // loop's thread to report the exit into the same heard.
      std::lock_guard lock(heard.mutex);
      EXPECT_TRUE(heard.exits.empty()) << "asking is not ending";
    }
    // TRUE says that the session really ends. Windows may end the process once this message is
    // answered, so the exit must have been heard by the time the call returns and cannot be left
    // to a queued task.
    SendMessageW(shell_side, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    std::lock_guard lock(heard.mutex);
    EXPECT_EQ(heard.exits, std::vector<int>{0});
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(heard.exits, std::vector<int>{0}) << "the exit after it does not restore twice";
}

// Without the WebView2 runtime (no loader beside the program, none
// installed) the failure is known at start: the user is told at once, no
// window opens empty, and the tray's clicks open a native menu that tells it
// again or quits through the program's exit.
TEST(WindowsFramework, WithoutTheRuntimeNoWindowOpensAndTheTrayOffersItsOwnMenu) {
  ambrelle::testing::TempDir data, no_loader;
  Heard heard;
  std::atomic<int> told{0};
  std::atomic<int> texts_asked{0};
  WindowsOptions options;
  options.webview_data_folder = data.path() / "WebView2";
  options.webview_loader_folder = no_loader.path();
  // The process id in the name keeps test runs at the same time from looking at one key, and
  // nothing here creates it.
  options.webview_runtime_keys = {{HKEY_CURRENT_USER, L"Software\\AmbrelleTests\\no-runtime-" +
                                                          std::to_wstring(GetCurrentProcessId())}};
  options.tell_runtime_missing = [&](bool) {
    ++told;
    return false;
  };
  options.tray_menu_texts = [&] {
    ++texts_asked;
    return TrayMenuTexts{"Okna niedost\u0119pne", "Zako\u0144cz"};
  };
  auto framework = make(heard, std::move(options));
  ASSERT_TRUE(framework);
  const int code = run_script(*framework, [&] {
    // The runtime's failure is heard on the loop, and the message is posted
    // from there: a turn after the one this script may have caught.
    EXPECT_TRUE(ambrelle::testing::eventually([&] { return told.load() > 0; }, 10s))
        << "told at start, before any window is asked for";
    ASSERT_TRUE(framework->create_tray("ambrelle", solid_icon(), "Ambrelle").ok());
    for (const WindowOptions& o : {popover("panel"), settings_window()}) {
      SCOPED_TRACE(o.label);
      // Creating a window still succeeds without the runtime, so callers keep their usual path.
      // show() is the call that fails, while focus() does nothing and reports no error.
      auto window = framework->create_window(o);
      ASSERT_TRUE(window.ok());
      EXPECT_FALSE((*window)->show().ok());
      EXPECT_TRUE((*window)->focus().ok());
      EXPECT_EQ((*window)->visible().value_or(true), false);
      // IsWindowVisible is false for a null handle too, so this holds whether or not a native
      // window was made.
      EXPECT_FALSE(IsWindowVisible(window_titled(std::wstring(o.title.begin(), o.title.end()))));
    }
    // Lets the loop work through its queue first, so that a second message set off by the two
    // windows would be counted.
    settle(*framework);
    EXPECT_EQ(told.load(), 1) << "once";

    HWND shell_side = testing::message_window();
    auto click = [&](std::initializer_list<UINT> events) {
      // Posted, as the shell does: the menu's own loop runs until it closes.
      for (UINT event : events)
        PostMessageW(shell_side, kTrayCallbackMessage, MAKEWPARAM(1850, 1060),
                     MAKELPARAM(event, 1));
    };
    click({WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT});
    auto menu = wait_for_menu(10s);
    ASSERT_TRUE(menu.has_value()) << "a left click opens the menu";
    EXPECT_EQ(menu->items,
              (std::vector<std::wstring>{L"Okna niedost\u0119pne", L"", L"Zako\u0144cz"}));
    EXPECT_EQ(menu->default_item, L"Okna niedost\u0119pne");
    choose(*menu, L"Okna niedost\u0119pne");
    // The choice is carried out on the loop, so the count is polled, for two seconds at most.
    for (int i = 0; i < 200 && told.load() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(told.load(), 2) << "told again when asked";

    click({WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU});
    menu = wait_for_menu(10s);
    ASSERT_TRUE(menu.has_value()) << "so does a right click";
    EXPECT_EQ(texts_asked.load(), 2) << "texts asked for each time, in the language of the moment";
    {
      std::lock_guard lock(heard.mutex);
      EXPECT_TRUE(heard.clicks.empty()) << "nothing for popovers that cannot open";
    }
    choose(*menu, L"Zako\u0144cz");
    // A refused post means that the loop has ended. Waiting for that, five seconds at most, lets
    // the menu's own exit finish before the script returns and run_script() ends the run.
    for (int i = 0; i < 500 && framework->post([] {}); ++i) std::this_thread::sleep_for(10ms);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(heard.exits, std::vector<int>{0}) << "quit through the program's exit";
}

// The answer of a bind_shortcuts() call, waited for.
std::vector<ShortcutState> bind(Framework& framework, std::vector<KeyChord> chords) {
  // The callback captures these locals by reference, so the function must not return before the
  // answer has arrived. It is called from the script's thread, which leaves the loop free while
  // this thread waits.
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::vector<ShortcutState>> states;
  framework.bind_shortcuts(std::move(chords), [&](std::vector<ShortcutState> answer) {
    std::lock_guard lock(mutex);
    states = std::move(answer);
    // Notified under the lock: otherwise the waiting thread could wake, return and destroy the
    // condition variable while this call still uses it.
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  // The predicate covers an answer that came before the wait began, and wake-ups without cause.
  done.wait(lock, [&] { return states.has_value(); });
  return *states;
}

// Presses the keys in the order given and releases them in reverse, as a hand would: Ctrl, Alt and
// F10 make six inputs, with F10 the first to go up. One SendInput call keeps other input from
// getting in between.
void press_keys(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = key;
    inputs.push_back(down);
  }
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
    INPUT up{};
    up.type = INPUT_KEYBOARD;
    up.ki.wVk = *it;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(up);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// A hotkey that another thread registered first is as taken as another
// program's: reported, while the rest are bound and their presses reach the
// program; binding a new set lets go of the old.
TEST(WindowsFramework, ShortcutsAreBoundOrReportedHeldAndTheirPressesArrive) {
  Heard heard;
  auto framework = make(heard);
  ASSERT_TRUE(framework);
  const KeyChord held = parse_key_chord("Ctrl+Alt+F9").value();
  const KeyChord free = parse_key_chord("Ctrl+Alt+F10").value();
  const int code = run_script(*framework, [&] {
    // The other holder: a window of this (the script's) thread.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(RegisterHotKey(other, 7, MOD_CONTROL | MOD_ALT, VK_F9));
    // The answers follow the order of the chords asked for, and one that is taken does not undo
    // the others.
    EXPECT_EQ(bind(*framework, {held, free}),
              (std::vector<ShortcutState>{ShortcutState::HeldElsewhere, ShortcutState::Bound}));
    // A combination can be registered once in the whole session, so this refusal proves that the
    // framework really holds it.
    EXPECT_FALSE(RegisterHotKey(other, 8, MOD_CONTROL | MOD_ALT, VK_F10)) << "ours now";

    press_keys({VK_CONTROL, VK_MENU, VK_F10});
    EXPECT_TRUE(::ambrelle::testing::eventually(
        [&] {
          std::lock_guard lock(heard.mutex);
          return heard.shortcuts.size() == 1;
        },
        5s));
    {
      std::lock_guard lock(heard.mutex);
      EXPECT_EQ(heard.shortcuts, std::vector<KeyChord>{free});
    }

    EXPECT_TRUE(UnregisterHotKey(other, 7)) << GetLastError();
    EXPECT_EQ(bind(*framework, {held}), std::vector<ShortcutState>{ShortcutState::Bound})
        << "free once its holder let go";
    // The set bound just before leaves out F10, so registering it here succeeds only if the
    // framework gave it up.
    EXPECT_TRUE(RegisterHotKey(other, 8, MOD_CONTROL | MOD_ALT, VK_F10))
        << "released by the new set";
    UnregisterHotKey(other, 8);
    // An empty set unbinds everything and still gets an answer, without which bind() would wait
    // for ever.
    EXPECT_TRUE(bind(*framework, {}).empty());
    DestroyWindow(other);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace ambrelle::win
