#pragma once
// The framework of a Linux desktop session: the tray icon as a
// StatusNotifierItem on the session bus, the windows in ambrelle-windows
// (GTK and WebKitGTK in a process of their own, started when a window is
// first shown and ended a while after the last one hid), start at login
// through the XDG autostart entry.
//
// Threading: as every framework (framework/framework.hpp). The main loop is
// a queue of tasks on the thread that calls run(); window operations go to
// the windows' process and wait for its answer, from whichever thread
// calls them.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "framework/framework.hpp"
#include "support/result.hpp"

namespace ambrelle {

struct DesktopOptions {
  // ambrelle-windows; empty: window_host_for() this program.
  std::filesystem::path window_host;
  // How long the windows' process outlives the last shown window: a click
  // within it shows a popover at once, one after it starts the process again.
  std::chrono::milliseconds linger{std::chrono::minutes(2)};
};

Result<std::unique_ptr<Framework>> make_desktop_framework(FrameworkEvents& events,
                                                          DesktopOptions options = {});

// Notches of the wheel, away from the user positive, from the delta of a
// StatusNotifierItem Scroll call. Hosts disagree on its sign and size: Qt
// hosts (Plasma, LXQt) send the wheel's angle, 120 a notch, away from the
// user positive; GTK hosts (XFCE, Budgie, the GNOME extension, waybar) send
// GDK's deltas, a notch or a few, away from the user negative. Multiples of
// 120 read as Qt's; anything smaller as GTK's.
int wheel_notches(int delta);

// The windows' program of `program`: ambrelle-windows beside it (a build
// tree), else in ../libexec/ambrelle from its folder (an installed program,
// /usr/bin/ambrelle with /usr/libexec/ambrelle/ambrelle-windows). Nothing
// when neither is there.
std::optional<std::filesystem::path> window_host_for(const std::filesystem::path& program);

}  // namespace ambrelle
