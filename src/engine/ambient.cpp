/*
 * Maps a light level to a brightness offset along a curve in log10(lux), and decides when a new
 * offset takes effect. The curve is rebuilt from the setting at each evaluation, so a lesson that
 * edits the taught points shows in the next one. AmbientRule keeps the latest reading and the
 * applied offset; configure() and a first reading go straight to apply(), while later readings and
 * tick() pass through consider(), which makes a change wait.
 */
#include "engine/ambient.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ambrelle {
namespace {

// The floor keeps the logarithm finite for a reading of 0 lux.
double decades(double lux) {
  return std::log10(std::max(lux, kMinAmbientLux));
}

// The slope is zero at both ends, so neighbouring segments meet without a kink; 0.25 gives about
// 0.156.
double smoothstep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

bool near_any(const std::vector<AmbientPoint>& points, double lux) {
  return std::any_of(points.begin(), points.end(), [&](const AmbientPoint& point) {
    return std::abs(decades(point.lux) - decades(lux)) < kAmbientPointSpacingDecades;
  });
}

// Clamps before narrowing, so a large value cannot wrap in the cast. std::clamp needs lower_points
// to be no greater than upper_points.
std::int8_t in_band(const AmbientLightSetting& setting, long value) {
  return static_cast<std::int8_t>(
      std::clamp<long>(value, setting.lower_points, setting.upper_points));
}

}  // namespace

std::vector<AmbientPoint> ambient_curve_points(const AmbientLightSetting& setting) {
  std::vector<AmbientPoint> points = setting.points;
  const AmbientPoint anchors[] = {{kAmbientDarkLux, setting.lower_points},
                                  {kAmbientIndoorLux, 0},
                                  {kAmbientDaylightLux, setting.upper_points}};
  for (const auto& anchor : anchors) {
    // Compares with the taught points only, so one anchor can never displace another.
    if (!near_any(setting.points, anchor.lux)) points.push_back(anchor);
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const AmbientPoint& a, const AmbientPoint& b) { return a.lux < b.lux; });
  return points;
}

double ambient_offset_at(const AmbientLightSetting& setting, double lux) {
  const auto points = ambient_curve_points(setting);  // never empty: the anchors
  const double x = decades(lux);
  double offset = points.front().offset_points;
  if (x >= decades(points.back().lux)) {
    offset = points.back().offset_points;
  } else {
    for (std::size_t i = 1; i < points.size(); ++i) {
      const double x0 = decades(points[i - 1].lux);
      const double x1 = decades(points[i].lux);
      // Stops at the first segment whose right end lies beyond x; the check above guarantees there
      // is one.
      if (x >= x1) continue;
      if (x > x0 && x1 > x0) {
        // Between 200 lux at 0 and 5000 lux at 20 points, 1000 lux is halfway in log-lux and gives
        // 10.
        const double s = smoothstep((x - x0) / (x1 - x0));
        offset = points[i - 1].offset_points +
                 (points[i].offset_points - points[i - 1].offset_points) * s;
      } else {
        // Reached when x lies left of the first point or exactly on a point: that point's offset
        // holds.
        offset = points[i - 1].offset_points;
      }
      break;
    }
  }
  return std::clamp<double>(offset, setting.lower_points, setting.upper_points);
}

std::vector<AmbientPoint> ambient_curve_samples(const AmbientLightSetting& setting,
                                                std::size_t count) {
  // With a count of 1 the division by count - 1 below would be by zero.
  count = std::max<std::size_t>(count, 2);
  const double from = std::log10(kMinAmbientLux);
  const double to = std::log10(kMaxAmbientLux);
  std::vector<AmbientPoint> samples;
  samples.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double lux = std::pow(
        10.0, from + (to - from) * static_cast<double>(i) / static_cast<double>(count - 1));
    samples.push_back({lux, in_band(setting, std::lround(ambient_offset_at(setting, lux)))});
  }
  return samples;
}

void learn_ambient(AmbientLightSetting& setting, double lux, int chosen_points) {
  if (!std::isfinite(lux)) return;
  lux = std::clamp(lux, kMinAmbientLux, kMaxAmbientLux);
  // From 0, a choice of 25 moves the offset to 10, or to the band's end if that comes first.
  auto nudged = [&](int from) {
    return in_band(setting, from + std::clamp(chosen_points - from, -kMaxAmbientLessonPoints,
                                              kMaxAmbientLessonPoints));
  };
  auto& points = setting.points;
  auto nearest = points.end();
  double nearest_distance = 0.0;
  for (auto it = points.begin(); it != points.end(); ++it) {
    const double distance = std::abs(decades(it->lux) - decades(lux));
    if (nearest == points.end() || distance < nearest_distance) {
      nearest = it;
      nearest_distance = distance;
    }
  }
  if (nearest != points.end() && nearest_distance < kAmbientPointSpacingDecades) {
    // Only the offset moves; the point keeps its light level, so the order by lux still holds.
    nearest->offset_points = nudged(nearest->offset_points);
    return;
  }
  // The curve is read before the points change. Where it gives 4 and the user chose 20, the new
  // point gets 14.
  const AmbientPoint taught{lux,
                            nudged(static_cast<int>(std::lround(ambient_offset_at(setting, lux))))};
  if (points.size() >= kMaxAmbientPoints && nearest != points.end()) {
    *nearest = taught;
  } else {
    points.push_back(taught);
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const AmbientPoint& a, const AmbientPoint& b) { return a.lux < b.lux; });
}

bool AmbientRule::configure(const AmbientLightSetting& setting, TimePoint now) {
  setting_ = setting;
  if (!lux_) return false;
  // A change that waited was measured against the old curve, so it is dropped; apply() takes the
  // new target without dwell or interval.
  pending_since_.reset();
  return apply(now);
}

bool AmbientRule::observe(double lux, TimePoint now) {
  if (!std::isfinite(lux)) return false;
  const bool first = !lux_;
  lux_ = std::max(lux, 0.0);
  if (first) return apply(now);
  return consider(now);
}

bool AmbientRule::tick(TimePoint now) {
  if (!pending_since_) return false;
  return consider(now);
}

// last_change_ stays, but it does not delay the next reading, which counts as a first one again.
bool AmbientRule::clear() {
  lux_.reset();
  pending_since_.reset();
  const bool changed = offset_ != 0;
  offset_ = 0;
  return changed;
}

// The later of the two limits wins: light that departed at 100 s after a change at 70 s is due at
// 130 s, not 110 s.
std::optional<AmbientRule::TimePoint> AmbientRule::due() const {
  if (!pending_since_) return std::nullopt;
  TimePoint at = *pending_since_ + kDwell;
  if (last_change_) at = std::max(at, *last_change_ + kMinInterval);
  return at;
}

// Needs a reading: lux_ is dereferenced unchecked, so callers make sure that it is set.
int AmbientRule::target() const {
  return static_cast<int>(std::lround(ambient_offset_at(setting_, *lux_)));
}

bool AmbientRule::departs(int candidate) const {
  if (candidate == offset_) return false;
  // The band's ends are exempt from the hysteresis; otherwise the offset could stay a point or two
  // short of them.
  return std::abs(candidate - offset_) >= kHysteresisPoints || candidate == setting_.lower_points ||
         candidate == setting_.upper_points;
}

bool AmbientRule::consider(TimePoint now) {
  if (!departs(target())) {
    pending_since_.reset();
    return false;
  }
  // The start of the wait is kept while the target wanders, and the target at the due time is
  // applied. Coming back near the applied offset resets the wait.
  if (!pending_since_) pending_since_ = now;
  if (now < *due()) return false;
  return apply(now);
}

bool AmbientRule::apply(TimePoint now) {
  pending_since_.reset();
  const int candidate = target();
  if (candidate == offset_) return false;
  offset_ = candidate;
  last_change_ = now;
  return true;
}

}  // namespace ambrelle
