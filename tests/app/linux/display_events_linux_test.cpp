#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/display_events.hpp"
#include "app/linux/resume_watch.hpp"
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

// Sets the wall clock to what it reads, which the kernel announces as it
// announces a resume; false when this process may not set the clock.
bool announce_a_clock_set() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return ::clock_settime(CLOCK_REALTIME, &now) == 0;
}

bool readable(int fd, int wait_ms) {
  pollfd polled{fd, POLLIN, 0};
  return ::poll(&polled, 1, wait_ms) == 1;
}

TEST(ResumeWatchTest, TellsAResumeFromAClockThatWasOnlySet) {
  std::chrono::nanoseconds asleep{5s};
  std::string why;
  auto watch = ResumeWatch::open(why, [&] { return asleep; });
  ASSERT_NE(watch, nullptr) << why;
  if (!announce_a_clock_set()) GTEST_SKIP() << "needs the right to set the clock";

  struct Case {
    const char* what;
    std::chrono::nanoseconds slept;
    bool resumed;
  };
  for (const Case& c : {Case{"the clock set, no sleep", 0s, false},
                        Case{"a night asleep", 8h, true},
                        Case{"a blink, not worth a restore", 200ms, false},
                        Case{"two seconds asleep", 2s, true}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(readable(watch->fd(), 1000));
    asleep += c.slept;
    EXPECT_EQ(watch->resumed(), c.resumed);
    EXPECT_FALSE(readable(watch->fd(), 0)) << "the news was not taken";
    ASSERT_TRUE(announce_a_clock_set());
  }
}

// The listener hears the kernel's announcement, and a clock set with no
// sleep behind it restores nothing.
TEST(DisplayEventsLinuxTest, AClockSetIsHeardAndIsNoResume) {
  testing::LogCapture log(log::Level::Debug);
  std::atomic<bool> moved{false};
  std::atomic<bool> woke{false};
  std::atomic<int> wakes{0};
  // Simulated displays: no X server needed.
  DisplayEvents events(moved, woke, [&] { ++wakes; }, /*simulated_displays=*/true);
  ASSERT_TRUE(events.start().ok());
  ASSERT_TRUE(events.wait_until_listening());
  if (!announce_a_clock_set()) GTEST_SKIP() << "needs the right to set the clock";

  EXPECT_TRUE(wait_for([&] { return log.contains("[ambrelle_lib::display_events][DEBUG] the clock was set"); }, 10s));
  EXPECT_FALSE(woke.load());
  EXPECT_EQ(wakes.load(), 0);
}

}  // namespace
}  // namespace ambrelle
