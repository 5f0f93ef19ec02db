#pragma once
// The tray icon on a Linux desktop: an item of the StatusNotifierItem protocol
// on the session bus. The panel's tray (the StatusNotifierHost) draws it from
// our pixmaps and tooltip and calls us back on clicks and scrolls; a
// StatusNotifierWatcher on the bus introduces us to it.
//
// Threading model: the item owns one thread, "lumo-tray", which owns the bus
// connection: it serves the hosts' property reads and calls, registers with
// the watcher (again whenever a watcher appears), and emits the change
// signals. It sleeps in poll() on the bus and a wake-up descriptor, with the
// bus's own deadline (none while nothing is pending), so an idle tray never
// wakes. set_icon() and set_tooltip() may be called from any thread: they
// leave the new value under a lock and wake the thread. TrayIconEvents come
// on the tray's thread; a receiver that needs the main loop posts to it.

#include <memory>
#include <string>
#include <string_view>

#include "framework/framework.hpp"
#include "support/result.hpp"

namespace ambrelle {

// What the host asks of the icon. Called on the tray's thread, which must not
// destroy the item from here (the destructor joins that thread); positions
// are screen points in physical pixels, as the host gives them.
class TrayIconEvents {
 public:
  virtual void on_activate(Point at) = 0;            // a left click
  virtual void on_secondary_activate(Point at) = 0;  // a middle click
  virtual void on_context_menu(Point at) = 0;        // a right click or the menu key
  // A host showed the item's D-Bus menu (Options::menu): a right click
  // from a host that tells no point.
  virtual void on_menu_shown() = 0;
  // The wheel over the icon: `delta` in the host's steps (120 a notch on
  // most), `vertical` false for a horizontal scroll.
  virtual void on_scroll(int delta, bool vertical) = 0;

 protected:
  ~TrayIconEvents() = default;
};

// Whether the session's tray is one that never calls ContextMenu, from
// XDG_CURRENT_DESKTOP (a colon-separated list of names): XFCE's.
bool tray_calls_no_context_menu(std::string_view current_desktop);

class StatusNotifierItem {
 public:
  struct Options {
    std::string id;       // stable across runs: hosts remember the icon's place by it
    std::string title;    // the program's name, for hosts that list icons
    Image icon;           // 8-bit RGBA, rows top to bottom
    std::string tooltip;  // first line the title, the rest its body
    // Export a D-Bus menu (tray_menu.hpp) for hosts that never call
    // ContextMenu; hosts that do would show that menu instead of calling it.
    bool menu = false;
  };

  // Connects to the session bus, takes a name of the protocol's form and
  // starts the thread. Fails, with the reason, only when the session bus is
  // missing or refuses us; without a watcher the item waits for one.
  // `events` outlives the item.
  static Result<std::unique_ptr<StatusNotifierItem>> start(Options options, TrayIconEvents& events);

  // Leaves the bus, which takes the icon off every host, and joins the thread.
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Any thread. The hosts are told only when the value changed.
  void set_icon(const Image& icon);
  void set_tooltip(std::string_view text);

  // A watcher has accepted the item and has not left since.
  bool registered() const;
  // The name the item holds on the bus ("org.kde.StatusNotifierItem-<pid>-<n>").
  const std::string& bus_name() const;

 private:
  class Impl;
  explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ambrelle
