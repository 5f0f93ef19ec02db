#pragma once
// The simulated desktop's window manager: the state of every window (its
// physical rectangle, visibility, focus, stacking), the tray icon, and the
// rules a window manager applies (a window takes the scale of the monitor it
// sits on; moving to a monitor of another scale keeps its logical size;
// minimum sizes; maximise to the work area; focus moves and is lost).
//
// Not thread-safe: the web framework keeps it behind its lock. Changes that
// the program must hear about (a window lost focus, a close was asked for)
// queue up as events that the framework hands to the program outside the lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "framework/framework.hpp"
#include "framework/web/desktop_layout.hpp"
#include "support/result.hpp"

namespace ambrelle::web {

struct WindowState {
  WindowOptions options;
  Rect rect;  // physical pixels
  bool visible = false;
  bool minimized = false;
  bool ignore_mouse = false;
  std::optional<Rect> restore;  // the rectangle before maximising; set while maximised
  std::uint64_t stacking = 0;   // higher is in front
};

class DesktopModel {
 public:
  explicit DesktopModel(DesktopLayout layout);

  const DesktopLayout& layout() const { return layout_; }
  const std::vector<Monitor>& monitors() const { return monitors_; }
  std::optional<Monitor> primary() const;
  std::optional<Monitor> monitor_at(Point physical) const;

  // Creates a hidden window: logical size at the primary monitor's scale,
  // centred in its work area or at its top-left corner. Fails when the label
  // is taken.
  Status create(const WindowOptions& options);
  bool exists(const std::string& label) const;
  const WindowState* find(const std::string& label) const;
  std::vector<std::string> labels() const;

  // Window operations; each fails with "the window {} is gone" when the label
  // does not exist (a closed identify window).
  Status show(const std::string& label);
  Status hide(const std::string& label);
  Status focus(const std::string& label);  // a hidden or minimised window is not focused
  Status minimize(const std::string& label);
  Status unminimize(const std::string& label);
  Status toggle_maximize(const std::string& label);
  Status close(const std::string& label);
  Status set_size(const std::string& label, double width, double height);  // logical
  Status set_physical_size(const std::string& label, Size size);
  Status set_position(const std::string& label, std::int32_t x, std::int32_t y);
  Status set_ignore_mouse(const std::string& label, bool ignore);
  Result<double> scale_factor(const std::string& label) const;
  // The monitor the window overlaps most; the nearest when it overlaps none.
  Result<std::optional<Monitor>> current_monitor(const std::string& label) const;

  // A click on the desktop outside every window: the focused one loses focus.
  void blur();
  const std::optional<std::string>& focused() const { return focused_; }

  // The tray icon; `create_tray` may be called once.
  Status create_tray(std::string id, const Image& icon, std::string tooltip);
  Status set_tray_tooltip(std::string tooltip);
  Status set_tray_icon(const Image& icon);
  bool has_tray() const { return tray_id_.has_value(); }
  const std::string& tray_tooltip() const { return tray_tooltip_; }
  const Image& tray_icon() const { return tray_icon_; }
  std::uint64_t tray_icon_version() const { return tray_icon_version_; }
  std::optional<Rect> tray_rect() const;

  // Events for the program, oldest first; taking them empties the queue.
  std::vector<std::pair<std::string, WindowEvent>> take_events();
  void request_close(const std::string& label);

  // The picture the desktop page draws: screens, taskbars, tray and windows.
  nlohmann::json picture() const;

 private:
  WindowState* get(const std::string& label);
  const Monitor* monitor_of(const Rect& rect) const;
  double scale_of(const Rect& rect) const;
  void lose_focus_of(const std::string& label);

  DesktopLayout layout_;
  std::vector<Monitor> monitors_;
  std::map<std::string, WindowState> windows_;
  std::optional<std::string> focused_;
  std::uint64_t next_stacking_ = 1;
  std::optional<std::string> tray_id_;
  std::string tray_tooltip_;
  Image tray_icon_;
  std::uint64_t tray_icon_version_ = 0;
  std::vector<std::pair<std::string, WindowEvent>> events_;
};

}  // namespace ambrelle::web
