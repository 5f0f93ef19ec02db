// The real Linux light source (iio-sensor-proxy over our D-Bus client) end
// to end against a stand-in on a private bus given as the system bus, with
// scripted light: a dark room, a lamp, a passing cloud, a service that
// leaves and comes back, a sensor in vendor units, no sensor at all.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ambient/ambient_sensor.hpp"
#include "sensor_proxy_standin.hpp"
#include "testing/environment.hpp"
#include "testing/eventually.hpp"

namespace ambrelle {
namespace {

using testing::eventually;
using testing::ScopedEnv;
using testing::SensorProxyStandin;

// What the source reported, in order: a level, or a reason for none.
struct Report {
  std::optional<double> lux;
  AmbientAvailability why = AmbientAvailability::Available;
  bool operator==(const Report&) const = default;
};

Report lux(double level) {
  return {level, AmbientAvailability::Available};
}
Report none(AmbientAvailability why) {
  return {std::nullopt, why};
}

class Recorder final : public AmbientReadings {
 public:
  void light(double level) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(lux(level));
  }
  void unavailable(AmbientAvailability why, const std::string& /*detail*/) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(none(why));
  }
  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::optional<Report> last() const {
    std::lock_guard lock(mutex_);
    if (reports_.empty()) return std::nullopt;
    return reports_.back();
  }
  bool last_is(const Report& report) const {
    return eventually([&] { return last() == report; }, std::chrono::seconds(10));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;  // guarded by mutex_
};

struct Room {
  explicit Room(bool serve = true)
      : proxy(serve), bus("DBUS_SYSTEM_BUS_ADDRESS", proxy.address()) {}
  SensorProxyStandin proxy;
  ScopedEnv bus;
  Recorder recorder;
  std::unique_ptr<AmbientSensor> sensor = platform_ambient_sensor();
};

TEST(IioSensorProxyTest, FollowsTheLightOfAnEveningAndReleasesTheSensor) {
  Room room;
  ASSERT_TRUE(room.proxy.serving());
  room.sensor->start(room.recorder);
  ASSERT_TRUE(room.recorder.last_is(lux(200.0)));
  EXPECT_EQ(room.proxy.seen().claims, 1);

  // Dusk in a dark room, a lamp, a cloud that passes over the window.
  for (double level : {3.0, 320.0, 40.0, 320.0}) {
    room.proxy.light(level);
    ASSERT_TRUE(room.recorder.last_is(lux(level))) << level;
  }
  EXPECT_EQ(room.recorder.reports(),
            (std::vector<Report>{lux(200.0), lux(3.0), lux(320.0), lux(40.0), lux(320.0)}));

  room.sensor->stop();
  EXPECT_TRUE(eventually([&] { return room.proxy.seen().releases == 1; }));
  room.proxy.light(1000.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(room.recorder.last(), lux(320.0));  // nothing after stop()
  EXPECT_EQ(room.proxy.seen().claims, 1);
}

TEST(IioSensorProxyTest, LevelsFromAnotherPeerOrOfTheWrongTypeAreIgnored) {
  Room room;
  room.sensor->start(room.recorder);
  ASSERT_TRUE(room.recorder.last_is(lux(200.0)));
  room.proxy.impostor_light(0.5);
  room.proxy.light_as_text("bright");
  room.proxy.light(90.0);  // the proxy's own, after both
  ASSERT_TRUE(room.recorder.last_is(lux(90.0)));
  EXPECT_EQ(room.recorder.reports(), (std::vector<Report>{lux(200.0), lux(90.0)}));
}

TEST(IioSensorProxyTest, AServiceThatLeavesIsClaimedAgainWhenItComesBack) {
  Room room;
  room.sensor->start(room.recorder);
  ASSERT_TRUE(room.recorder.last_is(lux(200.0)));

  room.proxy.leave();
  ASSERT_TRUE(room.recorder.last_is(none(AmbientAvailability::NoService)));
  room.proxy.light(50.0);
  room.proxy.come_back();
  ASSERT_TRUE(room.recorder.last_is(lux(50.0)));
  EXPECT_EQ(room.proxy.seen().claims, 2);
  room.proxy.light(60.0);
  EXPECT_TRUE(room.recorder.last_is(lux(60.0)));
}

TEST(IioSensorProxyTest, VendorUnitsAndAMissingSensorGiveNoReadingsUntilLuxComes) {
  Room room;
  room.proxy.has_light(false);
  room.sensor->start(room.recorder);
  ASSERT_TRUE(room.recorder.last_is(none(AmbientAvailability::NoSensor)));
  EXPECT_EQ(room.proxy.seen().claims, 0);

  room.proxy.unit("vendor");
  room.proxy.has_light(true);  // a sensor plugged in, in its own units
  ASSERT_TRUE(room.recorder.last_is(none(AmbientAvailability::VendorUnit)));
  EXPECT_EQ(room.proxy.seen().claims, 1);
  room.proxy.light(75.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(room.recorder.last(), none(AmbientAvailability::VendorUnit));

  room.proxy.unit("lux");
  EXPECT_TRUE(room.recorder.last_is(lux(75.0)));

  room.proxy.has_light(false);  // unplugged
  EXPECT_TRUE(room.recorder.last_is(none(AmbientAvailability::NoSensor)));
}

TEST(IioSensorProxyTest, NoServiceOnTheBusOrNoBusAtAllSaysSo) {
  {
    Room room(/*serve=*/false);
    ASSERT_FALSE(room.proxy.address().empty());
    room.sensor->start(room.recorder);
    EXPECT_TRUE(room.recorder.last_is(none(AmbientAvailability::NoService)));
    room.sensor->stop();
  }
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  Recorder recorder;
  auto sensor = platform_ambient_sensor();
  sensor->start(recorder);
  EXPECT_TRUE(recorder.last_is(none(AmbientAvailability::NoService)));
  sensor->stop();  // ends the retry wait at once
}

}  // namespace
}  // namespace ambrelle
