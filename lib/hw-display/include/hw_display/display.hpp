#pragma once
// A display as the display library reports it, and the library's errors.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hw_display {

// One physical monitor: its device instance path as hardware_key normalises
// it. Empty means that no monitor was identified.
using DisplayId = std::string;

// The longest id a display can have: Windows device instance paths are at
// most 200 characters, ids made from an EDID far shorter.
inline constexpr std::size_t kMaxDisplayIdBytes = 256;

// Whether some display could have `id`: not empty, at most
// kMaxDisplayIdBytes of UTF-8, and no control characters. Commands accept
// ids of displays that are not attached now (they come back), but none
// that no display can have.
bool plausible_display_id(std::string_view id);

// The picture settings that can be driven, in this order.
enum class Metric : std::uint8_t { Brightness, Contrast };

// How a display's brightness is driven.
enum class ControlKind : std::uint8_t { Ddc, InternalPanel, Unsupported };

// "brightness", "contrast": in messages, in commands and in the state.
std::string_view metric_name(Metric metric);
// "Brightness", "Contrast": in scan log lines.
std::string_view metric_variant_name(Metric metric);
// "ddc", "internalPanel", "unsupported": the display's `control` in the state.
std::string_view control_kind_name(ControlKind kind);
// "Ddc", "InternalPanel", "Unsupported": in scan log lines.
std::string_view control_kind_variant_name(ControlKind kind);

struct DisplayInfo {
  DisplayId id;
  // The hardware's own name; the user's name for a display is a setting and
  // never replaces it.
  std::string name;
  // Brightness then contrast, or brightness alone; empty when Unsupported.
  std::vector<Metric> metrics;
  ControlKind control = ControlKind::Unsupported;
  // Metrics the operating system adjusts on this display as well.
  std::vector<Metric> system_metrics;

  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// Error of the display library; message() is its fixed English text.
struct DisplayError {
  // Resting: a DDC/CI monitor that failed write after write is left alone
  // until the next scan; the write never reached the bus.
  enum class Kind : std::uint8_t { NotFound, NotExposed, Failed, Resting };

  Kind kind = Kind::NotFound;
  DisplayId id;                      // NotFound, NotExposed, Resting
  Metric metric = Metric::Brightness;  // NotExposed
  std::string operation;             // Failed: the fixed name of the operation
  std::string detail;                // Failed: what went wrong

  static DisplayError not_found(DisplayId id);
  static DisplayError not_exposed(DisplayId id, Metric metric);
  static DisplayError failed(std::string operation, std::string detail);
  static DisplayError resting(DisplayId id);

  std::string message() const;

  friend bool operator==(const DisplayError&, const DisplayError&) = default;
};

}  // namespace hw_display
