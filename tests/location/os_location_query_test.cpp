// The order of an OS location query against scripted WinRT answers. The real
// calls are exercised under Wine by windows/os_location_windows_test.cpp.

#include "location/os_location_query.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// What the scripted location service answers at each step.
struct Script {
  Status initialize;
  Status request_access;
  Result<int> access_status = kGeolocationAccessAllowed;
  Status create_geolocator;
  Status request_position;
  Result<GeoPoint> position = GeoPoint{59.91, 10.75};
};

class ScriptedGeolocation final : public GeolocationApi {
 public:
  ScriptedGeolocation(Script script, std::vector<std::string>* calls)
      : script_(std::move(script)), calls_(calls) {}

  Status initialize() override { return step("initialize", script_.initialize); }
  void uninitialize() override { calls_->push_back("uninitialize"); }
  Status request_access() override { return step("request_access", script_.request_access); }
  Result<int> access_status() override { return step("access_status", script_.access_status); }
  Status create_geolocator() override {
    return step("create_geolocator", script_.create_geolocator);
  }
  Status request_position() override { return step("request_position", script_.request_position); }
  Result<GeoPoint> position() override { return step("position", script_.position); }

 private:
  template <typename T>
  T step(const char* name, const T& answer) {
    calls_->push_back(name);
    return answer;
  }

  Script script_;
  std::vector<std::string>* calls_;
};

const std::vector<std::string> kAllSteps = {
    "initialize",       "request_access", "access_status", "create_geolocator",
    "request_position", "position",       "uninitialize"};

TEST(OsLocationQueryTest, AnAllowedPositionOnTheGlobeIsTheAnswer) {
  std::vector<std::string> calls;
  ScriptedGeolocation api({}, &calls);
  LogCapture log;
  EXPECT_EQ(run_geolocation_query(api),
            (DetectedLocation{59.91, 10.75, std::nullopt, "Windows location service"}));
  EXPECT_EQ(calls, kAllSteps);
  EXPECT_TRUE(log.lines().empty());
}

TEST(OsLocationQueryTest, EveryFailureGivesNothingWithItsLine) {
  struct Case {
    const char* name;
    Script script;
    std::vector<std::string> log;  // the whole log
    int steps;                     // how many of kAllSteps before uninitialize
  };
  const auto no = [](const char* why) { return fail(std::string(why)); };
  const Case cases[] = {
      {"COM refused",
       {.initialize = no("0x80010106")},
       {"[ambrelle_lib::location::platform_windows][WARN] could not initialise COM for "
        "geolocation: 0x80010106"},
       1},
      {"no statics",
       {.request_access = no("0x80040154 (Class not registered)")},
       {"[ambrelle_lib::location::platform_windows][DEBUG] RequestAccessAsync failed: 0x80040154 "
        "(Class not registered)"},
       2},
      {"access request fails",
       {.access_status = no("it was cancelled")},
       {"[ambrelle_lib::location::platform_windows][DEBUG] location access request did not "
        "complete: it was cancelled"},
       3},
      {"access denied",
       {.access_status = 2},
       {"[ambrelle_lib::location::platform_windows][INFO] the OS declined location access "
        "(GeolocationAccessStatus(2)); falling back to IP lookup"},
       3},
      {"access unspecified",
       {.access_status = 0},
       {"[ambrelle_lib::location::platform_windows][INFO] the OS declined location access "
        "(GeolocationAccessStatus(0)); falling back to IP lookup"},
       3},
      {"no geolocator",
       {.create_geolocator = no("0x80004002")},
       {"[ambrelle_lib::location::platform_windows][DEBUG] Geolocator::new failed: 0x80004002"},
       4},
      {"position request fails",
       {.request_position = no("0x80004005")},
       {"[ambrelle_lib::location::platform_windows][DEBUG] GetGeopositionAsync failed: "
        "0x80004005"},
       5},
      {"no position",
       {.position = no("0x80070422")},
       {"[ambrelle_lib::location::platform_windows][DEBUG] no position available: 0x80070422"},
       6},
      {"latitude 91", {.position = GeoPoint{91.0, 10.0}}, {}, 6},
      {"longitude beyond 180", {.position = GeoPoint{10.0, -180.5}}, {}, 6},
      {"latitude not a number", {.position = GeoPoint{std::nan(""), 10.0}}, {}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    ScriptedGeolocation api(c.script, &calls);
    LogCapture log;
    EXPECT_EQ(run_geolocation_query(api), std::nullopt);
    EXPECT_EQ(log.lines(), c.log);
    // COM is given back exactly when it was taken.
    std::vector<std::string> want(kAllSteps.begin(), kAllSteps.begin() + c.steps);
    if (c.steps > 1) want.push_back("uninitialize");
    EXPECT_EQ(calls, want);
  }
}

// A location service whose position request blocks until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

class BlockedGeolocation final : public GeolocationApi {
 public:
  explicit BlockedGeolocation(Gate& gate) : gate_(gate) {}
  Status initialize() override { return {}; }
  void uninitialize() override {}
  Status request_access() override { return {}; }
  Result<int> access_status() override { return kGeolocationAccessAllowed; }
  Status create_geolocator() override { return {}; }
  Status request_position() override { return {}; }
  Result<GeoPoint> position() override {
    gate_.wait();
    return GeoPoint{-33.87, 151.21};
  }

 private:
  Gate& gate_;
};

void wait_until_cleared(const std::atomic<bool>& pending) {
  for (int i = 0; i < 1000 && pending.load(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(pending.load());
}

TEST(OsLocationQueryTest, ASlowServiceIsLeftBehindAndBlocksTheNextQueryUntilItEnds) {
  std::atomic<bool> pending{false};
  Gate gate;
  std::atomic<int> started{0};  // counted on the query threads
  OsLocationQueries queries(
      [&] {
        ++started;
        return std::make_unique<BlockedGeolocation>(gate);
      },
      {}, 1000ms, pending);
  LogCapture log(log::Level::Info);

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(queries.query(), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 1000ms);
  EXPECT_LT(waited, 4000ms);
  EXPECT_TRUE(pending.load());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[ambrelle_lib::location::platform_windows][INFO] the OS location "
                             "service did not answer within 1s"}));

  // While that thread lives, a caller goes straight on without a query.
  log.clear();
  EXPECT_EQ(queries.query(), std::nullopt);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[ambrelle_lib::location::platform_windows][INFO] the last OS "
                             "location query never answered; skipping it"}));

  // Once it has answered (to nobody), the next caller queries again.
  gate.open();
  wait_until_cleared(pending);
  EXPECT_EQ(queries.query(),
            (DetectedLocation{-33.87, 151.21, std::nullopt, "Windows location service"}));
  EXPECT_EQ(started, 2);
  EXPECT_FALSE(pending.load());
}

// A stand-in main loop: a thread of its own that runs what is posted to it,
// or takes nothing at all.
class UiLoop {
 public:
  explicit UiLoop(bool running) : running_(running) {
    if (running_) thread_ = std::thread([this] { run(); });
  }
  ~UiLoop() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Takes tasks, but runs none until released.
  void hold() { held_ = true; }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  UiThread poster() {
    return [this](std::function<void()> task) {
      if (!running_) return false;
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      changed_.notify_all();
      return true;
    };
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return ending_ || (!held_ && !tasks_.empty()); });
      if (tasks_.empty() || held_) return;
      auto task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
      lock.unlock();
      task();
      lock.lock();
    }
  }

  const bool running_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;                        // guarded by mutex_
  bool ending_ = false;                      // guarded by mutex_
  std::vector<std::function<void()>> tasks_;  // guarded by mutex_
  std::thread thread_;
};

// Windows wants the access request made on the UI thread: it is made there
// when the loop takes it, on the query's thread when there is no loop, and
// never when the loop does not get to it in time.
TEST(OsLocationQueryTest, TheAccessRequestIsMadeOnTheUiThread) {
  struct Recording final : GeolocationApi {
    Status initialize() override { return {}; }
    void uninitialize() override {}
    Status request_access() override {
      requested_on = std::this_thread::get_id();
      ++requests;
      return {};
    }
    Result<int> access_status() override { return kGeolocationAccessAllowed; }
    Status create_geolocator() override { return {}; }
    Status request_position() override { return {}; }
    Result<GeoPoint> position() override { return GeoPoint{52.23, 21.01}; }
    std::thread::id requested_on;
    int requests = 0;
  };
  const DetectedLocation warsaw{52.23, 21.01, std::nullopt, "Windows location service"};
  {
    UiLoop loop(true);
    Recording api;
    EXPECT_EQ(run_geolocation_query(api, loop.poster()), warsaw);
    EXPECT_EQ(api.requested_on, loop.id());
  }
  {
    UiLoop none(false);
    Recording api;
    EXPECT_EQ(run_geolocation_query(api, none.poster()), warsaw);
    EXPECT_EQ(api.requested_on, std::this_thread::get_id());
  }
  {
    UiLoop stuck(true);
    stuck.hold();
    Recording api;
    LogCapture log;
    EXPECT_EQ(run_geolocation_query(api, stuck.poster(), 200ms), std::nullopt);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[ambrelle_lib::location::platform_windows][DEBUG] RequestAccessAsync failed: "
                               "the UI thread did not take it within 200ms"}));
    stuck.release();  // it runs the task now: the request is not made late
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(api.requests, 0);
  }
}

// The program's teardown stops its queries: a query the service never
// answers, or one whose access request the UI thread never takes, ends at
// once; nothing is left running, no request is made late, and no query
// starts afterwards.
TEST(OsLocationQueryTest, StoppingEndsAQueryThatWouldNeverAnswer) {
  struct Never final : GeolocationApi {
    explicit Never(std::atomic<int>& counter) : requests(counter) {}
    Status initialize() override { return {}; }
    void uninitialize() override {}
    Status request_access() override {
      ++requests;
      return {};
    }
    Result<int> access_status() override { return kGeolocationAccessAllowed; }
    Status create_geolocator() override { return {}; }
    Status request_position() override { return {}; }
    Result<GeoPoint> position() override {
      gate.wait();
      return fail("it was cancelled");
    }
    void cancel() override { gate.open(); }
    std::atomic<int>& requests;
    Gate gate;
  };
  for (const bool ui_stuck : {false, true}) {
    SCOPED_TRACE(ui_stuck ? "the UI thread never takes the request" : "the service never answers");
    std::atomic<bool> pending{false};
    std::atomic<int> requests{0};
    UiLoop loop(true);
    if (ui_stuck) loop.hold();
    OsLocationQueries queries([&] { return std::make_unique<Never>(requests); }, loop.poster(),
                              100ms, pending);
    EXPECT_EQ(queries.query(), std::nullopt);
    EXPECT_TRUE(pending.load()) << "left behind, still running";
    const auto before = std::chrono::steady_clock::now();
    queries.stop();
    // Well before the query's own wait for the UI thread (OS_LOCATION_WAIT)
    // would have run out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, OS_LOCATION_WAIT - 1s);
    EXPECT_FALSE(pending.load());
    EXPECT_EQ(queries.query(), std::nullopt);
    queries.stop();  // once more: nothing to do
    loop.release();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(requests.load(), ui_stuck ? 0 : 1);
  }
}

}  // namespace
}  // namespace ambrelle
