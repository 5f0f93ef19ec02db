/*
 * Turns a colour temperature into a 256-entry ramp per channel and measures how far ramps lie
 * apart. ramp_for_kelvin takes the temperature's chromaticity to linear sRGB, divides it by the
 * neutral white, scales the strongest channel to 1 and encodes the results as gains.
 * ramp_from_gains then draws a straight line per channel, so a computed ramp only ever lowers
 * channels from neutral.
 */
#include "hw_color/ramp.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace hw_color {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// sRGB's display encoding, 1 / 2.2.
constexpr double kEncodingExponent = 0.45454545454545453;

struct Chromaticity {
  double x;
  double y;
};

struct Rgb {
  double r;
  double g;
  double b;
};

// Planckian locus, Krystek's rational approximation (J. Opt. Soc. Am. A, 1985).
Chromaticity planckian(double kelvin) {
  // Temperatures below 1000 K get the colour of 1000 K, which also keeps a kelvin of 0 within the
  // formula's range.
  const double t = std::clamp(kelvin, 1000.0, 15000.0);
  const double u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) /
                   (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
  const double v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) /
                   (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
  // From CIE 1960 (u, v) to CIE 1931 (x, y).
  const double d = 2.0 * u - 8.0 * v + 4.0;
  return {3.0 * u / d, 2.0 * v / d};
}

// CIE daylight locus (CIE 15:2004).
Chromaticity daylight(double kelvin) {
  const double t = std::clamp(kelvin, 4000.0, 25000.0);
  const double t2 = t * t;
  const double t3 = t2 * t;
  const double x = t <= 7000.0 ? -4.607e9 / t3 + 2.9678e6 / t2 + 99.11 / t + 0.244063
                               : -2.0064e9 / t3 + 1.9018e6 / t2 + 247.48 / t + 0.23704;
  return {x, -3.0 * x * x + 2.87 * x - 0.275};
}

Chromaticity chromaticity(double kelvin) {
  if (kelvin <= 5000.0) return planckian(kelvin);
  if (kelvin >= 6500.0) return daylight(kelvin);
  // Between the loci, blend so that they meet without a jump.
  const Chromaticity p = planckian(kelvin);
  const Chromaticity d = daylight(kelvin);
  // At 5750 K t is 0.5, halfway between the two loci; at the ends it would be 0 or 1, matching the
  // branches above.
  const double t = (kelvin - 5000.0) / 1500.0;
  return {p.x + (d.x - p.x) * t, p.y + (d.y - p.y) * t};
}

// Linear sRGB of (x, y) at luminance 1: the XYZ to linear sRGB matrix (D65).
Rgb linear_srgb(Chromaticity c) {
  // Avoids dividing by a y of almost 0; the black returned here makes ramp_for_kelvin fall back to
  // neutral.
  if (std::abs(c.y) < kEpsilon) return {0.0, 0.0, 0.0};
  const double X = c.x / c.y;
  const double Z = (1.0 - c.x - c.y) / c.y;
  return {3.2404542 * X - 1.5371385 - 0.4985314 * Z,
          -0.9692660 * X + 1.8760108 + 0.0415560 * Z,
          0.0556434 * X - 0.2040259 + 1.0572252 * Z};
}

Ramp ramp_from_gains(double red, double green, double blue) {
  const double gains[3] = {std::clamp(red, 0.0, 1.0), std::clamp(green, 0.0, 1.0),
                           std::clamp(blue, 0.0, 1.0)};
  Ramp ramp;
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < 256; ++i) {
      // 257 × 255 = 65535, so a gain of 1 spans the full 16-bit range; a gain of 0.5 ends at
      // 32767.5, rounded to 32768.
      const double entry = std::round(257.0 * static_cast<double>(i) * gains[c]);
      ramp.channels[c][i] = static_cast<std::uint16_t>(std::clamp(entry, 0.0, 65535.0));
    }
  }
  return ramp;
}

// A channel that is negative, because the colour lies outside sRGB, counts as 0, and so does one
// whose white is too small to divide by.
double ratio(double channel, double white) {
  return white > kEpsilon ? std::max(channel / white, 0.0) : 0.0;
}

}  // namespace

Ramp ramp_for_kelvin(std::uint16_t kelvin) {
  if (kelvin == NEUTRAL_KELVIN) return neutral_ramp();

  const Rgb rgb = linear_srgb(chromaticity(kelvin));
  const Rgb white = linear_srgb(daylight(NEUTRAL_KELVIN));
  const double ratios[3] = {ratio(rgb.r, white.r), ratio(rgb.g, white.g), ratio(rgb.b, white.b)};
  const double strongest = std::max({ratios[0], ratios[1], ratios[2]});
  // With no positive channel there is nothing to scale by; neutral keeps the screen readable where
  // dividing would give NaN gains.
  if (!std::isfinite(strongest) || strongest <= 0.0) return neutral_ramp();

  double gains[3];
  for (std::size_t c = 0; c < 3; ++c) {
    // The ratios are linear light while ramp entries scale encoded values, so each is encoded
    // first: a ratio of 0.5 becomes a gain of about 0.73. The strongest channel stays at 1.
    gains[c] = std::pow(std::clamp(ratios[c] / strongest, 0.0, 1.0), kEncodingExponent);
  }
  return ramp_from_gains(gains[0], gains[1], gains[2]);
}

Ramp neutral_ramp() { return ramp_from_gains(1.0, 1.0, 1.0); }

std::uint16_t ramp_deviation(const Ramp& ramp) {
  int largest = 0;
  for (const auto& channel : ramp.channels) {
    for (std::size_t i = 0; i < channel.size(); ++i) {
      largest = std::max(largest, std::abs(channel[i] - static_cast<int>(257 * i)));
    }
  }
  return static_cast<std::uint16_t>(largest);
}

std::uint16_t ramp_difference(const Ramp& a, const Ramp& b) {
  int largest = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < 256; ++i) {
      largest = std::max(largest, std::abs(a.channels[c][i] - b.channels[c][i]));
    }
  }
  return static_cast<std::uint16_t>(largest);
}

}  // namespace hw_color
