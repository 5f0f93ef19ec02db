/*
 * Drives a Tray over the in-memory framework: clicks open, close and place the panel and menu
 * popovers, and refresh updates the tooltip and the badge image. The fixture builds the tray
 * first, so each test starts with one icon set and counts from there. Apart from the last test,
 * which races two refreshes, everything runs on the test thread.
 */
#include "shell/tray.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fake_framework.hpp"
#include "shell/icon_image.hpp"
#include "messages/messages.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::FakeFramework;
using testing::FakeThreads;

class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    fw.add_window("panel", 360, 220);
    fw.add_window("menu", 232, 220);
    // Bodies started through these threads only wait, as no test here calls run_next, so the 10s
    // never has to pass.
    popovers = Popovers::create(fw, {threads, 10s});
    tray = std::make_unique<Tray>(fw, popovers);
    EXPECT_TRUE(tray->build());
  }

  void click(MouseButton button, Point at) { tray->on_click({button, at}); }
  bool shown(const std::string& label) { return fw.fake(label)->shown; }

  // Members are destroyed in reverse order, so the tray goes before the popovers and framework it
  // works with, and the log outlives them all.
  testing::LogCapture log;
  FakeFramework fw;
  std::shared_ptr<FakeThreads> threads = std::make_shared<FakeThreads>();
  std::shared_ptr<Popovers> popovers;
  std::unique_ptr<Tray> tray;
};

TEST_F(TrayTest, BuildsTheIconWithoutBadge) {
  EXPECT_EQ(fw.tray_id, "ambrelle");
  EXPECT_EQ(fw.tooltip, "Ambrelle");
  ASSERT_EQ(fw.icons.size(), 1u);
  EXPECT_EQ(fw.icons[0].rgba, tray_icon_image(false)->rgba);
}

TEST_F(TrayTest, LeftClickTogglesThePanel) {
  // Once fitted, the panel opens on the click itself; the next test shows it waiting without this.
  popovers->fit("panel", 200);
  click(MouseButton::Left, {1000, 1050});
  EXPECT_TRUE(shown("panel"));
  // Centred on the click: 1000 less half the width of 360 is 820.
  EXPECT_EQ(fw.fake("panel")->rect.x, 820);
  click(MouseButton::Left, {1000, 1050});
  EXPECT_FALSE(shown("panel"));
  click(MouseButton::Left, {1500, 1050});
  EXPECT_TRUE(shown("panel"));
  EXPECT_EQ(fw.fake("panel")->rect.x, 1320);
}

TEST_F(TrayTest, LeftClickWhileThePanelWaitsCancelsIt) {
  click(MouseButton::Left, {1000, 1050});
  EXPECT_TRUE(popovers->is_pending("panel"));
  click(MouseButton::Left, {1000, 1050});
  EXPECT_FALSE(popovers->is_pending("panel"));
  // The late fit must not open a panel whose wait was cancelled.
  popovers->fit("panel", 200);
  EXPECT_FALSE(shown("panel"));
}

TEST_F(TrayTest, RightClickSwapsThePanelForTheMenu) {
  popovers->fit("panel", 200);
  popovers->fit("menu", 200);
  click(MouseButton::Left, {1000, 1050});
  click(MouseButton::Right, {1200, 1050});
  EXPECT_FALSE(shown("panel"));
  EXPECT_TRUE(shown("menu"));
  EXPECT_EQ(fw.fake("menu")->rect.x, 1200 - 116);
}

TEST_F(TrayTest, AnchorIsTheLastClickOrTheIconCentre) {
  EXPECT_EQ(tray->anchor(), (Point{1796, 1056}));
  // A middle click opens nothing but still moves the anchor, fraction included.
  click(MouseButton::Middle, {1700.5, 1060});
  EXPECT_EQ(tray->anchor(), (Point{1700.5, 1060}));
  EXPECT_FALSE(shown("panel"));
  EXPECT_FALSE(shown("menu"));
  EXPECT_FALSE(popovers->is_pending("panel"));

  FakeFramework bare;
  Tray untouched(bare, popovers);
  bare.tray.reset();
  EXPECT_EQ(untouched.anchor(), std::nullopt);
}

TEST_F(TrayTest, RefreshSetsTooltipAndSwapsTheImageOnlyWhenTheBadgeChanges) {
  tray->refresh("one", false);
  EXPECT_EQ(fw.tooltip, "one");
  EXPECT_EQ(fw.icons.size(), 1u);

  tray->refresh("two", true);
  ASSERT_EQ(fw.icons.size(), 2u);
  EXPECT_EQ(fw.icons[1].rgba, tray_icon_image(true)->rgba);
  tray->refresh("three", true);
  EXPECT_EQ(fw.icons.size(), 2u);

  // A tooltip that cannot be set ends the refresh before the image.
  fw.fail_tooltip = true;
  tray->refresh("four", false);
  EXPECT_EQ(fw.icons.size(), 2u);
  fw.fail_tooltip = false;
  // The badge shown is still the one from "two", so the image must change now. Had the failed
  // refresh recorded its badge as set, this swap would be skipped.
  tray->refresh("five", false);
  ASSERT_EQ(fw.icons.size(), 3u);
  EXPECT_EQ(fw.icons[2].rgba, tray_icon_image(false)->rgba);
}

TEST_F(TrayTest, AnUnchangedTooltipIsNotSentAgain) {
  tray->refresh("one", false);
  tray->refresh("one", false);
  EXPECT_EQ(fw.tooltip_sets, 1);
  tray->refresh("two", false);
  EXPECT_EQ(fw.tooltip_sets, 2);

  // After a failure the tooltip shown is not known: the next is sent whatever it is.
  fw.fail_tooltip = true;
  tray->refresh("three", false);
  fw.fail_tooltip = false;
  // "two" was the last tooltip set successfully, but it is sent again. The count of 4 includes the
  // failed call.
  tray->refresh("two", false);
  EXPECT_EQ(fw.tooltip_sets, 4);
  tray->refresh("two", false);
  EXPECT_EQ(fw.tooltip_sets, 4);
}

// Two threads publish at once and their tooltips reach the taskbar in the
// other order: the one asked for last is not taken as shown.
TEST_F(TrayTest, AfterTwoRefreshesAtOnceTheNextSendsItsTooltipAgain) {
  std::mutex mutex;
  std::condition_variable changed;
  bool old_inside = false;  // guarded by mutex
  bool new_set = false;     // guarded by mutex
  fw.on_tooltip = [&](std::string_view text) {
    // Only the old text is held back; blocking "new" too would leave nobody to set new_set.
    if (text != "old") return;
    std::unique_lock lock(mutex);
    old_inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return new_set; });
  };
  std::thread first([&] { tray->refresh("old", false); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return old_inside; });
  }
  // Finishes while the first call is still inside the framework, so the tray must not hold a lock
  // across that call.
  tray->refresh("new", false);
  {
    std::lock_guard lock(mutex);
    new_set = true;
  }
  changed.notify_all();
  // The fake has no lock of its own, so its fields are touched again only after the join.
  first.join();
  fw.on_tooltip = nullptr;
  ASSERT_EQ(fw.tooltip, "old");

  // "new" was asked for last, but "old" landed last; skipping this as unchanged would leave the
  // stale text up.
  tray->refresh("new", false);
  EXPECT_EQ(fw.tooltip, "new");
}

}  // namespace
}  // namespace ambrelle
