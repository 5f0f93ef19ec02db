#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include "app/display_events.hpp"
#include "support/process.hpp"
#include "testing/environment.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;

TEST(DisplayEventsLinuxTest, WithoutAnXServerTheEnginePollsAlone) {
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  testing::LogCapture log;
  std::atomic<bool> moved{false};
  std::atomic<bool> woke{false};
  DisplayEvents events(moved, woke, [] {});
  ASSERT_TRUE(events.start().ok());
  EXPECT_FALSE(events.wait_until_listening());
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[ambrelle_lib::display_events][WARN] display change events unavailable "
                             "(no X display to listen to); polling only"});
}

// Switches the output of the X server off and on again, so it runs only on
// the test command's own Xvfb (never on a desktop someone is using).
TEST(DisplayEventsLinuxTest, ScreenChangesSetTheFlagAndWakeTheEngine) {
  if (std::getenv("AMBRELLE_TEST_XVFB") == nullptr) GTEST_SKIP() << "needs the test command's Xvfb";
  testing::LogCapture log(log::Level::Debug);
  std::atomic<bool> moved{false};
  std::atomic<bool> woke{false};
  std::atomic<int> wakes{0};
  DisplayEvents events(moved, woke, [&] { ++wakes; });
  ASSERT_TRUE(events.start().ok());
  ASSERT_TRUE(events.wait_until_listening());

  // Xvfb answers the first with an error after it has switched the output off.
  for (const char* state : {"--off", "--auto"}) {
    auto xrandr = ChildProcess::start({"xrandr", "--output", "screen", state});
    ASSERT_TRUE(xrandr.ok()) << xrandr.error();
    ASSERT_TRUE(xrandr->wait().ok());
  }
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (wakes.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GE(wakes.load(), 2);
  EXPECT_TRUE(moved.exchange(false));
  EXPECT_FALSE(log.matching("[ambrelle_lib::engine][DEBUG] the system says the displays moved; checking now").empty());
}

// An X server of the test's own, so that it can be killed.
class PrivateXvfb {
 public:
  // On a free display number when `number` is empty.
  explicit PrivateXvfb(std::optional<int> number = std::nullopt) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    // Everything the child needs is made first: it may only exec (the
    // listener's thread may hold a lock of the allocator's while we fork).
    const std::string fd = std::to_string(ready[1]);
    const std::string name = number ? ":" + std::to_string(*number) : "";
    std::vector<const char*> argv{"Xvfb"};
    if (number) argv.push_back(name.c_str());
    for (const char* arg : {"-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp"}) {
      argv.push_back(arg);
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::execv("/usr/bin/Xvfb", const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(ready[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string text;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') text += c;
    ::close(ready[0]);
    if (!text.empty()) number_ = std::stoi(text);
  }
  ~PrivateXvfb() { kill(); }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  std::optional<int> number() const { return number_; }
  // As a crash would: no goodbye to its clients.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);  // reaped, so the next server may take its number
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> number_;
};

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void switch_output_off_and_on() {
  for (const char* state : {"--off", "--auto"}) {
    auto xrandr = ChildProcess::start({"xrandr", "--output", "screen", state});
    ASSERT_TRUE(xrandr.ok()) << xrandr.error();
    ASSERT_TRUE(xrandr->wait().ok());
  }
}

TEST(DisplayEventsLinuxTest, ListenerOutlivesItsXServerAndListensToTheNextOne) {
  auto first = std::make_unique<PrivateXvfb>();
  ASSERT_TRUE(first->number().has_value()) << "Xvfb did not start";
  const int number = *first->number();
  testing::ScopedEnv display("DISPLAY", ":" + std::to_string(number));
  testing::LogCapture log(log::Level::Debug);
  std::atomic<bool> moved{false};
  std::atomic<bool> woke{false};
  std::atomic<int> wakes{0};
  DisplayEvents events(moved, woke, [&] { ++wakes; });
  ASSERT_TRUE(events.start().ok());
  ASSERT_TRUE(events.wait_until_listening());

  first->kill();
  EXPECT_TRUE(wait_for([&] {
    return log.contains("[ambrelle_lib::display_events][WARN] display change events unavailable "
                        "(the X server went away); polling only");
  }));

  // The process is still here; a server on the same display is found again.
  PrivateXvfb second(number);
  ASSERT_EQ(second.number(), number);
  EXPECT_TRUE(wait_for([&] {
    return log.contains("[ambrelle_lib::display_events][INFO] the X server is back; listening for display "
                        "changes again");
  }));
  // It looks at the displays on its return, and a new server shows none of
  // our colour: a wake-up.
  ASSERT_TRUE(wait_for([&] { return wakes.load() >= 2; }));
  EXPECT_TRUE(woke.exchange(false));
  EXPECT_EQ(log.matching("[ambrelle_lib::engine][DEBUG] the X server is back; restoring the displays shortly").size(),
            1u);

  // An output switched off moves the displays; switched on again it is a
  // wake-up too, once.
  const int before = wakes.load();
  switch_output_off_and_on();
  EXPECT_TRUE(wait_for([&] { return woke.load(); }));
  EXPECT_TRUE(wait_for([&] { return wakes.load() >= before + 3; }));
  EXPECT_TRUE(moved.exchange(false));
  std::this_thread::sleep_for(100ms);  // anything else that was coming
  EXPECT_EQ(log.matching("[ambrelle_lib::engine][DEBUG] a display output was connected or switched on; "
                         "restoring the displays shortly")
                .size(),
            1u);
}

// A message bus of the test's own, standing in for the system bus.
class PrivateBus {
 public:
  PrivateBus() {
    // Started before any thread of the test: popen forks.
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile", "r");
    if (out == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, out) != nullptr) address_ = std::string(line).substr(0, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// One client of the private bus, optionally owning a well-known name.
class BusClient {
 public:
  BusClient(const std::string& address, const char* name) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    ok_ = sd_bus_start(bus_) >= 0 && (name == nullptr || sd_bus_request_name(bus_, name, 0) >= 0);
  }
  ~BusClient() { sd_bus_flush_close_unref(bus_); }
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  bool ok() const { return ok_; }
  // Sends logind's signal and waits until the bus has handled it (a call
  // made after it is answered).
  void prepare_for_sleep(bool going_to_sleep) {
    ASSERT_GE(sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                 "b", static_cast<int>(going_to_sleep)),
              0);
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetId", nullptr, &reply, ""),
              0);
    sd_bus_message_unref(reply);
  }

 private:
  sd_bus* bus_ = nullptr;
  bool ok_ = false;
};

TEST(DisplayEventsLinuxTest, ResumeFromSleepOnTheSystemBusSetsTheWokeFlag) {
  PrivateBus system_bus;
  ASSERT_FALSE(system_bus.address().empty()) << "dbus-daemon did not start";
  PrivateXvfb x_server;
  ASSERT_TRUE(x_server.number().has_value()) << "Xvfb did not start";
  testing::ScopedEnv display("DISPLAY", ":" + std::to_string(*x_server.number()));
  testing::ScopedEnv bus_address("DBUS_SYSTEM_BUS_ADDRESS", system_bus.address());
  BusClient logind(system_bus.address(), "org.freedesktop.login1");
  BusClient impostor(system_bus.address(), nullptr);
  ASSERT_TRUE(logind.ok() && impostor.ok());

  testing::LogCapture log(log::Level::Debug);
  std::atomic<bool> moved{false};
  std::atomic<bool> woke{false};
  std::atomic<int> wakes{0};
  DisplayEvents events(moved, woke, [&] { ++wakes; });
  ASSERT_TRUE(events.start().ok());
  ASSERT_TRUE(events.wait_until_listening());

  // Only logind speaks for the machine's sleep, and only the resume counts.
  impostor.prepare_for_sleep(false);
  logind.prepare_for_sleep(true);
  logind.prepare_for_sleep(false);
  ASSERT_TRUE(wait_for([&] { return woke.load(); }, 10s));
  std::this_thread::sleep_for(100ms);  // anything else that was coming
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_FALSE(moved.load());
  EXPECT_EQ(log.matching("[ambrelle_lib::engine][DEBUG] the system resumed from sleep; restoring the displays shortly").size(),
            1u);
}

}  // namespace
}  // namespace ambrelle
