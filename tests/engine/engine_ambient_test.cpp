// The engine's brightness step with the room's light: the offset moves the
// scheduled brightness (not contrast) at the usual pace, a hold covers it,
// and a hold that lapses teaches the curve.

#include <gtest/gtest.h>

#include "engine/ambient.hpp"
#include "engine_rig.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::Rig;

int brightness(Rig& rig, const char* id) {
  return rig.desk->level(id, Metric::Brightness);
}

// A settled rig (brightness 80, contrast 50) following the room, the sensor
// reading ordinary indoor light (no offset).
void follow_the_room(Rig& rig) {
  rig.desk->set("a", Metric::Contrast, 50);
  rig.begin_settled();
  rig.change([](Settings& s) { s.ambient_light.enabled = true; });
  rig.engine->wake();
  rig.run_for(1s);
  ASSERT_EQ(rig.sensor->starts, 1);
  rig.sensor->light(kAmbientIndoorLux);
  rig.run_for(70s);
}

TEST(EngineAmbientTest, OffByDefaultTheSensorIsNeverStarted) {
  Rig rig;
  rig.begin_settled();
  rig.run_for(60s);
  EXPECT_EQ(rig.sensor->starts, 0);
  EXPECT_EQ(brightness(rig, "a"), 80);
}

TEST(EngineAmbientTest, WithoutASourceTheSettingShowsNoServiceOnce) {
  testing::LogCapture log;
  AmbientLight room(nullptr);
  AmbientLightSetting on;
  on.enabled = true;
  EXPECT_FALSE(room.follow(on));
  EXPECT_FALSE(room.follow(on));
  EXPECT_EQ(room.status().availability, AmbientAvailability::NoService);
  EXPECT_EQ(log.matching("no light sensor source").size(), 1u);
  EXPECT_FALSE(room.follow(AmbientLightSetting{}));
  EXPECT_EQ(room.status().availability, AmbientAvailability::Off);
}

TEST(EngineAmbientTest, ADarkRoomDimsBrightnessAtTheUsualPaceAndLeavesContrast) {
  Rig rig;
  follow_the_room(rig);
  ASSERT_EQ(brightness(rig, "a"), 80);

  rig.sensor->light(kAmbientDarkLux);  // -30 once the dwell is over
  const auto dark_at = rig.clock->elapsed();
  rig.run_for(AmbientRule::kDwell - 1s);
  EXPECT_EQ(brightness(rig, "a"), 80);
  ASSERT_TRUE(
      rig.run_until([&] { return brightness(rig, "a") == 50 && brightness(rig, "b") == 50; }, 40s));
  // 30 points at 100 points per 30 s: some 9 s of glide, not a quick jump.
  EXPECT_GE(rig.clock->elapsed() - dark_at, AmbientRule::kDwell + 8s);
  EXPECT_EQ(rig.desk->level("a", Metric::Contrast), 50);

  // Switching the feature off releases the sensor and goes back to 80.
  rig.change([](Settings& s) { s.ambient_light.enabled = false; });
  rig.engine->wake();
  ASSERT_TRUE(rig.run_until([&] { return brightness(rig, "a") == 80; }, 20s));
  EXPECT_EQ(rig.sensor->stops, 1);
}

TEST(EngineAmbientTest, AReattachedDisplayComesBackWithTheRoomsOffset) {
  Rig rig;
  follow_the_room(rig);
  rig.sensor->light(kAmbientDarkLux);
  ASSERT_TRUE(rig.run_until([&] { return brightness(rig, "a") == 50; }, 40s));
  testing::LogCapture log;
  rig.desk->unplug("a");
  rig.run_for(6s);
  rig.desk->plug("a", 100);
  ASSERT_TRUE(rig.run_until([&] { return log.contains("settled"); }, 30s));
  EXPECT_TRUE(log.contains("a is back; putting brightness to 50"));
  EXPECT_EQ(brightness(rig, "a"), 50);
}

TEST(EngineAmbientTest, AHoldCoversChangesOfTheLight) {
  Rig rig;
  follow_the_room(rig);
  ASSERT_TRUE(rig.state.displays->write_level("a", Metric::Brightness, 60));
  rig.edit_status([&](EngineStatus& s) {
    s.record_level({"a", Metric::Brightness}, 60);
    s.start_hold(rig.clock->now(), 10);
  });
  rig.engine->wake();
  rig.run_for(5s);
  rig.sensor->light(kAmbientDaylightLux);
  rig.run_for(9min);
  EXPECT_EQ(brightness(rig, "a"), 60);
  EXPECT_EQ(brightness(rig, "b"), 80);
}

// What set_level does for display "a", with a hold of `minutes`.
void set_by_hand(Rig& rig, std::uint8_t percent, std::uint32_t minutes) {
  ASSERT_TRUE(rig.state.displays->write_level("a", Metric::Brightness, percent));
  rig.edit_status([&](EngineStatus& s) {
    s.record_level({"a", Metric::Brightness}, percent);
    s.start_hold(rig.clock->now(), minutes);
  });
  rig.engine->wake();
}

TEST(EngineAmbientTest, AHoldThatLapsesTeachesTheCurveABoundedStep) {
  Rig rig;
  follow_the_room(rig);
  set_by_hand(rig, 60, 2);  // 20 points below the schedule at indoor light
  rig.run_for(1min);
  EXPECT_TRUE(rig.settings().ambient_light.points.empty());

  rig.run_for(65s);  // the hold lapses
  const auto points = rig.settings().ambient_light.points;
  ASSERT_EQ(points.size(), 1u);
  EXPECT_DOUBLE_EQ(points[0].lux, kAmbientIndoorLux);
  EXPECT_EQ(points[0].offset_points, -kMaxAmbientLessonPoints);
  // The schedule comes back with what was learnt: 80 - 10, on both displays.
  ASSERT_TRUE(
      rig.run_until([&] { return brightness(rig, "a") == 70 && brightness(rig, "b") == 70; }, 30s));
}

TEST(EngineAmbientTest, ResumingByHandOrLearningOffTeachesNothing) {
  for (bool learn : {true, false}) {
    SCOPED_TRACE(learn ? "resumed by hand" : "learning off");
    Rig rig;
    follow_the_room(rig);
    rig.change([&](Settings& s) { s.ambient_light.learn = learn; });
    set_by_hand(rig, 60, 2);
    rig.run_for(30s);
    if (learn) {
      rig.edit_status([](EngineStatus& s) { s.end_hold(); });
      rig.engine->wake();
    }
    rig.run_for(3min);
    EXPECT_TRUE(rig.settings().ambient_light.points.empty());
    EXPECT_EQ(brightness(rig, "a"), 80);
  }
}

}  // namespace
}  // namespace ambrelle
