/*
 * Keeps the state of the simulated desktop in memory: its windows by label, which of them has the
 * focus, how they are stacked, and the tray icon. Calls change that state at once; what the
 * program has to hear about is queued until take_events collects it, and picture gives the whole
 * state as JSON for display. Window rectangles are in physical pixels, while requested sizes are
 * mostly logical and are converted with the scale of the monitor the window is on. Calls that name
 * an unknown window mostly fail with a message and change nothing.
 */
#include "framework/web/desktop_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace ambrelle::web {
namespace {

using nlohmann::json;

// Gives 0 for negative values and for NaN, which fails the comparison. Large values are capped
// before the cast, since converting a double outside the range of int32 is undefined.
std::int32_t to_physical(double logical, double scale) {
  const double value = std::round(logical * scale);
  if (!(value >= 0)) return 0;
  return static_cast<std::int32_t>(
      std::min(value, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// Shared area in square pixels, 0 when the rectangles merely touch. The sums are made in 64 bits,
// because x + width can pass the int32 limit.
std::int64_t overlap(const Rect& a, const Rect& b) {
  const std::int64_t w =
      std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
      std::max<std::int64_t>(a.x, b.x);
  const std::int64_t h =
      std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
      std::max<std::int64_t>(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// Zero inside the rectangle, otherwise measured to the nearest edge or corner. For a screen from x
// 0 to 1920, a point at x 2000 level with it gives dx 80 and dy 0, so 6400.
double distance_squared(const Rect& r, double x, double y) {
  const double dx =
      std::max({static_cast<double>(r.x) - x, 0.0, x - (static_cast<double>(r.x) + r.width)});
  const double dy =
      std::max({static_cast<double>(r.y) - y, 0.0, y - (static_cast<double>(r.y) + r.height)});
  return dx * dx + dy * dy;
}

// The right and bottom edges are excluded, so a point on the border of two adjoining screens
// belongs to one of them: x 1920 in the default layout is on the second.
bool contains(const Rect& r, Point p) {
  return p.x >= r.x && p.y >= r.y && p.x < static_cast<double>(r.x) + r.width &&
         p.y < static_cast<double>(r.y) + r.height;
}

json rect_json(const Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

Status gone(const std::string& label) {
  return fail("the window " + label + " is gone");
}

}  // namespace

DesktopModel::DesktopModel(DesktopLayout layout)
    : layout_(std::move(layout)), monitors_(monitors_of(layout_)) {}

std::optional<Monitor> DesktopModel::primary() const {
  if (layout_.primary >= monitors_.size()) return std::nullopt;
  return monitors_[layout_.primary];
}

std::optional<Monitor> DesktopModel::monitor_at(Point physical) const {
  for (const Monitor& m : monitors_) {
    if (contains(m.area, physical)) return m;
  }
  return std::nullopt;
}

// The monitor that holds the largest part of `rect`; on a tie the earlier one stays. An empty
// rectangle overlaps nothing and is placed by its centre instead. The result is null when there
// are no monitors, and otherwise points into monitors_.
const Monitor* DesktopModel::monitor_of(const Rect& rect) const {
  const Monitor* best = nullptr;
  std::int64_t best_overlap = 0;
  for (const Monitor& m : monitors_) {
    if (const std::int64_t o = overlap(rect, m.area); o > best_overlap) {
      best = &m;
      best_overlap = o;
    }
  }
  if (best) return best;
  // Off every screen: the nearest one, as the system's "nearest monitor".
  const double cx = rect.x + rect.width / 2.0;
  const double cy = rect.y + rect.height / 2.0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const Monitor& m : monitors_) {
    if (const double d = distance_squared(m.area, cx, cy); d < best_distance) {
      best = &m;
      best_distance = d;
    }
  }
  return best;
}

double DesktopModel::scale_of(const Rect& rect) const {
  const Monitor* m = monitor_of(rect);
  return m ? m->scale_factor : 1.0;
}

Status DesktopModel::create(const WindowOptions& options) {
  if (options.label.empty()) return fail("a window needs a label");
  if (windows_.contains(options.label))
    return fail("a window called " + options.label + " exists already");
  // A new window is sized for the primary monitor. Without one, scale 1 and a 1920×1080 area stand
  // in, so creation still works.
  const auto home = primary();
  const double scale = home ? home->scale_factor : 1.0;
  const Rect work = home ? home->work_area : Rect{0, 0, 1920, 1080};
  double width = options.width;
  double height = options.height;
  // The minimum is logical, like the requested size, so it is applied before scaling.
  if (options.min_size) {
    width = std::max(width, static_cast<double>(options.min_size->width));
    height = std::max(height, static_cast<double>(options.min_size->height));
  }
  WindowState state;
  state.options = options;
  state.rect = {work.x, work.y, to_physical(width, scale), to_physical(height, scale)};
  // A window 400 pixels wide in a work area 1920 wide starts 760 pixels in. One larger than the
  // work area gets a negative offset and sticks out equally on both sides.
  if (options.centered) {
    state.rect.x = work.x + (work.width - state.rect.width) / 2;
    state.rect.y = work.y + (work.height - state.rect.height) / 2;
  }
  // The counter only grows, so a higher number means raised more recently.
  state.stacking = next_stacking_++;
  windows_.emplace(options.label, std::move(state));
  return {};
}

bool DesktopModel::exists(const std::string& label) const {
  return windows_.contains(label);
}

const WindowState* DesktopModel::find(const std::string& label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

WindowState* DesktopModel::get(const std::string& label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

std::vector<std::string> DesktopModel::labels() const {
  std::vector<std::string> all;
  for (const auto& [label, state] : windows_) all.push_back(label);
  return all;
}

Status DesktopModel::show(const std::string& label) {
  WindowState* w = get(label);
  if (!w) return gone(label);
  // Only a window that was hidden comes to the front; showing a visible one again leaves the order
  // alone. The focus does not move either way; that takes a call to focus().
  if (!w->visible) w->stacking = next_stacking_++;
  w->visible = true;
  return {};
}

void DesktopModel::lose_focus_of(const std::string& label) {
  if (focused_ == label) {
    focused_.reset();
    events_.emplace_back(label, WindowEvent::FocusLost);
  }
}

Status DesktopModel::hide(const std::string& label) {
  WindowState* w = get(label);
  if (!w) return gone(label);
  w->visible = false;
  lose_focus_of(label);
  return {};
}

Status DesktopModel::focus(const std::string& label) {
  WindowState* w = get(label);
  if (!w) return gone(label);
  // A hidden or minimized window cannot take the focus. The request counts as a success and
  // changes nothing, so show() or unminimize() has to come first.
  if (!w->visible || w->minimized) return {};
  // Raised even when it has the focus already, as another window may have been shown above it
  // since.
  w->stacking = next_stacking_++;
  if (focused_ == label) return {};
  if (focused_) lose_focus_of(*focused_);
  focused_ = label;
  return {};
}

Status DesktopModel::minimize(const std::string& label) {
  WindowState* w = get(label);
  if (!w) return gone(label);
  // `visible` stays as it was: the two flags are independent, and picture() reports both.
  w->minimized = true;
  lose_focus_of(label);
  return {};
}

Status DesktopModel::unminimize(const std::string& label) {
  WindowState* w = get(label);
  if (!w) return gone(label);
  // Neither raises the window nor gives back the focus it lost when minimized.
  w->minimized = false;
  return {};
}

Status DesktopModel::toggle_maximize(const std::string& label) {
  WindowState* w = get(label);
  if (!w) return gone(label);
  // `restore` doubles as the maximized flag: it holds the earlier rectangle while the window is
  // maximized and is empty otherwise.
  if (w->restore) {
    w->rect = *w->restore;
    w->restore.reset();
  } else if (const Monitor* m = monitor_of(w->rect)) {
    w->restore = w->rect;
    w->rect = m->work_area;
  }
  return {};
}

Status DesktopModel::close(const std::string& label) {
  if (!windows_.erase(label)) return gone(label);
  // Unlike hide(), this queues no FocusLost, as the window no longer exists. Events queued earlier
  // stay, so take_events() can still name a closed window.
  if (focused_ == label) focused_.reset();
  return {};
}

Status DesktopModel::set_size(const std::string& label, double width, double height) {
  WindowState* w = get(label);
  if (!w) return gone(label);
  // NaN and infinity are refused here, before to_physical() could quietly turn them into 0 or the
  // largest size.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0) {
    return fail("a window size must be finite and not negative");
  }
  if (w->options.min_size) {
    width = std::max(width, static_cast<double>(w->options.min_size->width));
    height = std::max(height, static_cast<double>(w->options.min_size->height));
  }
  const double scale = scale_of(w->rect);
  // An explicit size ends the maximized state, so the next toggle maximizes again instead of going
  // back to an old rectangle.
  w->restore.reset();
  w->rect.width = to_physical(width, scale);
  w->rect.height = to_physical(height, scale);
  return {};
}

// Takes the pixels as given: no scaling, and the window's minimum size is not applied.
Status DesktopModel::set_physical_size(const std::string& label, Size size) {
  WindowState* w = get(label);
  if (!w) return gone(label);
  if (size.width < 0 || size.height < 0) return fail("a window size must not be negative");
  w->restore.reset();
  w->rect.width = size.width;
  w->rect.height = size.height;
  return {};
}

Status DesktopModel::set_position(const std::string& label, std::int32_t x, std::int32_t y) {
  WindowState* w = get(label);
  if (!w) return gone(label);
  // Read before the move, because the old scale is needed to recover the logical size. A 400×300
  // window going from scale 1 to 1.5 becomes 600×450; going back, it is 400×300 again.
  const double before = scale_of(w->rect);
  w->rect.x = x;
  w->rect.y = y;
  const double after = scale_of(w->rect);
  if (after != before) {
    // Per-monitor DPI: the window keeps its logical size on the new monitor.
    w->rect.width = to_physical(w->rect.width / before, after);
    w->rect.height = to_physical(w->rect.height / before, after);
  }
  return {};
}

Status DesktopModel::set_ignore_mouse(const std::string& label, bool ignore) {
  WindowState* w = get(label);
  if (!w) return gone(label);
  w->ignore_mouse = ignore;
  return {};
}

Result<double> DesktopModel::scale_factor(const std::string& label) const {
  const WindowState* w = find(label);
  if (!w) return fail("the window " + label + " is gone");
  return scale_of(w->rect);
}

// An unknown window is a failure, while a desktop without monitors is a success with an empty
// value.
Result<std::optional<Monitor>> DesktopModel::current_monitor(const std::string& label) const {
  const WindowState* w = find(label);
  if (!w) return fail("the window " + label + " is gone");
  const Monitor* m = monitor_of(w->rect);
  return m ? std::optional<Monitor>(*m) : std::nullopt;
}

void DesktopModel::blur() {
  if (focused_) lose_focus_of(*focused_);
}

Status DesktopModel::create_tray(std::string id, const Image& icon, std::string tooltip) {
  if (tray_id_) return fail("the tray icon exists already");
  // Set before the icon, because set_tray_icon() refuses to work while there is no id.
  tray_id_ = std::move(id);
  tray_tooltip_ = std::move(tooltip);
  return set_tray_icon(icon);
}

Status DesktopModel::set_tray_tooltip(std::string tooltip) {
  if (!tray_id_) return fail("there is no tray icon");
  tray_tooltip_ = std::move(tooltip);
  return {};
}

Status DesktopModel::set_tray_icon(const Image& icon) {
  if (!tray_id_) return fail("there is no tray icon");
  // Four bytes for each pixel, so a 32×32 image needs exactly 4096. The product is made in size_t
  // to keep large dimensions from wrapping. A refused image leaves the current icon and version in
  // place.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return fail("the tray image is not width × height RGBA pixels");
  }
  tray_icon_ = icon;
  // picture() carries this number and not the pixels, so a reader can tell from it that the image
  // was replaced.
  ++tray_icon_version_;
  return {};
}

std::optional<Rect> DesktopModel::tray_rect() const {
  return tray_rect_of(layout_);
}

std::vector<std::pair<std::string, WindowEvent>> DesktopModel::take_events() {
  // Hands over the queue in the order it was filled and leaves it empty, so each event is
  // delivered once.
  return std::exchange(events_, {});
}

// Merely asks: the window stays until close() is called. An unknown label is ignored.
void DesktopModel::request_close(const std::string& label) {
  if (exists(label)) events_.emplace_back(label, WindowEvent::CloseRequested);
}

json DesktopModel::picture() const {
  json screens = json::array();
  for (std::size_t index = 0; index < layout_.screens.size(); ++index) {
    const Screen& screen = layout_.screens[index];
    // Screens and monitors share their indexes, as monitors_of() makes one for each screen in
    // order.
    const Monitor& monitor = monitors_[index];
    json entry = {{"name", monitor.name},
                  {"area", rect_json(monitor.area)},
                  {"workArea", rect_json(monitor.work_area)},
                  {"scale", monitor.scale_factor},
                  {"primary", index == layout_.primary},
                  {"taskbarSide", side_name(screen.taskbar)}};
    // The key is left out for a screen without a taskbar.
    if (auto bar = taskbar_of(screen)) entry["taskbar"] = rect_json(*bar);
    screens.push_back(std::move(entry));
  }
  json windows = json::array();
  // Listed in the order of the map, not from back to front; for that a reader sorts by "stacking".
  for (const auto& [label, w] : windows_) {
    windows.push_back({{"label", label},
                       {"route", w.options.route},
                       {"title", w.options.title},
                       {"rect", rect_json(w.rect)},
                       {"scale", scale_of(w.rect)},
                       {"visible", w.visible},
                       {"minimized", w.minimized},
                       {"maximized", w.restore.has_value()},
                       {"focused", focused_ == label},
                       {"ignoreMouse", w.ignore_mouse},
                       {"transparent", w.options.transparent},
                       {"shadow", w.options.shadow},
                       {"alwaysOnTop", w.options.always_on_top},
                       {"stacking", w.stacking}});
  }
  // Stays null until the tray icon is created. Its "rect" is missing when the primary screen has
  // no taskbar to hold it.
  json tray = nullptr;
  if (tray_id_) {
    tray = {{"id", *tray_id_}, {"tooltip", tray_tooltip_}, {"iconVersion", tray_icon_version_}};
    if (auto rect = tray_rect()) tray["rect"] = rect_json(*rect);
  }
  return {{"kind", "desktop"},
          {"screens", std::move(screens)},
          {"windows", std::move(windows)},
          {"tray", tray}};
}

}  // namespace ambrelle::web
