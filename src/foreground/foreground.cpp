/*
 * Decides from already gathered window facts, without system calls, what is in front, and cuts
 * paths down to file names.
 */
#include "foreground/foreground.hpp"

namespace ambrelle {

Foreground foreground_from(const WindowFacts& facts) {
  Foreground found;
  if (!facts.has_window) return found;
  found.process = facts.process;
  if (!facts.state) return found;
  switch (*facts.state) {
    case NotificationState::RunningD3dFullScreen:
    case NotificationState::PresentationMode:
      found.fullscreen = true;
      break;
    case NotificationState::Busy: {
      const ScreenRect& w = facts.window;
      const ScreenRect& m = facts.monitor;
      // Rectangles left at their all-zero defaults would otherwise pass the comparisons below (0
      // <= 0, 0 >= 0) and count as full-screen.
      const bool monitor_known = m.right > m.left && m.bottom > m.top;
      found.fullscreen = monitor_known && w.left <= m.left && w.top <= m.top &&
                         w.right >= m.right && w.bottom >= m.bottom;
      break;
    }
    default:
      break;
  }
  return found;
}

std::string file_name_of(std::string_view path) {
  // A path without a separator is returned whole; one ending in a separator gives an empty name.
  if (auto slash = path.find_last_of("/\\"); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  return std::string(path);
}

}  // namespace ambrelle
