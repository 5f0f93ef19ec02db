#pragma once
// Gamma ramps: the ramp for a colour temperature and the two distances used
// to judge ramps. Pure; any thread.

#include <array>
#include <cstdint>

namespace hw_color {

// Three channels (red, green, blue) of 256 output levels each: the table
// layout the system's gamma-ramp calls exchange.
struct Ramp {
  using Channel = std::array<std::uint16_t, 256>;
  std::array<Channel, 3> channels{};

  friend bool operator==(const Ramp&, const Ramp&) = default;
};
static_assert(sizeof(Ramp) == 3 * 256 * sizeof(std::uint16_t), "a ramp is one flat table");

// The colour temperature of the neutral ramp.
inline constexpr std::uint16_t NEUTRAL_KELVIN = 6500;
// The largest deviation from neutral the system documents as accepted without
// a registry change.
inline constexpr std::uint16_t GAMMA_DEVIATION_LIMIT = 32768;
// The largest per-entry difference at which a ramp read back from the card
// still counts as the ramp that was written.
inline constexpr std::uint16_t RAMP_TOLERANCE = 300;

// The ramp that warms (below 6500 K) or cools (above) the screen to `kelvin`.
// Below 1000 K it is the 1000 K ramp, above 25000 K the 25000 K ramp.
Ramp ramp_for_kelvin(std::uint16_t kelvin);
// Entry i of every channel is 257 × i.
Ramp neutral_ramp();
// The largest distance of any entry from the neutral ramp.
std::uint16_t ramp_deviation(const Ramp& ramp);
// The largest distance between corresponding entries.
std::uint16_t ramp_difference(const Ramp& a, const Ramp& b);

}  // namespace hw_color
