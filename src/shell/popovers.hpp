#pragma once
// The two popovers ("panel" and "menu") and the settings window: showing,
// hiding, fitting to content, placement at the bottom of the work area near
// the tray click, and the rule that a popover stays hidden until its
// document has drawn (or a 10-second grace period has passed).
//
// Threading: every method may be called from any thread (tray clicks and
// window events on the main thread, commands on the command thread, the
// grace release on "lumo-popover-grace"). The popover state and the anchors
// have a lock each; neither is held while the framework is called, and no
// method holds both. The framework must outlive this object; the grace
// thread keeps the object alive while it runs.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "framework/framework.hpp"
#include "shell/threads.hpp"
#include "support/guarded.hpp"

namespace ambrelle {

inline constexpr std::string_view kSettingsSectionEvent = "lumo://settings-section";

class Popovers {
 public:
  struct Options {
    std::shared_ptr<Threads> threads;  // null: threads of its own
    std::chrono::milliseconds grace{10'000};
    // Measures how long ago a popover lost focus; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
    // See ShellOptions::tray_click_after_focus_loss.
    std::chrono::milliseconds tray_click_after_focus_loss{0};
  };

  static std::shared_ptr<Popovers> create(Framework& framework, Options options);

  // Hides the other popover, records `anchor` (physical pixels; none removes
  // the recorded one) and shows this one.
  void open_panel(std::optional<Point> anchor);
  void open_menu(std::optional<Point> anchor);
  // The menu's "Adjust levels": the panel opens where the menu was opened.
  void open_panel_from_menu();

  // Shows the popover at its recorded anchor once its document has drawn;
  // until then it waits (see the file comment).
  void show(const std::string& label);
  // Hides the window and drops a show that waits for the document.
  void hide(const std::string& label);
  // Hides a popover that lost the focus, and remembers when.
  void hide_on_focus_loss(const std::string& label);
  // Whether `label` was hidden by focus loss less than
  // Options::tray_click_after_focus_loss ago;
  // the mark is used up, so only the one click counts.
  bool take_focus_loss(const std::string& label);
  // The close_popover command: hides "panel" or "menu", ignores other labels.
  void close(const std::string& label);
  // The fit_window command: resizes the popover to `height` logical pixels
  // of content (clamped), places it again, and counts it as drawn. Returns
  // the applied height, or `height` unchanged when nothing was done.
  double fit(const std::string& label, double height);
  // Shows, restores and focuses the settings window, first sending it
  // `section` when one is given.
  void open_settings(const std::optional<std::string>& section);

  // Whether `label` waits for its document's first report.
  bool is_pending(const std::string& label);
  std::optional<Point> anchor(const std::string& label);

  // Moves `window` to the bottom of the work area of the monitor under
  // `anchor` (the primary monitor without one).
  void place(Window& window, std::optional<Point> anchor);

  Popovers(Framework& framework, Options options);  // use create()
  // Stops the threads (those of the shell too, when they are the shell's),
  // so that no grace period outlives the popovers.
  ~Popovers();
  Popovers(const Popovers&) = delete;
  Popovers& operator=(const Popovers&) = delete;

 private:
  struct State {
    std::set<std::string> drawn;
    std::set<std::string> pending;
    bool grace_started = false;
    std::map<std::string, std::chrono::steady_clock::time_point> lost_focus;
  };

  void open(const std::string& label, const std::string& other, std::optional<Point> anchor);
  void record_anchor(const std::string& label, std::optional<Point> anchor);
  void release_after_grace();

  Framework& framework_;
  std::shared_ptr<Threads> threads_;
  std::chrono::milliseconds grace_;
  std::function<std::chrono::steady_clock::time_point()> now_;
  std::chrono::milliseconds tray_click_after_focus_loss_;
  Guarded<State> state_;
  Guarded<std::map<std::string, Point>> anchors_;
};

}  // namespace ambrelle
