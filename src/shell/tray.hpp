#pragma once
// The tray icon: its image (with the update dot when a version waits), its
// tooltip, its clicks and the anchor point the popovers open at.
//
// Threading: clicks arrive on the main thread; refresh() runs on whichever
// thread publishes the state. The badge flag is exchanged atomically, so two
// refreshes at once replace the image at most once per change. The tooltip
// last set is remembered under its own lock, not held while the framework
// sets it, so that an unchanged tooltip is not sent again on every publish.
// The anchor has its own lock. The framework must outlive this object.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.hpp"
#include "framework/framework.hpp"
#include "shell/popovers.hpp"
#include "shell/tooltip.hpp"
#include "support/result.hpp"

namespace ambrelle {

inline constexpr std::string_view kTrayId = "ambrelle";
inline constexpr std::string_view kProductName = "Ambrelle";

class Tray {
 public:
  Tray(Framework& framework, std::shared_ptr<Popovers> popovers);

  // Creates the icon, without the dot, with the product name as its tooltip.
  // Fails with "tray icon" when the image cannot be made.
  Status build();

  // Sets the tooltip, unless it is the one shown, and, when the dot's state
  // changed, the image. Quietly does nothing more when the tooltip cannot be
  // set.
  void refresh(std::string_view tooltip, bool update_available);

  // A single click, reported on release: left toggles the panel, right opens
  // the menu, middle only moves the anchor.
  void on_click(const TrayClick& click);

  // The last click point; before any click the centre of the icon as the
  // framework reports it; nothing when that is unknown too.
  std::optional<Point> anchor();

 private:
  // Whether the tooltip is (now) shown.
  bool set_tooltip(std::string_view tooltip);

  Framework& framework_;
  std::shared_ptr<Popovers> popovers_;
  std::atomic<bool> badge_{false};
  std::mutex tooltip_mutex_;
  // The tooltip known to be shown; nothing when unknown.
  std::optional<std::string> shown_tooltip_;  // guarded by tooltip_mutex_
  int tooltip_calls_ = 0;                     // guarded by tooltip_mutex_: under way
  bool alone_ = false;  // guarded by tooltip_mutex_: no call overlapped those under way
  std::mutex anchor_mutex_;
  std::optional<Point> last_click_;  // guarded by anchor_mutex_
};

}  // namespace ambrelle
