// The real WinRT light sensor calls under Wine, which has no
// Windows.Devices.Sensors: following it must end at once with "no sensor"
// and the reason, and stop cleanly.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ambient/ambient_sensor.hpp"
#include "testing/eventually.hpp"

namespace ambrelle {
namespace {

class Recorder final : public AmbientReadings {
 public:
  void light(double) override {
    std::lock_guard lock(mutex_);
    ++readings_;
  }
  void unavailable(AmbientAvailability why, const std::string& detail) override {
    std::lock_guard lock(mutex_);
    why_ = why;
    detail_ = detail;
  }
  std::optional<AmbientAvailability> why() {
    std::lock_guard lock(mutex_);
    return why_;
  }
  std::string detail() {
    std::lock_guard lock(mutex_);
    return detail_;
  }
  int readings() {
    std::lock_guard lock(mutex_);
    return readings_;
  }

 private:
  std::mutex mutex_;
  std::optional<AmbientAvailability> why_;
  std::string detail_;
  int readings_ = 0;
};

TEST(LightSensorWindowsTest, WithoutTheSensorClassFollowingSaysNoSensorWithWhy) {
  Recorder recorder;
  auto sensor = platform_ambient_sensor();
  sensor->start(recorder);
  ASSERT_TRUE(
      testing::eventually([&] { return recorder.why().has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ(recorder.why(), AmbientAvailability::NoSensor) << recorder.detail();
  EXPECT_NE(recorder.detail().find("LightSensor"), std::string::npos) << recorder.detail();
  EXPECT_EQ(recorder.readings(), 0);
  sensor->stop();
  sensor->start(recorder);  // and again, as the setting goes off and on
  sensor->stop();
}

}  // namespace
}  // namespace ambrelle
