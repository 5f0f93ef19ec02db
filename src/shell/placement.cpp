#include "shell/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ambrelle {
namespace {

constexpr auto kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr auto kI32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t clamp_to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, kI32Min, kI32Max));
}

}  // namespace

std::int32_t saturate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(kI32Min)) return kI32Min;
  if (value >= static_cast<double>(kI32Max)) return kI32Max;
  return static_cast<std::int32_t>(value);
}

Position popover_position(Size size, Rect work_area, std::optional<Point> anchor) {
  // 64-bit arithmetic: a work area at the far end of the 32-bit range must
  // not wrap around.
  const std::int64_t left = work_area.x;
  const std::int64_t top = work_area.y;
  const std::int64_t width = size.width;
  std::int64_t x = left + work_area.width - width - kPopoverMargin;
  if (anchor) {
    // Floor of half the width, also for a (nonsensical) negative width.
    const std::int64_t half = width >= 0 ? width / 2 : -((-width + 1) / 2);
    x = std::min<std::int64_t>(x, std::int64_t{saturate_to_i32(anchor->x)} - half);
  }
  x = std::max<std::int64_t>(x, left + kPopoverMargin);
  const std::int64_t y = std::max<std::int64_t>(top + work_area.height - size.height, top);
  return {clamp_to_i32(x), clamp_to_i32(y)};
}

std::optional<PopoverSize> popover_size(std::string_view label, double height) {
  if (!std::isfinite(height)) return std::nullopt;
  return PopoverSize{label == "menu" ? kMenuWidth : kPanelWidth,
                     std::clamp(height, kPopoverMinHeight, kPopoverMaxHeight)};
}

IdentifyFrame identify_frame(const Monitor& monitor) {
  // std::round rounds halves away from zero.
  const double scaled = std::round(kIdentifySize * monitor.scale_factor);
  const double limit = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  const auto side =
      std::isnan(scaled) ? 0u : static_cast<std::uint32_t>(std::clamp(scaled, 0.0, limit));
  // Integer division truncates toward zero, also for a monitor narrower than the square.
  const std::int64_t x = monitor.area.x + (std::int64_t{monitor.area.width} - side) / 2;
  const std::int64_t y = monitor.area.y + (std::int64_t{monitor.area.height} - side) / 2;
  return {{clamp_to_i32(x), clamp_to_i32(y)}, side};
}

}  // namespace ambrelle
