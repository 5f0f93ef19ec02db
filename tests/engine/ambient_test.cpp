/*
 * Checks how measured light becomes a brightness offset: first the curve itself, then the rule
 * that decides when a new offset takes effect, then how corrections reshape the curve. The rule is
 * driven only by the times handed to it, so minutes of room light run without waiting. Lessons
 * change the points in the setting, and the curve functions read those same points.
 */
#include "engine/ambient.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using TimePoint = AmbientRule::TimePoint;

// The anchors with the default band -30..+20: a dark room, indoor light and
// daylight, and the halfway points between them in log-lux.
const double kDark = kAmbientDarkLux;
const double kIndoor = kAmbientIndoorLux;
const double kDaylight = kAmbientDaylightLux;
// The square root of a product is the midpoint on a logarithmic scale, and a smoothstep is at half
// its height there: halfway from -30 to 0 is -15.
const double kDusk = std::sqrt(kAmbientDarkLux * kAmbientIndoorLux);        // -15
const double kBright = std::sqrt(kAmbientIndoorLux * kAmbientDaylightLux);  // +10

TEST(AmbientCurveTest, AnchorsAndSmoothstepInLogLux) {
  const AmbientLightSetting band;
  struct Case {
    double lux;
    double offset;
  };
  const Case cases[] = {
      {0.0, -30},    {0.5, -30},      {kDark, -30}, {kDusk, -15}, {kIndoor, 0},
      {kBright, 10}, {kDaylight, 20}, {1e5, 20},    {1e9, 20},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ambient_offset_at(band, c.lux), c.offset, 1e-9) << c.lux << " lx";
  }
  // Smooth, and steady in the order of the light.
  double previous = ambient_offset_at(band, 0.1);
  // Each step multiplies the light by 1.3, so the steps are equal in log-lux; none may lower the
  // offset or raise it by 4 points or more.
  for (double lux = 0.2; lux < 1e5; lux *= 1.3) {
    const double offset = ambient_offset_at(band, lux);
    EXPECT_GE(offset, previous) << lux;
    EXPECT_LT(offset - previous, 4.0) << lux;
    previous = offset;
  }
}

TEST(AmbientCurveTest, TaughtPointsReplaceNearbyAnchorsAndTheBandBoundsAll) {
  AmbientLightSetting setting;
  setting.points = {{150.0, 8}};  // within a quarter decade of the indoor anchor
  EXPECT_NEAR(ambient_offset_at(setting, 150.0), 8, 1e-9);
  EXPECT_GT(ambient_offset_at(setting, kIndoor), 8);  // rising toward daylight, no dip to 0
  // The taught point takes the place of the indoor anchor, leaving three points: dark, 150 lx and
  // daylight.
  EXPECT_EQ(ambient_curve_points(setting).size(), 3u);

  setting.lower_points = -10;
  setting.points = {{1.0, -25}};  // not yet normalised into the narrower band
  // The stored -25 is held to the band's new lower edge, -10, when the curve is read.
  EXPECT_NEAR(ambient_offset_at(setting, 1.0), -10, 1e-9);

  const auto samples = ambient_curve_samples(AmbientLightSetting{}, 25);
  ASSERT_EQ(samples.size(), 25u);
  EXPECT_NEAR(samples.front().lux, kMinAmbientLux, 1e-9);
  EXPECT_NEAR(samples.back().lux, kMaxAmbientLux, 1e-6);
  EXPECT_EQ(samples.front().offset_points, -30);
  EXPECT_EQ(samples.back().offset_points, 20);
}

// One scripted moment: a reading (or, without lux, only the time passing to
// `at`), then the applied offset and whether a change waits.
struct Moment {
  // Seconds since the start of the script.
  int at;
  std::optional<double> lux;
  int offset;
  bool waiting = false;
};

struct Script {
  std::string name;
  std::vector<Moment> moments;
};

TEST(AmbientRuleTest, ScriptedRoomsInSimulatedTime) {
  // Left empty on purpose: a moment without lux only lets time pass.
  const std::optional<double> tick;
  // The rows rest on two waits. A new level must last 10 s, as in 100 to 110, and changes lie at
  // least 60 s apart. The lamp at 20 s has lasted long enough at 30 s, but the change at 0 s holds
  // it back until 60 s.
  const Script scripts[] = {
      {"the first reading is followed at once", {{0, kDusk, -15}, {1, kDusk, -15}}},
      {"a dark room waits out the dwell, then dims",
       {{0, kIndoor, 0}, {100, kDark, 0, true}, {105, kDark, 0, true}, {110, tick, -30}}},
      {"a lamp at night brightens once the minimum interval is over",
       {{0, kDark, -30},
        {20, kBright, -30, true},
        {30, tick, -30, true},
        {59, tick, -30, true},
        {60, tick, 10}}},
      {"a shadow shorter than the dwell changes nothing",
       {{0, kDaylight, 20},
        {1000, kIndoor, 20, true},
        {1006, kDaylight, 20},
        {1010, tick, 20},
        {1100, tick, 20}}},
      {"a long cloud dims once and the sun comes back after the interval",
       {{0, kDaylight, 20},
        {2000, kIndoor, 20, true},
        {2010, tick, 0},
        {2020, kDaylight, 0, true},
        {2030, tick, 0, true},
        {2070, tick, 20}}},
      {"small flickers stay inside the hysteresis",
       {{0, kIndoor, 0}, {100, kIndoor * 1.1, 0}, {200, kIndoor * 0.9, 0}, {300, tick, 0}}},
      {"the latest reading is what a due change applies",
       {{0, kIndoor, 0}, {100, kDark, 0, true}, {105, kDusk, 0, true}, {110, tick, -15}}},
      {"readings that are not numbers are ignored",
       {{0, kIndoor, 0},
        {10, std::numeric_limits<double>::quiet_NaN(), 0},
        {20, std::numeric_limits<double>::infinity(), 0}}},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.name);
    // A new rule for each script, so no earlier change holds up its first reading.
    AmbientRule rule;
    rule.configure(AmbientLightSetting{}, TimePoint{});
    for (const auto& moment : script.moments) {
      const TimePoint now = TimePoint{} + std::chrono::seconds(moment.at);
      if (moment.lux) {
        rule.observe(*moment.lux, now);
      } else {
        rule.tick(now);
      }
      EXPECT_EQ(rule.offset_points(), moment.offset) << "at " << moment.at << " s";
      EXPECT_EQ(rule.due().has_value(), moment.waiting) << "at " << moment.at << " s";
      if (rule.due()) {
        // A change whose time has come must already be applied, so a pending one always lies in
        // the future.
        EXPECT_GT(*rule.due(), now) << "at " << moment.at << " s";
      }
    }
  }
}

TEST(AmbientRuleTest, SettingsApplyAtOnceAndClearingGoesBackToTheSchedule) {
  AmbientRule rule;
  const TimePoint start{};
  // The result tells whether the offset changed, not whether the setting was accepted.
  EXPECT_FALSE(rule.configure(AmbientLightSetting{}, start));  // no reading yet
  EXPECT_TRUE(rule.observe(kDark, start));
  EXPECT_EQ(rule.offset_points(), -30);

  AmbientLightSetting narrower;
  narrower.lower_points = -10;
  // Just one second after the last change, the offset moves from -30 to the new edge at -10.
  EXPECT_TRUE(rule.configure(narrower, start + 1s));  // no dwell, no interval
  EXPECT_EQ(rule.offset_points(), -10);

  EXPECT_TRUE(rule.clear());
  EXPECT_EQ(rule.offset_points(), 0);
  EXPECT_FALSE(rule.lux());
  // The offset is already 0 and there is no reading left, so a second clear reports no change.
  EXPECT_FALSE(rule.clear());
}

TEST(AmbientLearningTest, LessonsAreBoundedAndMoveTheNearestPoint) {
  AmbientLightSetting setting;
  learn_ambient(setting, kIndoor, 8);
  ASSERT_EQ(setting.points, (std::vector<AmbientPoint>{{kIndoor, 8}}));
  EXPECT_NEAR(ambient_offset_at(setting, kIndoor), 8, 1e-9);

  // A nearby lesson moves that point, by at most ten points, within the band.
  learn_ambient(setting, kIndoor * 1.2, 20);
  EXPECT_EQ(setting.points, (std::vector<AmbientPoint>{{kIndoor, 18}}));
  // Ten more points would give 28, but the band ends at 20.
  learn_ambient(setting, kIndoor, 50);
  EXPECT_EQ(setting.points, (std::vector<AmbientPoint>{{kIndoor, 20}}));

  // A new light level starts from the curve there: -30 in the dark, moved 10.
  learn_ambient(setting, 1.0, 0);
  // The points stay sorted by light, so the new one comes first.
  EXPECT_EQ(setting.points, (std::vector<AmbientPoint>{{1.0, -20}, {kIndoor, 20}}));

  // A light level that is not a number teaches nothing and leaves both points alone.
  learn_ambient(setting, std::numeric_limits<double>::quiet_NaN(), 0);
  EXPECT_EQ(setting.points.size(), 2u);
}

TEST(AmbientLearningTest, AFullCurveReplacesTheNearestPoint) {
  AmbientLightSetting setting;
  for (int i = 0; i < static_cast<int>(kMaxAmbientPoints); ++i) {
    // Neighbours lie 0.6 decades apart, and every offset is 0, so the curve is flat before the
    // lesson.
    setting.points.push_back({std::pow(10.0, i * 0.6), 0});  // 1 lx .. ~16000 lx
  }
  // The distance is 0.27 decades to 10^1.2 and 0.33 to 10^1.8. With no room for another point, the
  // one at index 2 gives way and takes the lesson's light level.
  learn_ambient(setting, std::pow(10.0, 1.47), 5);  // nearest: 10^1.2, too far to move
  ASSERT_EQ(setting.points.size(), kMaxAmbientPoints);
  EXPECT_NEAR(setting.points[2].lux, std::pow(10.0, 1.47), 1e-9);
  EXPECT_EQ(setting.points[2].offset_points, 5);
  // The points on either side stay where they were.
  EXPECT_NEAR(setting.points[1].lux, std::pow(10.0, 0.6), 1e-9);
  EXPECT_NEAR(setting.points[3].lux, std::pow(10.0, 1.8), 1e-9);
}

}  // namespace
}  // namespace ambrelle
