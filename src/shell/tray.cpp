/*
 * Turns clicks on the icon into popover calls and pushes tooltip and badge changes to the
 * framework only when they differ from what was last set. A click first records its position,
 * which later serves as the anchor, and then asks the popovers whether to open or close.
 */
#include "shell/tray.hpp"

#include <utility>

#include "messages/messages.hpp"
#include "shell/icon_image.hpp"
#include "support/log.hpp"

namespace ambrelle {
namespace {

inline constexpr log::Target kLog{"ambrelle_lib::windowing"};

}  // namespace

Tray::Tray(Framework& framework, std::shared_ptr<Popovers> popovers)
    : framework_(framework), popovers_(std::move(popovers)) {}

Status Tray::build() {
  auto image = tray_icon_image(false);
  if (!image) {
    kLog.error("could not make the tray icon's image: {}", image.error());
    return fail("tray icon");
  }
  if (auto created = framework_.create_tray(kTrayId, *image, kProductName); !created) {
    kLog.error("could not create the tray icon: {}", created.error());
    return fail("tray icon");
  }
  return {};
}

void Tray::refresh(std::string_view tooltip, bool update_available) {
  if (!set_tooltip(tooltip)) return;
  // exchange stores the new state and returns the old one, so of two threads reporting the same
  // change only one replaces the image. It runs after the tooltip succeeded; a failed tooltip
  // leaves the badge state untouched for the next refresh.
  if (badge_.exchange(update_available) == update_available) return;
  if (auto image = tray_icon_image(update_available)) (void)framework_.set_tray_icon(*image);
}

// The tooltip on screen is known only after a call that no other overlapped:
// calls from two threads may reach the taskbar in either order.
bool Tray::set_tooltip(std::string_view tooltip) {
  {
    std::lock_guard lock(tooltip_mutex_);
    if (tooltip_calls_ == 0 && shown_tooltip_ == tooltip) return true;
    alone_ = tooltip_calls_++ == 0;
  }
  const bool set = framework_.set_tray_tooltip(tooltip).ok();
  std::lock_guard lock(tooltip_mutex_);
  // If calls A and B overlap, B clears alone_, so neither ending stores a text and the next
  // refresh sends its tooltip again. Only a successful call that ran entirely by itself is
  // remembered.
  if (--tooltip_calls_ == 0 && alone_ && set) {
    shown_tooltip_ = std::string(tooltip);
  } else {
    shown_tooltip_.reset();
  }
  return set;
}

void Tray::on_click(const TrayClick& click) {
  {
    std::lock_guard lock(anchor_mutex_);
    last_click_ = click.position;
  }
  switch (click.button) {
    case MouseButton::Left: {
      // A waiting panel is not visible yet, so without this test a second click would ask for it
      // again instead of cancelling it.
      if (popovers_->is_pending("panel")) {
        popovers_->hide("panel");
        return;
      }
      auto panel = framework_.window("panel");
      if (!panel) {
        popovers_->open_panel(click.position);
        return;
      }
      // A visibility query that fails is treated like a hidden panel.
      if (auto visible = panel->visible(); visible && *visible) {
        popovers_->hide("panel");
      } else if (!popovers_->take_focus_loss("panel")) {
        popovers_->open_panel(click.position);
      }
      return;
    }
    case MouseButton::Right:
      // The click that just took the focus from the open menu closes it.
      if (!popovers_->take_focus_loss("menu")) popovers_->open_menu(click.position);
      return;
    case MouseButton::Middle:
      return;
  }
}

std::optional<Point> Tray::anchor() {
  {
    std::lock_guard lock(anchor_mutex_);
    if (last_click_) return last_click_;
  }
  const auto rect = framework_.tray_rect();
  if (!rect) return std::nullopt;
  // An icon at (1000, 1040) measuring 24 by 24 gives (1012, 1052).
  return Point{rect->x + rect->width / 2.0, rect->y + rect->height / 2.0};
}

}  // namespace ambrelle
