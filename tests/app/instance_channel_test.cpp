// The single-instance channel's followers of state events: one that stops
// reading must cost the program nothing (the publisher never waits for it)
// and must not keep the others from their events.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/instance_channel.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace ambrelle {
namespace {

using namespace std::chrono_literals;

// Ends the whole run when a test hangs, so that a hang fails instead of
// blocking the test command. The limit is far above any normal run.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "the instance channel test hung\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

// `ambrelle ctl --events` on a thread of its own. A stalled follower stops
// reading after the acknowledgement until it is released.
class Follower {
 public:
  Follower(const std::filesystem::path& folder, bool stalled) : stalled_(stalled) {
    thread_ = std::thread([this, folder] {
      (void)instance_request(folder, R"({"kind":"events"})", [this](std::string_view line) {
        std::unique_lock lock(mutex_);
        if (!acknowledged_) {
          acknowledged_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return !stalled_; });
          return true;
        }
        auto payload = nlohmann::json::parse(line, nullptr, false).value("payload", nlohmann::json());
        payloads_.push_back(payload.is_string() ? payload.get<std::string>() : "");
        changed_.notify_all();
        return true;
      });
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~Follower() {
    release();
    thread_.join();
  }

  bool wait_until(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, done);
  }
  bool wait_acknowledged() { return wait_until([this] { return acknowledged_; }); }
  bool wait_payloads(std::size_t count) { return wait_until([&] { return payloads_.size() >= count; }); }
  bool wait_ended() { return wait_until([this] { return ended_; }); }
  void release() {
    std::lock_guard lock(mutex_);
    stalled_ = false;
    changed_.notify_all();
  }
  std::vector<std::string> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_;                        // guarded by mutex_
  bool acknowledged_ = false;           // guarded by mutex_
  bool ended_ = false;                  // guarded by mutex_
  std::vector<std::string> payloads_;   // guarded by mutex_
  std::thread thread_;
};

class InstanceChannelTest : public ::testing::Test {
 protected:
  InstanceChannelTest() {
#ifdef _WIN32
    static int counter = 0;
    folder_ = "\\\\.\\pipe\\ambrelle-test-" + std::to_string(_getpid()) + "-" + std::to_string(counter++);
#else
    folder_ = dir_.path();
#endif
    InstanceServer::Handlers handlers;
    handlers.invoke = [](std::string, std::string, std::function<void(bool, std::string)> answer) {
      answer(true, "null");
    };
    bool another = false;
    auto started = InstanceServer::start(folder_, handlers, another);
    EXPECT_TRUE(started.ok()) << started.error();
    if (started) server_ = std::move(*started);
  }

  // Followers end once the server is gone, so they go after it.
  Follower& follow(bool stalled) { return *followers_.emplace_back(std::make_unique<Follower>(folder_, stalled)); }

  // A state event as large as a big desktop's, and then some: `n` fills it.
  static std::string payload(int n) { return std::string(256 * 1024, static_cast<char>('a' + n % 26)); }
  static std::string payload_json(int n) { return "\"" + payload(n) + "\""; }

  Watchdog watchdog_{300s};  // first made, last gone: it covers the teardown too
  testing::TempDir dir_;
  std::filesystem::path folder_;
  std::vector<std::unique_ptr<Follower>> followers_;
  std::unique_ptr<InstanceServer> server_;
};

TEST_F(InstanceChannelTest, StalledFollowerIsDroppedWhileTheOthersGetEveryEvent) {
  ASSERT_TRUE(server_);
  testing::LogCapture log(log::Level::Debug);
  Follower& stalled = follow(true);
  Follower& good = follow(false);
  ASSERT_TRUE(stalled.wait_acknowledged());
  ASSERT_TRUE(good.wait_acknowledged());

  // 16 MiB in all: far more than the stalled one's outbox and the system's
  // buffers hold. Each event waits for the good follower only.
  constexpr int kEvents = 64;
  for (int n = 0; n < kEvents; ++n) {
    server_->broadcast("lumo://state", payload_json(n));
    ASSERT_TRUE(good.wait_payloads(static_cast<std::size_t>(n) + 1)) << "event " << n;
  }
  EXPECT_TRUE(log.contains("[ambrelle_lib][DEBUG] dropped a follower of the state events: it fell "));

  // Once it reads again it finds its connection closed after what it had.
  stalled.release();
  ASSERT_TRUE(stalled.wait_ended());
  auto late = stalled.payloads();
  EXPECT_LT(late.size(), static_cast<std::size_t>(kEvents));
  for (std::size_t n = 0; n < late.size(); ++n) ASSERT_EQ(late[n], payload(static_cast<int>(n)));

  auto all = good.payloads();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kEvents));
  for (int n = 0; n < kEvents; ++n) ASSERT_EQ(all[static_cast<std::size_t>(n)], payload(n)) << "event " << n;

  // The channel still serves requests.
  bool answered = false;
  ASSERT_TRUE(instance_request(folder_, R"({"kind":"invoke","command":"get_state"})", [&](std::string_view line) {
                answered = line == R"({"ok":true,"value":null})";
                return false;
              }).ok());
  EXPECT_TRUE(answered);
}

TEST_F(InstanceChannelTest, StoppingEndsEveryConnectionEvenAWriteThatIsStuck) {
  ASSERT_TRUE(server_);
  Follower& stalled = follow(true);
  Follower& idle = follow(false);
  ASSERT_TRUE(stalled.wait_acknowledged());
  ASSERT_TRUE(idle.wait_acknowledged());
  // More than the system buffers hold, less than the outbox: the stalled
  // follower's writer stays blocked in its send.
  for (int n = 0; n < 8; ++n) server_->broadcast("lumo://state", payload_json(n));
  ASSERT_TRUE(idle.wait_payloads(8));

  server_.reset();  // joins every thread it started
  EXPECT_TRUE(idle.wait_ended());
  stalled.release();
  EXPECT_TRUE(stalled.wait_ended());
}

}  // namespace
}  // namespace ambrelle
