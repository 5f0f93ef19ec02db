#pragma once
// A display as the colour library reports it, the library's errors and the
// interface through which the colour worker drives the gamma ramps.
//
// Threading: a backend is created, used and dropped by one thread, the colour
// worker; implementations take no locks.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw_color/ramp.hpp"
#include "hw_display/display.hpp"
#include "support/result.hpp"

namespace hw_color {

using hw_display::DisplayId;

struct ColorDisplay {
  DisplayId id;
  // Windows: the display device name, e.g. \\.\DISPLAY1; X11: the monitor's
  // name from its EDID, or the output's name.
  std::string name;
  bool accepts_color = false;
  // Advanced colour (HDR) is on: the system ignores or bends a gamma ramp
  // there, so none is written and accepts_color is false. Windows only.
  bool hdr = false;

  friend bool operator==(const ColorDisplay&, const ColorDisplay&) = default;
};

// Error of the colour library; message() is its fixed English text.
struct ColorError {
  enum class Kind : std::uint8_t { NotFound, NotAccepted, Ignored, Failed, HdrOn };

  Kind kind = Kind::NotFound;
  DisplayId id;                   // NotFound, NotAccepted, Ignored, HdrOn
  std::uint16_t deviation = 0;    // Ignored: the ramp's deviation from neutral
  std::uint16_t limit = 0;        // Ignored: the documented limit; 0 where none is documented
  std::uint16_t difference = 0;   // Ignored: what is on screen against what was asked
  std::string operation;          // Failed: the fixed name of the operation
  std::string detail;             // Failed: what went wrong

  static ColorError not_found(DisplayId id);
  static ColorError not_accepted(DisplayId id);
  static ColorError ignored(DisplayId id, std::uint16_t deviation, std::uint16_t limit,
                            std::uint16_t difference);
  static ColorError failed(std::string operation, std::string detail);
  // The display has HDR on: nothing was written to it.
  static ColorError hdr_on(DisplayId id);

  std::string message() const;

  friend bool operator==(const ColorError&, const ColorError&) = default;
};

template <typename T>
using Result = ambrelle::Result<T, ColorError>;

// The slack of ColorBackend::time_check's answers: one that comes sooner
// than kEarlyAnswer before its time was not held back for it (the backend
// then stops timing); one is waited for until kLateAnswer after it.
inline constexpr std::chrono::milliseconds kEarlyAnswer{50};
inline constexpr std::chrono::milliseconds kLateAnswer{500};

class ColorBackend {
 public:
  virtual ~ColorBackend() = default;

  // Rebuilds the cache and returns the displays in enumeration order.
  virtual std::vector<ColorDisplay> scan() = 0;
  // Loads `ramp` and checks that the display shows it.
  virtual Result<void> apply_ramp(const DisplayId& id, const Ramp& ramp) = 0;
  // Whether the display shows `ramp` now, within RAMP_TOLERANCE.
  virtual bool holds_ramp(const DisplayId& id, const Ramp& ramp) = 0;
  // Loads the display's own ramp, saved when it was first seen.
  virtual Result<void> restore_ramp(const DisplayId& id) = 0;
  // Where the display server can time the colour guard's reads: asks it for
  // every display's table as it is at `due`, and answers the descriptor that
  // turns readable once the tables are in, so that the answer itself wakes
  // the worker for its check; holds_ramp() then takes them instead of asking
  // again, but for a display written too near that time. Asking again for
  // the same `due` sends nothing. Nothing where the server cannot (the
  // default), or has shown that it does not keep the time: the worker times
  // its checks itself.
  virtual std::optional<int> time_check(std::chrono::steady_clock::time_point /*due*/) {
    return std::nullopt;
  }
};

// The backend that drives this machine's gamma ramps. `trust_card_ramp` says
// whether the ramp found on the card at the first scan is the display's own
// (false when the last run may have left its tint there). Defined by the
// platform folder the build selects; a build without one gets a backend that
// finds no display, and says so in the log.
std::unique_ptr<ColorBackend> make_platform_backend(bool trust_card_ramp);

}  // namespace hw_color
