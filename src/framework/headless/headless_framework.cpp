// Threading: run() owns the main loop; post() may be called from any thread.
// Window records are guarded by one mutex, the task queue by another.

#include "framework/headless/headless_framework.hpp"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace ambrelle {
namespace {

// A window that exists only as its visibility, size and position. Calls that would need a real
// desktop or document, such as focus() and emit(), succeed without effect, so the program's flow
// continues as if they had worked.
class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(WindowOptions options, const Monitor& monitor)
      : options_(std::move(options)), monitor_(monitor) {
    // Logical pixels are stored as physical ones without applying the scale factor; 360.5 becomes
    // 361, since lround rounds halves away from zero.
    size_ = {static_cast<std::int32_t>(std::lround(options_.width)),
             static_cast<std::int32_t>(std::lround(options_.height))};
  }

  const std::string& label() const override { return options_.label; }
  Status show() override { return set_visible(true); }
  Status hide() override { return set_visible(false); }
  Status focus() override { return {}; }
  Status unminimize() override { return {}; }
  Status close() override { return set_visible(false); }
  Result<bool> visible() override {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  Result<Size> outer_size() override {
    std::lock_guard lock(mutex_);
    return size_;
  }
  Status set_size(double width, double height) override {
    // Checked before rounding because lround has no defined result for NaN or infinity. Zero is
    // accepted.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0) {
      return fail("the size is not a size");
    }
    std::lock_guard lock(mutex_);
    size_ = {static_cast<std::int32_t>(std::lround(width)), static_cast<std::int32_t>(std::lround(height))};
    return {};
  }
  Status set_physical_size(Size size) override {
    std::lock_guard lock(mutex_);
    size_ = size;
    return {};
  }
  Status set_position(std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mutex_);
    position_ = {static_cast<double>(x), static_cast<double>(y)};
    return {};
  }
  Result<double> scale_factor() override { return monitor_.scale_factor; }
  Result<std::optional<Monitor>> current_monitor() override { return std::optional<Monitor>(monitor_); }
  Status set_ignore_mouse(bool) override { return {}; }
  Status emit(std::string_view, std::string_view) override { return {}; }

 private:
  Status set_visible(bool visible) {
    std::lock_guard lock(mutex_);
    visible_ = visible;
    return {};
  }

  // Both are const after construction, which is why label(), scale_factor() and current_monitor()
  // read them without the mutex.
  const WindowOptions options_;
  const Monitor monitor_;
  std::mutex mutex_;
  bool visible_ = false;  // guarded by mutex_
  Size size_;             // guarded by mutex_
  Point position_;        // guarded by mutex_
};

// Runs the task queue on the thread that calls run() and keeps windows, tooltip and autostart flag
// as plain records. Exit is itself a queued task, so it takes its turn behind work posted earlier.
class HeadlessFramework final : public Framework {
 public:
  HeadlessFramework(FrameworkEvents& events, HeadlessScreen screen)
      : events_(events), screen_(std::move(screen)) {}

  int run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    std::unique_lock lock(tasks_mutex_);
    for (;;) {
      tasks_changed_.wait(lock, [this] { return !tasks_.empty() || exit_code_.has_value(); });
      // The exit code alone does not end the loop; the queue must be empty too. With the exit task
      // and then A queued, the first sets the code, A still runs, and only then does the loop
      // break.
      if (tasks_.empty() && exit_code_) break;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task runs unlocked because it may call post() or request_exit(), which take
      // tasks_mutex_ themselves.
      lock.unlock();
      task();
      lock.lock();
    }
    // Still under the lock that saw the queue empty, so no post() can slip in between: a task is
    // either accepted before this and run, or refused with false.
    running_ = false;
    return *exit_code_;
  }

  bool post(std::function<void()> task) override {
    {
      std::lock_guard lock(tasks_mutex_);
      if (!running_) return false;
      tasks_.push_back(std::move(task));
    }
    tasks_changed_.notify_one();
    return true;
  }

  Status request_exit(int code) override {
    // on_exit() is called on the loop's thread, before the code is stored and with no lock held,
    // so it may still post work and that work is run. If two requests are queued, with codes 0 and
    // 3, both tasks run and run() returns 3.
    if (!post([this, code] {
          events_.on_exit(code);
          std::lock_guard lock(tasks_mutex_);
          exit_code_ = code;
        })) {
      return fail("the main loop has ended");
    }
    return {};
  }


  std::shared_ptr<Window> window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  std::vector<std::shared_ptr<Window>> windows() override {
    std::lock_guard lock(windows_mutex_);
    // Returns a copy, in label order. The caller can use the windows without windows_mutex_ held,
    // and the shared pointers keep them alive.
    std::vector<std::shared_ptr<Window>> all;
    for (auto& [label, window] : windows_) all.push_back(window);
    return all;
  }

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override {
    // Held across both the lookup and the insertion, so two threads cannot both create the same
    // label.
    std::lock_guard lock(windows_mutex_);
    if (windows_.count(options.label) > 0) return fail("a window named " + options.label + " exists");
    auto window = std::make_shared<HeadlessWindow>(options, screen_.monitor);
    windows_[options.label] = window;
    return std::shared_ptr<Window>(window);
  }

  Result<std::vector<Monitor>> monitors() override { return std::vector<Monitor>{screen_.monitor}; }
  Result<std::optional<Monitor>> monitor_from_point(Point physical) override {
    const Rect& a = screen_.monitor.area;
    // The left and top edges belong to the monitor, the right and bottom ones do not: at width
    // 1920 from x = 0, 1919.5 is inside and 1920 is outside.
    bool inside = physical.x >= a.x && physical.y >= a.y && physical.x < a.x + a.width &&
                  physical.y < a.y + a.height;
    return inside ? std::optional<Monitor>(screen_.monitor) : std::nullopt;
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    return std::optional<Monitor>(screen_.monitor);
  }

  void emit_all(std::string_view, std::string_view) override {}

  Status create_tray(std::string_view, const Image&, std::string_view tooltip) override {
    return set_tray_tooltip(tooltip);
  }
  Status set_tray_tooltip(std::string_view tooltip) override {
    std::lock_guard lock(windows_mutex_);
    tooltip_ = tooltip;
    return {};
  }
  Status set_tray_icon(const Image&) override { return {}; }
  std::optional<Rect> tray_rect() override {
    const Rect& a = screen_.monitor.area;
    // A made-up icon place near the bottom right corner. On the default 1920 × 1080 screen it is x
    // = 1820, y = 1040, 24 wide and 40 high, which fills the strip below the 1040-pixel work area.
    return Rect{a.x + a.width - 100, a.y + a.height - 40, 24, 40};
  }

  // Start at login has no meaning without a desktop session; it is remembered only.
  Result<bool> autostart_registered() override {
    std::lock_guard lock(windows_mutex_);
    return autostart_;
  }
  Status set_autostart(bool enabled) override {
    std::lock_guard lock(windows_mutex_);
    autostart_ = enabled;
    return {};
  }

 private:
  // Held by reference, so the receiver must outlive this object.
  FrameworkEvents& events_;
  const HeadlessScreen screen_;

  std::mutex tasks_mutex_;
  std::condition_variable tasks_changed_;
  std::deque<std::function<void()>> tasks_;  // guarded by tasks_mutex_
  std::optional<int> exit_code_;             // guarded by tasks_mutex_
  bool running_ = true;                      // guarded by tasks_mutex_

  // Separate from tasks_mutex_, and no method here holds both, so there is no lock order to keep
  // between them.
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;  // guarded by windows_mutex_
  std::string tooltip_;                                              // guarded by windows_mutex_
  bool autostart_ = false;                                           // guarded by windows_mutex_
};

}  // namespace

std::unique_ptr<Framework> make_headless_framework(FrameworkEvents& events, HeadlessScreen screen) {
  return std::make_unique<HeadlessFramework>(events, std::move(screen));
}

}  // namespace ambrelle
