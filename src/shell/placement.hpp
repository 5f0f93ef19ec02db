#pragma once
// The arithmetic of popover placement, popover fitting and the identify
// numbers: pure functions of sizes and rectangles. Positions and outer sizes
// are physical pixels; popover sizes asked of the framework are logical.

#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/framework.hpp"

namespace ambrelle {

// A popover keeps this far from the side edges of the work area.
inline constexpr std::int32_t kPopoverMargin = 8;
inline constexpr double kPopoverMinHeight = 72.0;
inline constexpr double kPopoverMaxHeight = 640.0;
inline constexpr double kMenuWidth = 232.0;
inline constexpr double kPanelWidth = 360.0;
inline constexpr double kIdentifySize = 220.0;  // logical pixels

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

// `value` as a 32-bit integer, truncated toward zero, saturating at the
// limits; NaN gives 0.
std::int32_t saturate_to_i32(double value);

// Where a popover of outer size `size` goes in `work_area`: at the bottom
// edge (whichever side the taskbar is on) but never above the top edge;
// centred on the anchor's x, or at the right-hand end without an anchor, and
// at least kPopoverMargin from both side edges.
Position popover_position(Size size, Rect work_area, std::optional<Point> anchor);

// The logical size a popover is given for content `height` tall: the width
// of its kind, the height clamped to 72..640. Nothing for a height that is not
// a finite number.
struct PopoverSize {
  double width = 0.0;
  double height = 0.0;
  bool operator==(const PopoverSize&) const = default;
};
std::optional<PopoverSize> popover_size(std::string_view label, double height);

// The identify window of one monitor: a square of kIdentifySize logical
// pixels at the monitor's scale, centred on the monitor's rectangle.
struct IdentifyFrame {
  Position position;
  std::uint32_t side = 0;  // physical pixels
  bool operator==(const IdentifyFrame&) const = default;
};
IdentifyFrame identify_frame(const Monitor& monitor);

}  // namespace ambrelle
