#pragma once
// Brightness that follows the room: the rule that turns the light sensor's
// readings into an offset, in points, added to the schedule's brightness.
// Pure: the time is passed in, nothing here sleeps or reads a clock.
//
// The curve maps the light level to an offset through points in log10(lux):
// three anchors made from the band (a dark room gives the band's lower end,
// ordinary indoor light no change, daylight the upper end) and the points the
// user taught, which replace the anchors near them. Between two neighbouring
// points the offset follows a smoothstep, beyond the outermost it holds; the
// result always lies within the band.
//
// The rule keeps the screens from pumping when a shadow passes: a new offset
// must differ from the applied one by kHysteresisPoints (or reach an end of
// the band), the light must have stayed away from the applied offset for
// kDwell, and kMinInterval must have passed since the last change. While a
// change waits, due() says when to look again; when none waits there is
// nothing to look at, so steady light costs no wake-up.

#include <chrono>
#include <optional>
#include <vector>

#include "config/settings.hpp"

namespace ambrelle {

// The anchors' light levels: a dark room, ordinary indoor light, daylight.
inline constexpr double kAmbientDarkLux = 5.0;
inline constexpr double kAmbientIndoorLux = 200.0;
inline constexpr double kAmbientDaylightLux = 5000.0;

// The points the curve is laid on, by lux ascending: the taught points and
// the anchors that are not within kAmbientPointSpacingDecades of one.
std::vector<AmbientPoint> ambient_curve_points(const AmbientLightSetting& setting);

// The offset the curve gives at `lux` (0 and below count as kMinAmbientLux),
// within the band; not rounded.
double ambient_offset_at(const AmbientLightSetting& setting, double lux);

// The curve sampled at `count` light levels evenly spaced in log-lux from
// kMinAmbientLux to kMaxAmbientLux (at least two), for drawing it.
std::vector<AmbientPoint> ambient_curve_samples(const AmbientLightSetting& setting,
                                                std::size_t count);

// The most one lesson moves the curve at its light level, in points.
inline constexpr int kMaxAmbientLessonPoints = 10;

// A lesson: at `lux` the user wanted the offset `chosen_points`. The taught
// point nearest in log-lux, when within kAmbientPointSpacingDecades, moves
// toward it by at most kMaxAmbientLessonPoints; otherwise a point is added at
// `lux`, the curve's value there moved the same bounded way (when the
// points are full, it replaces the nearest one). Offsets stay in the band.
void learn_ambient(AmbientLightSetting& setting, double lux, int chosen_points);

class AmbientRule {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr int kHysteresisPoints = 3;
  static constexpr std::chrono::seconds kDwell{10};
  static constexpr std::chrono::seconds kMinInterval{60};

  // The band and curve to follow. With a reading, the offset follows them
  // at once (a change the user made is not held back); true when it changed.
  bool configure(const AmbientLightSetting& setting, TimePoint now);
  // A reading in lux; true when the offset changed. The first reading is
  // followed at once. Readings that are not finite numbers are ignored.
  bool observe(double lux, TimePoint now);
  // A waiting change that has come due; true when the offset changed.
  bool tick(TimePoint now);
  // There is no reading any more (the sensor left, the feature is off): the
  // offset is 0; true when it changed.
  bool clear();

  // When a waiting change is due; nothing when none waits.
  std::optional<TimePoint> due() const;
  int offset_points() const { return offset_; }
  std::optional<double> lux() const { return lux_; }

 private:
  int target() const;
  bool departs(int candidate) const;
  bool consider(TimePoint now);
  bool apply(TimePoint now);

  AmbientLightSetting setting_;
  std::optional<double> lux_;  // the latest reading
  int offset_ = 0;             // applied
  std::optional<TimePoint> last_change_;
  std::optional<TimePoint> pending_since_;  // the light left the applied offset
};

}  // namespace ambrelle
