/*
 * Opening a popover runs through one path: the other popover is hidden, the anchor recorded, and
 * the window then either placed and shown at once or parked as pending. A pending popover is
 * released by the first successful fit or by a single grace thread, whichever comes first, and
 * both end in the same show call. Hiding withdraws a parked request, so a late release cannot
 * bring the window back. Framework calls that fail are mostly logged or ignored, and the rest of
 * the sequence still runs.
 */
#include "shell/popovers.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/placement.hpp"
#include "support/log.hpp"

namespace ambrelle {
namespace {

inline constexpr log::Target kLog{"ambrelle_lib::windowing"};

// Guards the drawn and pending sets in fit and the hide in close, so a label such as "settings"
// can be resized through fit but never enters the popover state there.
bool is_popover(std::string_view label) {
  return label == "panel" || label == "menu";
}

// Folds a failed query and a successful but empty one into the same nullopt, so place can fall
// back with one test.
template <typename T>
std::optional<T> value_of(Result<std::optional<T>> result) {
  if (!result) return std::nullopt;
  return std::move(result).value();
}

// Moves a window of outer size `size` into the work area of `monitor`.
void move_into(Window& window, Size size, const Monitor& monitor, std::optional<Point> anchor) {
  const Rect& area = monitor.work_area;
  const Position at = popover_position(size, area, anchor);
  kLog.debug("placing a popover at {},{} ({}x{}) in a work area of {},{} {}x{}", at.x, at.y,
             size.width, size.height, area.x, area.y, area.width, area.height);
  // A failed move is only logged: the window keeps its old position and the caller still goes on
  // to show it.
  if (auto moved = window.set_position(at.x, at.y); !moved) {
    kLog.debug("could not position a popover: {}", moved.error());
  }
}

}  // namespace

std::shared_ptr<Popovers> Popovers::create(Framework& framework, Options options) {
  return std::make_shared<Popovers>(framework, std::move(options));
}

// A null threads option or an empty clock is replaced here, so the other methods can use threads_
// and now_ without checking them.
Popovers::Popovers(Framework& framework, Options options)
    : framework_(framework),
      threads_(options.threads ? std::move(options.threads) : owned_threads()),
      grace_(options.grace),
      now_(options.now ? std::move(options.now) : [] { return std::chrono::steady_clock::now(); }),
      tray_click_after_focus_loss_(options.tray_click_after_focus_loss) {}

// The grace body captures this and uses the state, the anchors and the framework. Stopping in the
// destructor body joins it while the members still exist; they are destroyed only afterwards.
Popovers::~Popovers() { threads_->stop(); }

void Popovers::open_panel(std::optional<Point> anchor) {
  open("panel", "menu", anchor);
}

void Popovers::open_menu(std::optional<Point> anchor) {
  open("menu", "panel", anchor);
}

// Works because hide leaves the recorded anchors alone. If the menu was opened at (1900, 1060),
// the panel is recorded and placed at that same point; if the menu has no anchor, the panel's own
// is erased and it goes to the primary monitor.
void Popovers::open_panel_from_menu() {
  open_panel(this->anchor("menu"));
}

// The order matters: the anchor must be recorded before show, which reads it back for placing.
// Hiding the other one first also drops its pending request, so the two do not both appear when
// the grace period ends.
void Popovers::open(const std::string& label, const std::string& other,
                    std::optional<Point> anchor) {
  hide(other);
  record_anchor(label, anchor);
  show(label);
}

void Popovers::record_anchor(const std::string& label, std::optional<Point> anchor) {
  auto anchors = anchors_.lock();
  if (!anchors) return;
  if (anchor) {
    (**anchors)[label] = *anchor;
  } else {
    (*anchors)->erase(label);
  }
}

std::optional<Point> Popovers::anchor(const std::string& label) {
  auto anchors = anchors_.lock();
  if (!anchors) return std::nullopt;
  auto found = (*anchors)->find(label);
  if (found == (*anchors)->end()) return std::nullopt;
  return found->second;
}

bool Popovers::is_pending(const std::string& label) {
  auto state = state_.lock();
  return state && (*state)->pending.contains(label);
}

void Popovers::show(const std::string& label) {
  auto window = framework_.window(label);
  if (!window) {
    kLog.error("the {} window is missing", label);
    return;
  }
  bool drawn = true;
  bool start_grace = false;
  // The lock lives only as long as this if statement. Placing, showing and starting the thread
  // come after it, since release_after_grace takes the same lock and may run directly from here.
  if (auto state = state_.lock()) {
    State& s = **state;
    if (!s.drawn.contains(label)) {
      drawn = false;
      s.pending.insert(label);
      // exchange returns the old flag, so only the first show that has to wait starts the timer.
      // The flag is never reset, and need not be: the release marks both popovers as drawn, after
      // which show no longer waits.
      start_grace = !std::exchange(s.grace_started, true);
    }
  }
  if (drawn) {
    // A poisoned state counts as drawn: better a popover shown early than never.
    place(*window, anchor(label));
    (void)window->show();
    (void)window->focus();
    return;
  }
  kLog.debug("{} has nothing on it yet; it will open when it has", label);
  framework_.prepare_window(label);
  if (!start_grace) return;
  // The thread is joined before this object goes (the destructor).
  auto started = threads_->start("lumo-popover-grace", [this] {
    threads_->sleep_for(grace_);
    release_after_grace();
  });
  // Without a timer nothing would end the wait except a fit, so the popover is released at once,
  // even though it is still undrawn.
  if (!started) {
    kLog.warn("could not start the popover timer: {}", started.error());
    release_after_grace();
  }
}

// Both labels are marked as drawn before show is called again; otherwise show would put them
// straight back into pending. The pending set is swapped out under the lock and walked after it is
// released, because show locks the state itself. If a fit or a hide has already emptied the set,
// this opens nothing.
void Popovers::release_after_grace() {
  std::set<std::string> taken;
  if (auto state = state_.lock()) {
    (*state)->drawn.insert("panel");
    (*state)->drawn.insert("menu");
    taken = std::exchange((*state)->pending, {});
  }
  for (const std::string& label : taken) {
    kLog.warn("{} never drew anything; opening it as it is", label);
    show(label);
  }
}

void Popovers::hide(const std::string& label) {
  // Dropped before the window is hidden and even when the window is missing, so a later fit finds
  // nothing pending and leaves the popover closed.
  if (auto state = state_.lock()) (*state)->pending.erase(label);
  if (auto window = framework_.window(label)) (void)window->hide();
}

void Popovers::hide_on_focus_loss(const std::string& label) {
  hide(label);
  if (auto state = state_.lock()) (*state)->lost_focus[label] = now_();
}

// With a limit of 500 ms, a focus loss at 1000 ms and a click at 1300 ms give 300 < 500, so true;
// asking again finds no mark and gives false. A mark that is too old is erased as well. With a
// limit of zero the answer is always false on a steady clock, since the elapsed time is never
// below zero.
bool Popovers::take_focus_loss(const std::string& label) {
  std::optional<std::chrono::steady_clock::time_point> lost;
  if (auto state = state_.lock()) {
    auto& marks = (*state)->lost_focus;
    if (auto found = marks.find(label); found != marks.end()) {
      lost = found->second;
      marks.erase(found);
    }
  }
  return lost && now_() - *lost < tray_click_after_focus_loss_;
}

void Popovers::close(const std::string& label) {
  if (is_popover(label)) {
    hide(label);
  } else {
    kLog.debug("nothing to close for {}", label);
  }
}

// Resizes first and places second, because place works from the window's current outer size. Each
// early return hands back the requested height and leaves the popover uncounted as drawn, so a
// failed resize does not release a waiting show.
double Popovers::fit(const std::string& label, double height) {
  auto window = framework_.window(label);
  if (!window) return height;
  const auto size = popover_size(label, height);
  if (!size) return height;
  if (auto resized = window->set_size(size->width, size->height); !resized) {
    kLog.debug("could not resize {}: {}", label, resized.error());
    return height;
  }
  place(*window, anchor(label));
  kLog.debug("{} fit: asked {:.1f}, applied {:.1f}", label, height, size->height);
  if (is_popover(label)) {
    bool was_pending = false;
    if (auto state = state_.lock()) {
      (*state)->drawn.insert(label);
      // erase returns how many entries it removed, so this is true only if a show was waiting.
      // That show is repeated below, outside the lock, and now takes the drawn path.
      was_pending = (*state)->pending.erase(label) > 0;
    }
    if (was_pending) show(label);
  }
  return size->height;
}

void Popovers::place(Window& window, std::optional<Point> anchor) {
  const auto size = window.outer_size();
  if (!size) return;
  // The monitor under the click, in the same physical pixels the click came
  // in; the window's own monitor when the point is on none.
  std::optional<Monitor> monitor;
  if (anchor) {
    monitor = value_of(framework_.monitor_from_point(*anchor));
    if (!monitor) monitor = value_of(window.current_monitor());
  } else {
    monitor = value_of(framework_.primary_monitor());
  }
  // With no monitor to measure against, the window stays where it is.
  if (!monitor) return;
  move_into(window, *size, *monitor, anchor);
  // Moving onto a monitor of another scale makes the system resize the window
  // to keep its logical size; place it once more with the size it now has.
  if (const auto moved = window.outer_size(); moved && *moved != *size) {
    move_into(window, *moved, *monitor, anchor);
  }
}

void Popovers::open_settings(const std::optional<std::string>& section) {
  hide("menu");
  auto window = framework_.window("settings");
  if (!window) {
    kLog.error("the settings window is missing");
    return;
  }
  if (section) {
    // The section travels as a JSON string, so general is sent as "general" with its quotes. The
    // replace handler substitutes invalid UTF-8, where the default one would throw. A failed send
    // is only logged and the window still opens.
    if (auto sent = window->emit(kSettingsSectionEvent,
                                 nlohmann::json(*section).dump(
                                     -1, ' ', false, nlohmann::json::error_handler_t::replace));
        !sent) {
      kLog.debug("could not ask settings for {}: {}", *section, sent.error());
    }
  }
  (void)window->show();
  (void)window->unminimize();
  (void)window->focus();
}

}  // namespace ambrelle
