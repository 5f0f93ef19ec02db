// Following the Windows light sensor through a seam of its WinRT calls, with
// the platform's event order: a reading may come before subscribe() returns
// and after unsubscribe() has.

#include "ambient/light_sensor_follower.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/eventually.hpp"

namespace ambrelle {
namespace {

using testing::eventually;

// What the scripted platform does, and what was called, in order.
struct Script {
  bool activates = true;
  bool has_sensor = true;
  // Below the one-second floor the first test expects, so the follower must ask for 1000 and not
  // for 16.
  std::uint32_t minimum_ms = 16;
  // Empty stands for a sensor that has no reading to give when first asked.
  std::optional<double> current = 120.0;
  std::optional<double> during_subscribe = 130.0;  // fired before subscribe() returns

  std::mutex mutex;
  std::vector<std::string> calls;        // guarded by mutex
  std::function<void(double)> on_lux;    // guarded by mutex: kept after unsubscribe
  std::vector<std::uint32_t> intervals;  // guarded by mutex

  void called(std::string name) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(name));
  }
  // Hands out a copy, so a test can compare it while further calls are still being added from
  // another thread.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
  // A reading from a thread of the "system".
  void fire(double lux) {
    // The handler is copied under the mutex but run without it: a handler that calls back into
    // ScriptedCalls would lock the same non-recursive mutex and hang.
    std::function<void(double)> handler;
    {
      std::lock_guard lock(mutex);
      handler = on_lux;
    }
    // Joining makes fire() synchronous: once it returns the handler has finished, so a test may
    // check the recorder straight away without eventually().
    std::thread([handler, lux] {
      if (handler) handler(lux);
    }).join();
  }
};

// Logs each call by name before answering it from the script. It keeps only a reference, so the
// Script must outlive the sensor; the tests declare it first for that reason.
class ScriptedCalls final : public LightSensorCalls {
 public:
  explicit ScriptedCalls(Script& script) : s_(script) {}
  Status initialize() override {
    s_.called("initialize");
    return {};
  }
  Status activate() override {
    s_.called("activate");
    if (!s_.activates) return fail("Class not registered (0x80040154)");
    return {};
  }
  Result<bool> default_sensor() override {
    s_.called("default_sensor");
    return s_.has_sensor;
  }
  Result<std::uint32_t> minimum_report_interval_ms() override {
    s_.called("minimum_report_interval");
    return s_.minimum_ms;
  }
  Status set_report_interval_ms(std::uint32_t interval) override {
    s_.called("set_report_interval");
    // called() has already released this mutex; locking before that call would deadlock.
    std::lock_guard lock(s_.mutex);
    s_.intervals.push_back(interval);
    return {};
  }
  std::optional<double> current_lux() override {
    s_.called("current_lux");
    return s_.current;
  }
  Status subscribe(std::function<void(double)> on_lux) override {
    s_.called("subscribe");
    {
      std::lock_guard lock(s_.mutex);
      // Stored before the early reading goes out, so a test that has seen that reading can rely on
      // fire() finding the handler.
      s_.on_lux = on_lux;
    }
    // Runs on the subscribing thread, inside the follower's own call to subscribe(), with the
    // script's mutex released.
    if (s_.during_subscribe) on_lux(*s_.during_subscribe);
    return {};
  }
  // Leaves on_lux in place, which lets fire() deliver a reading late, as the platform may.
  void unsubscribe() override { s_.called("unsubscribe"); }
  void uninitialize() override { s_.called("uninitialize"); }

 private:
  Script& s_;
};

// Keeps readings in order but only the latest reason. A later reading doesn't clear that reason,
// so why() tells whether unavailable() was ever called.
class Recorder final : public AmbientReadings {
 public:
  void light(double lux) override {
    std::lock_guard lock(mutex_);
    lux_.push_back(lux);
  }
  void unavailable(AmbientAvailability why, const std::string& detail) override {
    std::lock_guard lock(mutex_);
    why_ = why;
    detail_ = detail;
  }
  std::vector<double> lux() {
    std::lock_guard lock(mutex_);
    return lux_;
  }
  std::optional<AmbientAvailability> why() {
    std::lock_guard lock(mutex_);
    return why_;
  }
  std::string detail() {
    std::lock_guard lock(mutex_);
    return detail_;
  }

 private:
  std::mutex mutex_;
  std::vector<double> lux_;
  std::optional<AmbientAvailability> why_;
  std::string detail_;
};

std::unique_ptr<AmbientSensor> sensor_over(Script& script) {
  // The factory captures the script by reference and builds a new ScriptedCalls each time it is
  // asked, all of them writing to the same log.
  return follow_light_sensor([&script] { return std::make_unique<ScriptedCalls>(script); });
}

TEST(LightSensorFollowerTest, FollowsReadingsByEventAndStopsInTheDocumentedOrder) {
  Script script;
  Recorder recorder;
  auto sensor = sensor_over(script);
  sensor->start(recorder);
  // The two readings are 120 from current_lux() and 130 from within subscribe(), so the follower
  // is subscribed before fire() is used.
  ASSERT_TRUE(eventually([&] { return recorder.lux().size() == 2; }));
  script.fire(3.0);
  script.fire(450.0);
  EXPECT_EQ(recorder.lux(), (std::vector<double>{120.0, 130.0, 3.0, 450.0}));

  sensor->stop();
  script.fire(9999.0);  // in flight after the handler was removed
  EXPECT_EQ(recorder.lux().size(), 4u);
  // Comparing the whole list checks the order and also that nothing else was called. The interval
  // is set twice: before subscribing, and after unsubscribing to give it back.
  EXPECT_EQ(script.seen(), (std::vector<std::string>{
                               "initialize", "activate", "default_sensor",
                               "minimum_report_interval", "set_report_interval", "current_lux",
                               "subscribe", "unsubscribe", "set_report_interval", "uninitialize"}));
  // At least a second between readings; the default given back at the end.
  EXPECT_EQ(script.intervals, (std::vector<std::uint32_t>{1000, 0}));
  EXPECT_FALSE(recorder.why());
}

TEST(LightSensorFollowerTest, NoSensorOrNoClassSaysWhyAndLeavesTheApartment) {
  struct Case {
    const char* name;
    bool activates;
    bool has_sensor;
    std::vector<std::string> calls;
  };
  // Each list ends where the follower has to give up. Without the class it must not even ask for a
  // sensor, though has_sensor is true there; both still end with uninitialize, with no subscribe
  // or unsubscribe.
  const Case cases[] = {
      {"no class", false, true, {"initialize", "activate", "uninitialize"}},
      {"no sensor", true, false, {"initialize", "activate", "default_sensor", "uninitialize"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.activates = c.activates;
    script.has_sensor = c.has_sensor;
    Recorder recorder;
    auto sensor = sensor_over(script);
    sensor->start(recorder);
    // Waits for the full count before stop() is called, so uninitialize has to come from the
    // follower giving up by itself.
    ASSERT_TRUE(eventually([&] { return script.seen().size() == c.calls.size(); }));
    EXPECT_EQ(recorder.why(), AmbientAvailability::NoSensor);
    EXPECT_FALSE(recorder.detail().empty());
    sensor->stop();
    // Checked after stop(), which must add no second uninitialize.
    EXPECT_EQ(script.seen(), c.calls);
    EXPECT_TRUE(recorder.lux().empty());
  }
}

TEST(LightSensorFollowerTest, AReadingThatIsNotANumberIsNotPassedOn) {
  Script script;
  // With both start-up readings switched off, whatever the recorder holds comes from fire() alone.
  script.current = std::nullopt;
  script.during_subscribe = std::nullopt;
  Recorder recorder;
  auto sensor = sensor_over(script);
  sensor->start(recorder);
  ASSERT_TRUE(eventually([&] { return script.seen().size() == 7; }));
  // A negative level counts as no reading: it is reported as Failed and never reaches light().
  script.fire(-1.0);
  EXPECT_EQ(recorder.why(), AmbientAvailability::Failed);
  // One bad reading doesn't end the following; the next good one is passed on as usual.
  script.fire(60.0);
  EXPECT_EQ(recorder.lux(), (std::vector<double>{60.0}));
  sensor->stop();
}

}  // namespace
}  // namespace ambrelle
