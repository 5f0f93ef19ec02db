/*
 * Drives the windows that show each monitor's number, on a fake desktop with fake threads. show()
 * just queues a thread body; run_next() then opens the windows, sleeps and closes them. They exist
 * only during that sleep, so checks on open windows, and anything meant to happen meanwhile, go
 * into the during_sleep hook. Labels carry the request's number and then the display's, which is
 * how one request's windows are told from another's.
 */
#include "shell/identify.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "fake_framework.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::FakeFramework;
using testing::FakeThreads;

// The same two monitors as the fake framework's default desktop.
const Monitor kOne{"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1032}, 1.0};
const Monitor kTwo{"\\\\.\\DISPLAY2", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1368}, 1.5};

// The number is the display's place in the list of names; the name, or failing that the place,
// decides which monitor it goes to.
TEST(IdentifyTargets, NameMatchFirstThenPosition) {
  const std::vector<Monitor> monitors{kOne, kTwo};
  // No name matches: the enumeration order.
  EXPECT_EQ(identify_targets({"DELL U2720Q", "LG UltraFine"}, monitors),
            (std::vector<IdentifyTarget>{{1, kOne}, {2, kTwo}}));
  // A display named after its device finds it wherever it is in the list.
  EXPECT_EQ(identify_targets({"\\\\.\\DISPLAY2", "\\\\.\\DISPLAY1"}, monitors),
            (std::vector<IdentifyTarget>{{1, kTwo}, {2, kOne}}));
  // More displays than monitors: the extra one gets no number.
  EXPECT_EQ(identify_targets({"a", "b", "c"}, monitors),
            (std::vector<IdentifyTarget>{{1, kOne}, {2, kTwo}}));
  // The third display finds its monitor by name although the first already got it by position, so
  // one monitor can carry two numbers.
  EXPECT_EQ(identify_targets({"a", "b", "\\\\.\\DISPLAY1"}, monitors),
            (std::vector<IdentifyTarget>{{1, kOne}, {2, kTwo}, {3, kOne}}));
  EXPECT_TRUE(identify_targets({}, monitors).empty());
}

class IdentifyTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so `fw` and `threads` are ready for use. The 3s
  // is how long the numbers stay up.
  IdentifyTest() { identify = Identify::create(fw, {threads, 3s}); }

  std::vector<std::string> labels() {
    std::vector<std::string> all;
    for (const auto& window : fw.windows()) all.push_back(window->label());
    return all;
  }

  testing::LogCapture log;
  FakeFramework fw;
  std::shared_ptr<FakeThreads> threads = std::make_shared<FakeThreads>();
  // Declared last, so the fixture lets go of it before the framework and threads it was given.
  std::shared_ptr<Identify> identify;
};

TEST_F(IdentifyTest, NumbersEveryMonitorForThreeSeconds) {
  fw.add_window("settings", 900, 660);
  identify->show({"DELL", "LG"});
  EXPECT_EQ(threads->started, std::vector<std::string>{"lumo-identify"});
  EXPECT_TRUE(fw.created.empty()) << "the windows come from the identify thread";

  threads->during_sleep = [&] {
    EXPECT_EQ(labels(), (std::vector<std::string>{"identify-1-1", "identify-1-2", "settings"}));
    auto first = fw.fake("identify-1-1");
    // Centred on the whole monitor, not on its work area: (1920 - 220) / 2 = 850 and (1080 - 220)
    // / 2 = 430.
    EXPECT_EQ(first->rect, (Rect{850, 430, 220, 220}));
    EXPECT_TRUE(first->shown);
    EXPECT_TRUE(first->ignores_mouse);
    // At scale 1.5 the 220 becomes 330, and the centring is done with that: (2560 - 330) / 2 =
    // 1115 and (1440 - 330) / 2 = 555.
    EXPECT_EQ(fw.fake("identify-1-2")->rect, (Rect{1920 + 1115, 555, 330, 330}));
  };
  ASSERT_TRUE(threads->run_next());
  // One sleep serves both windows.
  EXPECT_EQ(threads->sleeps, std::vector<std::chrono::milliseconds>{3s});
  // Other windows of the program must survive the closing.
  EXPECT_EQ(labels(), std::vector<std::string>{"settings"});
  ASSERT_EQ(fw.created.size(), 2u);
  EXPECT_EQ(fw.created[0].route, "#/identify");
  EXPECT_EQ(fw.created[0].title, "Ambrelle");
  // The requested size is logical, so it stays 220 whatever the monitor's scale.
  EXPECT_EQ(fw.created[0].width, 220);
}

TEST_F(IdentifyTest, ANewRequestClosesTheOldNumbersAndEachClosesOnlyItsOwn) {
  identify->show({"DELL", "LG"});
  identify->show({"DELL"});
  // The first request's thread runs until its sleep; the second starts then.
  threads->during_sleep = [&] {
    threads->during_sleep = nullptr;
    ASSERT_TRUE(threads->run_next());
  };
  ASSERT_TRUE(threads->run_next());
  // The second request closed "identify-1-*" at its start and "identify-2-*"
  // at its end; the first request's end found nothing of its own left.
  EXPECT_TRUE(labels().empty());
  // Two windows for the first request and one for the second, whose label has the next number.
  ASSERT_EQ(fw.created.size(), 3u);
  EXPECT_EQ(fw.created[2].label, "identify-2-1");
}

TEST_F(IdentifyTest, AtItsEndARequestClosesOnlyItsOwnGeneration) {
  identify->show({"DELL"});
  threads->during_sleep = [&] {
    // Meanwhile a later request put up its numbers (generations 2 and 10).
    fw.add_window("identify-2-1", 220, 220);
    // "identify-10-1" also starts with "identify-1", so the first request must match its labels
    // with the dash after the number, or it would close this window too.
    fw.add_window("identify-10-1", 220, 220);
  };
  ASSERT_TRUE(threads->run_next());
  // Labels sort as text, which puts 10 before 2.
  EXPECT_EQ(labels(), (std::vector<std::string>{"identify-10-1", "identify-2-1"}));
}

TEST_F(IdentifyTest, FailuresAreLoggedAndTheRestGoesOn) {
  fw.fail_create = true;
  identify->show({"DELL", "LG"});
  ASSERT_TRUE(threads->run_next());
  EXPECT_TRUE(log.contains("[WARN] could not open the number for monitor 1: no more windows"));
  EXPECT_TRUE(log.contains("[WARN] could not open the number for monitor 2: no more windows"));
  // The thread sleeps once even though no window opened.
  EXPECT_EQ(threads->sleeps.size(), 1u);

  // Now the thread itself is refused, so the warning comes from show() and no run_next() is
  // needed.
  threads->refuse = true;
  identify->show({"DELL"});
  EXPECT_TRUE(log.contains(
      "[WARN] could not put the numbers on the monitors: Resource temporarily unavailable"));
}

}  // namespace
}  // namespace ambrelle
