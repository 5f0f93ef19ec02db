#pragma once
// A window framework in memory for the shell's tests: monitors with work
// areas and scale factors, windows with physical rectangles that take the
// scale of the monitor they sit on (and keep their logical size when a move
// takes them to another scale, as Windows does), a tray, and a log of calls.
// Single-threaded: the tests run the shell's threads on the test thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/framework.hpp"
#include "shell/threads.hpp"

namespace ambrelle::testing {

class FakeFramework;

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeFramework& owner, std::string label, Rect at)
      : rect(at), owner_(owner), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status unminimize() override;
  Status close() override;
  Result<bool> visible() override;
  Result<Size> outer_size() override;
  Status set_size(double width, double height) override;
  Status set_physical_size(Size size) override;
  Status set_position(std::int32_t x, std::int32_t y) override;
  Result<double> scale_factor() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Status set_ignore_mouse(bool ignore) override;
  Status emit(std::string_view event, std::string_view payload) override;

  // The window as the tests look at it.
  Rect rect;
  bool shown = false;
  bool focused = false;
  bool minimized = false;
  bool ignores_mouse = false;
  bool closed = false;
  bool fail_resize = false;
  std::vector<std::string> calls;  // "show", "position 8,1000", "size 360x240"...
  std::vector<std::pair<std::string, std::string>> events;

 private:
  FakeFramework& owner_;
  std::string label_;
};

class FakeFramework final : public Framework {
 public:
  // The default desktop: a 1920×1080 primary at scale 1 with a 48-pixel
  // taskbar at the bottom, and a 2560×1440 at scale 1.5 to its right with a
  // 72-pixel taskbar at the bottom.
  FakeFramework();

  // Adds a window of logical size `width` × `height` on the primary monitor.
  std::shared_ptr<FakeWindow> add_window(const std::string& label, double width, double height);
  std::shared_ptr<FakeWindow> fake(const std::string& label);
  std::optional<Monitor> monitor_of(const Rect& rect) const;

  int run(std::function<void()> on_ready) override;
  bool post(std::function<void()> task) override;
  Status request_exit(int code) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  Result<std::vector<Monitor>> monitors() override;
  Result<std::optional<Monitor>> monitor_from_point(Point physical) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  void emit_all(std::string_view event, std::string_view payload) override;
  Status create_tray(std::string_view id, const Image& icon, std::string_view tooltip) override;
  Status set_tray_tooltip(std::string_view tooltip) override;
  Status set_tray_icon(const Image& icon) override;
  std::optional<Rect> tray_rect() override;
  Result<bool> autostart_registered() override;
  Status set_autostart(bool enabled) override;

  std::vector<Monitor> screens;
  std::size_t primary = 0;
  std::map<std::string, std::shared_ptr<FakeWindow>> open_windows;
  std::vector<WindowOptions> created;  // every create_window, in order
  bool fail_create = false;
  std::optional<Rect> tray;
  std::optional<std::string> tray_id;
  std::string tooltip;
  int tooltip_sets = 0;      // set_tray_tooltip calls, failed ones too
  // Runs at the start of every set_tray_tooltip, on the caller's thread.
  std::function<void(std::string_view)> on_tooltip;
  std::vector<Image> icons;  // the tray's images, in the order they were set
  bool fail_tooltip = false;
};

// Threads that start nothing: a started body waits until the test runs it,
// on the test thread; sleeps return at once and are recorded.
class FakeThreads final : public Threads {
 public:
  Status start(std::string name, std::function<void()> body) override;
  void sleep_for(std::chrono::milliseconds duration) override;

  // Runs the oldest body still waiting. False when none waits.
  bool run_next();
  std::size_t waiting() const { return bodies.size(); }

  std::vector<std::string> started;  // names, in order
  std::vector<std::pair<std::string, std::function<void()>>> bodies;
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> during_sleep;  // runs inside each sleep, when set
  bool refuse = false;
};

}  // namespace ambrelle::testing
