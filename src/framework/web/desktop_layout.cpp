/*
 * Turns a description of screens, from JSON or built in, into the rectangles that the simulated
 * desktop works with. Parsing checks each value and stops at the first bad one with a message that
 * names the screen. Taskbar, work area and tray icon are then derived from the parsed layout on
 * request: the work area is what the taskbar leaves over, and the icon is placed inside the
 * taskbar. Nothing is kept between calls.
 */
#include "framework/web/desktop_layout.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "support/text.hpp"

namespace ambrelle::web {
namespace {

using nlohmann::json;

// Serves both directions: parse_layout looks up a side by name, side_name a name by side.
constexpr std::pair<std::string_view, TaskbarSide> kSides[] = {
    {"bottom", TaskbarSide::Bottom}, {"top", TaskbarSide::Top},   {"left", TaskbarSide::Left},
    {"right", TaskbarSide::Right},   {"none", TaskbarSide::None},
};

// Rounds to the nearest pixel: a 48 pixel taskbar at scale 1.5 is 72 pixels thick.
std::int32_t physical(double logical, double scale) {
  return static_cast<std::int32_t>(std::lround(logical * scale));
}

// Reads an optional whole number from `least` to 1,000,000. A missing key gives `fallback` without
// a range check, so a caller that requires the key has to test for it separately.
Result<std::int32_t> integer(const json& screen, const char* key, std::int32_t fallback,
                             std::int32_t least, std::size_t index) {
  auto found = screen.find(key);
  if (found == screen.end()) return fallback;
  // The type is tested first, because get() throws on a value that is not a number.
  if (!found->is_number_integer() || found->get<std::int64_t>() < least ||
      found->get<std::int64_t>() > 1'000'000 || found->get<std::int64_t>() < -1'000'000) {
    return fail("screen " + std::to_string(index) + ": \"" + key +
                "\" must be a whole number of pixels" + (least > 0 ? " above 0" : ""));
  }
  return static_cast<std::int32_t>(found->get<std::int64_t>());
}

}  // namespace

DesktopLayout default_layout() {
  return {{{{0, 0, 1920, 1080}, 1.0, TaskbarSide::Bottom},
           {{1920, 0, 2560, 1440}, 1.5, TaskbarSide::Bottom}},
          0};
}

std::string_view side_name(TaskbarSide side) {
  for (const auto& [name, value] : kSides) {
    if (value == side) return name;
  }
  return "none";
}

Result<DesktopLayout> parse_layout(std::string_view text) {
  // The nesting depth is checked before parsing, and the parser is told not to throw, so both
  // kinds of refusal end up as a discarded value.
  const json root = json_depth_within(text) ? json::parse(text, nullptr, false) : json(json::value_t::discarded);
  if (root.is_discarded() || !root.is_object())
    return fail("the desktop layout is not a JSON object");
  auto screens = root.find("screens");
  if (screens == root.end() || !screens->is_array() || screens->empty()) {
    return fail("the desktop layout needs a non-empty \"screens\" array");
  }
  DesktopLayout layout;
  std::int32_t next_x = 0;
  std::int32_t next_y = 0;
  for (std::size_t index = 0; index < screens->size(); ++index) {
    const json& entry = (*screens)[index];
    if (!entry.is_object()) return fail("screen " + std::to_string(index) + " is not an object");
    Screen screen;
    auto width = integer(entry, "width", 0, 1, index);
    auto height = integer(entry, "height", 0, 1, index);
    if (!width) return fail(width.error());
    if (!height) return fail(height.error());
    // A missing size has come through integer() as its fallback of 0, which no screen may have.
    if (!entry.contains("width") || !entry.contains("height")) {
      return fail("screen " + std::to_string(index) + " needs \"width\" and \"height\"");
    }
    // The fallbacks follow the screen before, even one placed explicitly: after a screen at x 1920
    // that is 2560 wide, the next starts at 4480.
    auto x = integer(entry, "x", next_x, -1'000'000, index);
    auto y = integer(entry, "y", next_y, -1'000'000, index);
    if (!x) return fail(x.error());
    if (!y) return fail(y.error());
    screen.area = {*x, *y, *width, *height};
    if (auto scale = entry.find("scale"); scale != entry.end()) {
      if (!scale->is_number() || !(scale->get<double>() >= 0.5 && scale->get<double>() <= 5.0)) {
        return fail("screen " + std::to_string(index) +
                    ": \"scale\" must be a number from 0.5 to 5");
      }
      screen.scale = scale->get<double>();
    }
    if (auto side = entry.find("taskbar"); side != entry.end()) {
      bool known = false;
      // A value that is not a string matches no name and gets the same message as an unknown one.
      for (const auto& [name, value] : kSides) {
        if (side->is_string() && side->get<std::string>() == name) {
          screen.taskbar = value;
          known = true;
        }
      }
      if (!known) {
        return fail("screen " + std::to_string(index) +
                    ": \"taskbar\" must be bottom, top, left, right or none");
      }
    }
    next_x = screen.area.x + screen.area.width;
    next_y = screen.area.y;
    layout.screens.push_back(screen);
  }
  if (auto primary = root.find("primary"); primary != root.end()) {
    // Checked after the loop, when the number of screens is known. The unsigned test turns away
    // negative and fractional numbers before get() converts them.
    if (!primary->is_number_unsigned() || primary->get<std::size_t>() >= layout.screens.size()) {
      return fail("\"primary\" must be the index of one of the screens");
    }
    layout.primary = primary->get<std::size_t>();
  }
  return layout;
}

std::optional<Rect> taskbar_of(const Screen& screen) {
  const Rect& a = screen.area;
  // Capped by the shorter side of the screen, so the taskbar never reaches outside it, however
  // small the screen or large the scale.
  const std::int32_t thickness =
      std::min(physical(kTaskbarThickness, screen.scale), std::min(a.width, a.height));
  switch (screen.taskbar) {
    case TaskbarSide::Bottom:
      return Rect{a.x, a.y + a.height - thickness, a.width, thickness};
    case TaskbarSide::Top:
      return Rect{a.x, a.y, a.width, thickness};
    case TaskbarSide::Left:
      return Rect{a.x, a.y, thickness, a.height};
    case TaskbarSide::Right:
      return Rect{a.x + a.width - thickness, a.y, thickness, a.height};
    case TaskbarSide::None:
      break;
  }
  return std::nullopt;
}

Result<DesktopLayout> layout_from_environment() {
  const char* text = std::getenv(kDesktopEnvironment);
  if (!text || text[0] == '\0') return default_layout();
  auto layout = parse_layout(text);
  if (!layout) return fail(std::string(kDesktopEnvironment) + ": " + layout.error());
  return layout;
}

// Keeps the order of the screens, one monitor for each, so an index into one list is valid in the
// other; DesktopModel relies on this. In the default layout the second screen loses 72 of its 1440
// pixels of height to the taskbar.
std::vector<Monitor> monitors_of(const DesktopLayout& layout) {
  std::vector<Monitor> monitors;
  for (std::size_t index = 0; index < layout.screens.size(); ++index) {
    const Screen& screen = layout.screens[index];
    Rect work = screen.area;
    if (auto bar = taskbar_of(screen)) {
      switch (screen.taskbar) {
        case TaskbarSide::Bottom:
          work.height -= bar->height;
          break;
        case TaskbarSide::Top:
          work.y += bar->height;
          work.height -= bar->height;
          break;
        case TaskbarSide::Left:
          work.x += bar->width;
          work.width -= bar->width;
          break;
        case TaskbarSide::Right:
          work.width -= bar->width;
          break;
        case TaskbarSide::None:
          break;
      }
    }
    monitors.push_back(
        {"\\\\.\\DISPLAY" + std::to_string(index + 1), screen.area, work, screen.scale});
  }
  return monitors;
}

// On the default primary screen the bar starts at y 1032 and is 48 high, so the 32 pixel icon
// lands at x 1920 - 96 - 32 = 1792 and y 1032 + 8 = 1040.
std::optional<Rect> tray_rect_of(const DesktopLayout& layout) {
  if (layout.primary >= layout.screens.size()) return std::nullopt;
  const Screen& screen = layout.screens[layout.primary];
  const auto bar = taskbar_of(screen);
  if (!bar) return std::nullopt;
  // Never larger than the bar in either direction, so that centring gives no negative offset.
  const std::int32_t size =
      std::min(physical(kTrayIconSize, screen.scale), std::min(bar->width, bar->height));
  // Room for a clock past the icon, as on a real taskbar.
  const std::int32_t inset = physical(96, screen.scale);
  if (screen.taskbar == TaskbarSide::Left || screen.taskbar == TaskbarSide::Right) {
    // Along a bar too short for the clock's room, max() holds the icon at the bar's start.
    return Rect{bar->x + (bar->width - size) / 2,
                std::max(bar->y, bar->y + bar->height - inset - size), size, size};
  }
  return Rect{std::max(bar->x, bar->x + bar->width - inset - size),
              bar->y + (bar->height - size) / 2, size, size};
}

}  // namespace ambrelle::web
