/*
 * Plays a desktop in memory, so that shell code can be tested without real windows, a tray or
 * threads. A window keeps its physical rectangle and asks its owner for the monitor under it
 * whenever a scale is needed, so the scale follows the position. Posted tasks run at once on the
 * caller's thread, while thread bodies wait in a queue until run_next() takes them. Flags set by a
 * test make chosen calls fail.
 */
#include "fake_framework.hpp"

#include <fmt/core.h>
#include <cmath>

namespace ambrelle::testing {
namespace {

// The left and top edges belong to the rectangle, the right and bottom ones do not. Of two
// monitors side by side, x = 1920 is thus on the second alone.
bool contains(const Rect& r, double x, double y) {
  return x >= r.x && y >= r.y && x < static_cast<double>(r.x) + r.width &&
         y < static_cast<double>(r.y) + r.height;
}

// Rounds to the nearest pixel, halves away from zero: 220 at scale 1.5 gives 330.
std::int32_t scaled(double logical, double scale) {
  return static_cast<std::int32_t>(std::lround(logical * scale));
}

}  // namespace

Status FakeWindow::show() {
  calls.push_back("show");
  shown = true;
  return {};
}
Status FakeWindow::hide() {
  calls.push_back("hide");
  shown = false;
  // Hiding takes the focus away, but show() does not give it back; that needs focus().
  focused = false;
  return {};
}
Status FakeWindow::focus() {
  calls.push_back("focus");
  focused = true;
  return {};
}
Status FakeWindow::unminimize() {
  calls.push_back("unminimize");
  minimized = false;
  return {};
}
Status FakeWindow::close() {
  calls.push_back("close");
  closed = true;
  // This drops the framework's reference, which may be the last one, so no member may be touched
  // after it. A test that holds its own pointer can still look at `closed`.
  owner_.open_windows.erase(label_);
  return {};
}
Result<bool> FakeWindow::visible() {
  return shown;
}
Result<Size> FakeWindow::outer_size() {
  return Size{rect.width, rect.height};
}

Status FakeWindow::set_size(double width, double height) {
  // Refused before anything is recorded, so neither `calls` nor `rect` changes.
  if (fail_resize) return fail("the window refused its size");
  // Uses the scale of the monitor the window is on now, so the order of moving and sizing matters.
  // 360x240 at scale 1.5 is logged as "size 540x360".
  const double scale = scale_factor().value_or(1.0);
  return set_physical_size({scaled(width, scale), scaled(height, scale)});
}

Status FakeWindow::set_physical_size(Size size) {
  calls.push_back(fmt::format("size {}x{}", size.width, size.height));
  rect.width = size.width;
  rect.height = size.height;
  return {};
}

Status FakeWindow::set_position(std::int32_t x, std::int32_t y) {
  calls.push_back(fmt::format("position {},{}", x, y));
  // Taken before the move, since the scale is worked out from `rect`. A 220x220 window going from
  // scale 1 to 1.5 becomes 330x330; this change of size is not logged in `calls`.
  const double before = scale_factor().value_or(1.0);
  rect.x = x;
  rect.y = y;
  const double after = scale_factor().value_or(1.0);
  if (after != before) {
    // Per-monitor DPI: the system keeps the window's logical size.
    rect.width = scaled(rect.width / before, after);
    rect.height = scaled(rect.height / before, after);
  }
  return {};
}

Result<double> FakeWindow::scale_factor() {
  auto monitor = owner_.monitor_of(rect);
  // A window whose centre is on no monitor gets scale 1.
  return monitor ? monitor->scale_factor : 1.0;
}

Result<std::optional<Monitor>> FakeWindow::current_monitor() {
  return owner_.monitor_of(rect);
}

Status FakeWindow::set_ignore_mouse(bool ignore) {
  ignores_mouse = ignore;
  return {};
}

Status FakeWindow::emit(std::string_view event, std::string_view payload) {
  events.emplace_back(event, payload);
  return {};
}

FakeFramework::FakeFramework() {
  screens.push_back({"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1032}, 1.0});
  screens.push_back({"\\\\.\\DISPLAY2", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1368}, 1.5});
  // Lies in the primary's taskbar: rows 1040 to 1071, below the work area that ends at 1032.
  tray = Rect{1780, 1040, 32, 32};
}

std::shared_ptr<FakeWindow> FakeFramework::add_window(const std::string& label, double width,
                                                      double height) {
  // `primary` must be a valid index here, unlike in primary_monitor(). The window starts at the
  // top left of the work area, and a label already in use is taken over by the new window.
  const Monitor& home = screens[primary];
  auto window = std::make_shared<FakeWindow>(
      *this, label,
      Rect{home.work_area.x, home.work_area.y, scaled(width, home.scale_factor),
           scaled(height, home.scale_factor)});
  open_windows[label] = window;
  return window;
}

std::shared_ptr<FakeWindow> FakeFramework::fake(const std::string& label) {
  auto found = open_windows.find(label);
  return found == open_windows.end() ? nullptr : found->second;
}

// The centre decides, so a window across two monitors belongs to one. Halving as a double keeps
// the half pixel of an odd size.
std::optional<Monitor> FakeFramework::monitor_of(const Rect& rect) const {
  const double x = rect.x + rect.width / 2.0;
  const double y = rect.y + rect.height / 2.0;
  for (const Monitor& m : screens) {
    if (contains(m.area, x, y)) return m;
  }
  return std::nullopt;
}

int FakeFramework::run(std::function<void()> on_ready) {
  // There is no event loop: run() returns as soon as on_ready has.
  on_ready();
  return 0;
}
bool FakeFramework::post(std::function<void()> task) {
  // The task is done when post() returns, so a task that posts another runs it nested inside
  // itself.
  task();
  return true;
}
Status FakeFramework::request_exit(int) {
  return {};
}

std::shared_ptr<Window> FakeFramework::window(std::string_view label) {
  return fake(std::string(label));
}

std::vector<std::shared_ptr<Window>> FakeFramework::windows() {
  // The list holds its own pointers, so a caller can close windows while walking it. It is sorted
  // by label as text.
  std::vector<std::shared_ptr<Window>> all;
  for (auto& [label, window] : open_windows) all.push_back(window);
  return all;
}

Result<std::shared_ptr<Window>> FakeFramework::create_window(const WindowOptions& options) {
  // A refused call leaves no entry in `created`.
  if (fail_create) return fail("no more windows");
  created.push_back(options);
  return std::shared_ptr<Window>(add_window(options.label, options.width, options.height));
}

Result<std::vector<Monitor>> FakeFramework::monitors() {
  return screens;
}

Result<std::optional<Monitor>> FakeFramework::monitor_from_point(Point physical) {
  for (const Monitor& m : screens) {
    if (contains(m.area, physical.x, physical.y)) return std::optional<Monitor>(m);
  }
  return std::optional<Monitor>{};
}

Result<std::optional<Monitor>> FakeFramework::primary_monitor() {
  // An index past the end stands for a desktop without a primary monitor.
  if (primary >= screens.size()) return std::optional<Monitor>{};
  return std::optional<Monitor>(screens[primary]);
}

void FakeFramework::emit_all(std::string_view event, std::string_view payload) {
  for (auto& [label, window] : open_windows) (void)window->emit(event, payload);
}

Status FakeFramework::create_tray(std::string_view id, const Image& icon, std::string_view text) {
  tray_id = std::string(id);
  icons.push_back(icon);
  tooltip = std::string(text);
  return {};
}
Status FakeFramework::set_tray_tooltip(std::string_view text) {
  // The hook runs before the count and the failure check, so it sees refused calls too, and
  // `tooltip` still has the old text. A failed call is counted but leaves that text in place.
  if (on_tooltip) on_tooltip(text);
  ++tooltip_sets;
  if (fail_tooltip) return fail("no tray icon");
  tooltip = std::string(text);
  return {};
}
Status FakeFramework::set_tray_icon(const Image& icon) {
  icons.push_back(icon);
  return {};
}
std::optional<Rect> FakeFramework::tray_rect() {
  return tray;
}
Result<bool> FakeFramework::autostart_registered() {
  return false;
}
Status FakeFramework::set_autostart(bool) {
  return {};
}

Status FakeThreads::start(std::string name, std::function<void()> body) {
  if (refuse) return fail("Resource temporarily unavailable");
  // The name is copied here before it is moved into the queue on the next line.
  started.push_back(name);
  bodies.emplace_back(std::move(name), std::move(body));
  return {};
}

void FakeThreads::sleep_for(std::chrono::milliseconds duration) {
  // Recorded first, so the hook finds the current sleep in the list.
  sleeps.push_back(duration);
  if (during_sleep) during_sleep();
}

bool FakeThreads::run_next() {
  if (bodies.empty()) return false;
  // The body is taken out of the queue before it runs, so it may start further threads or lead to
  // another run_next() without upsetting the vector.
  auto body = std::move(bodies.front().second);
  bodies.erase(bodies.begin());
  body();
  return true;
}

}  // namespace ambrelle::testing
