#pragma once
// Gamma tables at a card's own resolution. Our ramps have 256 entries per
// channel, the size Windows exchanges; an X11 RandR CRTC holds as many as its
// driver chose (1024 is common, Xvfb has 256). A ramp is resampled to the
// card's size before it is written, and what is read back is compared at
// that size. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hw_color/ramp.hpp"

namespace hw_color {

struct GammaTable {
  std::size_t size = 0;  // entries per channel
  // 3 × size entries: red, then green, then blue.
  std::vector<std::uint16_t> entries;

  std::span<const std::uint16_t> channel(std::size_t c) const {
    return std::span(entries).subspan(c * size, size);
  }
  std::span<std::uint16_t> channel(std::size_t c) {
    return std::span(entries).subspan(c * size, size);
  }

  friend bool operator==(const GammaTable&, const GammaTable&) = default;
};

// `ramp` at `size` entries per channel, by linear interpolation between its
// neighbouring entries; at 256 it is the ramp itself.
GammaTable resample(const Ramp& ramp, std::size_t size);
// `table` at `size` entries per channel, the same way.
GammaTable resample(const GammaTable& table, std::size_t size);
// The table of 256 entries back as a ramp; any other size is resampled.
Ramp to_ramp(const GammaTable& table);
// The largest distance between corresponding entries, `b` taken at the size of `a`.
std::uint16_t table_difference(const GammaTable& a, const GammaTable& b);
// Whether table_difference(a, b) <= tolerance. The colour guard asks this
// of the table on screen every second, and it is nearly always the very
// table written: that case is one comparison of memory, and any other stops
// at the first entry too far off.
bool within_tolerance(const GammaTable& a, const GammaTable& b, std::uint16_t tolerance);
// The same for `ramp` resampled to the size of `shown`; at 256 entries the
// ramp is compared as it is, with no table made.
bool within_tolerance(const Ramp& ramp, const GammaTable& shown, std::uint16_t tolerance);
// Whether every entry is 0: a screen that shows black, which no display
// calls its own (Xvfb starts with such a table).
bool is_all_zero(const GammaTable& table);

}  // namespace hw_color
