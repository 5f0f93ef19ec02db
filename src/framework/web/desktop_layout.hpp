#pragma once
// The screens of the simulated desktop: where they are, their scale factors
// and which edge their taskbar sits on. Configurable so that placement can be
// tried on more than one layout.
//
// JSON form (AMBRELLE_DESKTOP or --desktop):
//   {"screens": [{"width": 1920, "height": 1080, "scale": 1, "taskbar": "bottom"},
//                {"x": 1920, "y": 0, "width": 2560, "height": 1440, "scale": 1.5}],
//    "primary": 0}
// Sizes and positions are physical pixels. A screen without "x" and "y"
// goes to the right of the one before it, tops aligned. "taskbar" is
// "bottom" (the default), "top", "left", "right" or "none"; it is 48
// logical pixels thick. The tray icon sits on the primary screen's taskbar.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework.hpp"
#include "support/result.hpp"

namespace ambrelle::web {

enum class TaskbarSide { Bottom, Top, Left, Right, None };

struct Screen {
  Rect area;
  double scale = 1.0;
  TaskbarSide taskbar = TaskbarSide::Bottom;
};

struct DesktopLayout {
  std::vector<Screen> screens;
  std::size_t primary = 0;
};

inline constexpr double kTaskbarThickness = 48.0;  // logical pixels
inline constexpr double kTrayIconSize = 32.0;      // logical pixels
inline constexpr const char* kDesktopEnvironment = "AMBRELLE_DESKTOP";

// A 1920×1080 primary and a 2560×1440 at scale 1.5 to its right, taskbars at
// the bottom.
DesktopLayout default_layout();

// Reads the JSON form above; fails with a sentence that says what is wrong.
Result<DesktopLayout> parse_layout(std::string_view json);

// The layout that AMBRELLE_DESKTOP gives, or the default one when it is unset
// or empty; fails when it is set to something parse_layout() refuses.
Result<DesktopLayout> layout_from_environment();

// The screens as monitors: "\\.\DISPLAY1", … with their work areas.
std::vector<Monitor> monitors_of(const DesktopLayout& layout);

// The taskbar's rectangle on `screen`; nothing when it has none.
std::optional<Rect> taskbar_of(const Screen& screen);

// The tray icon's rectangle: on the primary screen's taskbar, near its end;
// nothing when the primary screen has no taskbar.
std::optional<Rect> tray_rect_of(const DesktopLayout& layout);

std::string_view side_name(TaskbarSide side);

}  // namespace ambrelle::web
