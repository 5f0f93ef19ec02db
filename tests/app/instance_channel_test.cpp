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
#include "app/instance_protocol.hpp"
#include "silent_client.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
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
  InstanceChannelTest() { start({}); }

  void start(ChannelLimits limits) {
    server_.reset();
#ifdef _WIN32
    static int counter = 0;
    folder_ = "\\\\.\\pipe\\ambrelle-test-" + std::to_string(_getpid()) + "-" + std::to_string(counter++);
#else
    folder_ = dir_.path();
#endif
    bool another = false;
    auto started = InstanceServer::start(folder_, requests_, another, limits);
    EXPECT_TRUE(started.ok()) << started.error();
    if (started) server_ = std::move(*started);
  }

  void invoke(const std::string& command, std::function<void(bool, std::string)> answer) {
    if (command == "hang") {
      std::lock_guard lock(hung_mutex_);
      hung_.push_back(std::move(answer));
      return;
    }
    answer(true, "null");
  }

  // get_state answered, within `limit`.
  Result<void, RequestError> get_state(std::chrono::milliseconds limit = 10s) {
    return instance_request(folder_, R"({"kind":"invoke","command":"get_state"})", [](std::string_view line) {
      EXPECT_EQ(line, R"({"ok":true,"value":null})");
      return false;
    }, limit);
  }

  ~InstanceChannelTest() override {
    // Commands left hanging end unanswered, so that the server can stop.
    std::lock_guard lock(hung_mutex_);
    hung_.clear();
  }

  // Followers end once the server is gone, so they go after it.
  Follower& follow(bool stalled) { return *followers_.emplace_back(std::make_unique<Follower>(folder_, stalled)); }

  // A state event as large as a big desktop's, and then some: `n` fills it.
  static std::string payload(int n) { return std::string(256 * 1024, static_cast<char>('a' + n % 26)); }
  static std::string payload_json(int n) { return "\"" + payload(n) + "\""; }

  Watchdog watchdog_{300s};  // first made, last gone: it covers the teardown too
  testing::TempDir dir_;
  std::filesystem::path folder_;
  std::mutex hung_mutex_;
  std::vector<std::function<void(bool, std::string)>> hung_;  // guarded by hung_mutex_
  std::vector<std::unique_ptr<Follower>> followers_;
  // What the server asks of its program: an object of its own, not the
  // fixture, so that it is whole until the server has stopped.
  struct Requests final : InstanceRequests {
    explicit Requests(InstanceChannelTest& owner) : test(owner) {}
    void show() override {}
    void invoke(std::string command, std::string, std::function<void(bool, std::string)> answer) override {
      test.invoke(command, std::move(answer));
    }
    InstanceChannelTest& test;
  } requests_{*this};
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

// Connections that send nothing are closed after the request limit, and no
// more than the limit's number are served at once: one more is closed
// unanswered, and the channel answers again as soon as there is room.
TEST_F(InstanceChannelTest, SilentConnectionsAreBoundedInNumberAndTime) {
  start({.connections = 3, .request = 500ms});
  ASSERT_TRUE(server_);
  testing::LogCapture log(log::Level::Info);
  std::vector<std::unique_ptr<testing::SilentClient>> silent;
  for (int n = 0; n < 3; ++n) {
    silent.push_back(std::make_unique<testing::SilentClient>(folder_));
    ASSERT_TRUE(silent.back()->connected());
  }
  auto refused = get_state();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, RequestError::Kind::NoAnswer);
  // Closed before or after the request was sent.
  EXPECT_EQ(refused.error().text.rfind("closed the channel", 0), 0u) << refused.error().text;
  EXPECT_EQ(log.matching("the instance channel serves 3 connections already").size(), 1u);

  for (auto& client : silent) EXPECT_TRUE(client->closed_by_server(10s));
  EXPECT_TRUE(get_state().ok());
}

// A client waits a bounded time for an instance that takes its request and
// never answers.
TEST_F(InstanceChannelTest, AnUnansweredRequestEndsAtItsTimeLimit) {
  ASSERT_TRUE(server_);
  const auto began = std::chrono::steady_clock::now();
  auto waited = instance_request(folder_, R"({"kind":"invoke","command":"hang"})",
                                 [](std::string_view) { return false; }, 300ms);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().kind, RequestError::Kind::NoAnswer);
  EXPECT_EQ(waited.error().text, "did not answer within 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_TRUE(get_state().ok());  // the channel goes on serving others
}

// Arguments nested far deeper than any command's would overflow the stack of
// the code that writes them out again: refused as unreadable.
TEST(InstanceProtocolTest, DeeplyNestedRequestIsRefusedWithoutRunningIt) {
  struct Requests final : InstanceRequests {
    void show() override {}
    void invoke(std::string, std::string, std::function<void(bool, std::string)> answer) override {
      invoked = true;
      answer(true, "null");
    }
    bool invoked = false;
  } requests;
  const std::string line = R"({"kind":"invoke","command":"get_state","args":)" + std::string(1000000, '[') +
                           std::string(1000000, ']') + "}";
  EXPECT_EQ(answer_request(line, requests).line, "{\"ok\":false,\"error\":\"unknown request\"}\n");
  EXPECT_FALSE(requests.invoked);
}

#ifndef _WIN32
// The program's descriptors used up for a moment (a burst of connections
// under the desktop's usual limit): the channel answers again once they are
// free, instead of never again.
TEST_F(InstanceChannelTest, AcceptingGoesOnAfterTheDescriptorsRanOut) {
  ASSERT_TRUE(server_);
  testing::LogCapture log(log::Level::Info);
  // The sanitizers' runtime needs descriptors of its own the first time it
  // checks a call: whatever runs while none are left has run once before,
  // the end of a served connection too (the first one has ended before the
  // second is served).
  ASSERT_TRUE(get_state().ok());
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(get_state().ok());
  log::Target("test").info("warming up");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder_ / "instance.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto connect_to_server = [&](int fd) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  };
  // The clients' sockets, made while descriptors are left: a few that only
  // connect, and the one whose request must be answered in the end.
  std::vector<int> silent;
  for (int n = 0; n < 8; ++n) silent.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int late = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(late, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  const auto take_every_descriptor = [&] {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  };
  // A waiting accept has its descriptor already: a client takes it, and the
  // next accept finds none left, unless one came free meanwhile (the warm-up
  // connection's, closed by its own thread); then the next client tries.
  const std::string shortage = "the instance channel cannot take a connection now: Too many open files";
  bool short_of_descriptors = false;
  for (int fd : silent) {
    take_every_descriptor();
    ASSERT_TRUE(connect_to_server(fd));
    for (int n = 0; n < 50 && !short_of_descriptors; ++n) {
      std::this_thread::sleep_for(20ms);
      short_of_descriptors = log.contains(shortage);
    }
    if (short_of_descriptors) break;
  }

  // Meanwhile a request comes; then the descriptors are free again.
  const std::string request = "{\"kind\":\"invoke\",\"command\":\"get_state\"}\n";
  const bool sent = connect_to_server(late) &&
                    ::send(late, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::this_thread::sleep_for(300ms);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  for (int fd : held) ::close(fd);

  EXPECT_TRUE(short_of_descriptors);
  ASSERT_TRUE(sent);
  pollfd ready{late, POLLIN, 0};
  std::string answer(64, '\0');
  ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "no answer";
  answer.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::recv(late, answer.data(), answer.size(), 0))));
  EXPECT_EQ(answer, "{\"ok\":true,\"value\":null}\n");
  ::close(late);
  for (int fd : silent) ::close(fd);
  // Once per shortage, not once per try: a descriptor that came free between
  // two clients may end one shortage and the next client start another.
  EXPECT_LE(log.matching(shortage).size(), 2u);
}
#endif

}  // namespace
}  // namespace ambrelle
