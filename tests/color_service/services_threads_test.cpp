// Both hardware services called from many threads at once, with the guard
// running on a short real period and another program overwriting gamma.
// Run it under ThreadSanitizer as well (the linux-tsan preset).

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "color_service/color_service.hpp"
#include "color_service/screen_backend.hpp"
#include "display_service/display_service.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using hw_color::ramp_for_kelvin;
using testing::Screen;
using testing::ScreenBackend;

// No thread can check another's answers on the spot, so each caller counts answers that break a
// rule no neighbour can change: two displays, a level that reads back, an applied ramp. What the
// calls leave behind is compared after the threads have joined.
TEST(ServicesThreadsTest, ManyCallersAtOnceGetTheirOwnAnswers) {
  testing::LogCapture log(ambrelle::log::Level::Warn);  // keeps the fake-display warning quiet
  std::atomic<bool> held_elsewhere{false};
  std::atomic<bool> exiting{false};
  auto screen = std::make_shared<Screen>();

  auto displays_started =
      DisplayService::start(held_elsewhere, [] { return select_display_backend("1"); });
  // The test keeps its own pointer to the screen the backend draws on, so it can overwrite gamma
  // behind the service's back. The period of 1 ms makes guard checks fall between the callers'
  // jobs.
  auto colors_started = ColorService::start(
      held_elsewhere, exiting, [screen] { return std::make_unique<ScreenBackend>(screen); },
      {steady_guard_clock(), std::chrono::milliseconds(1)});
  ASSERT_TRUE(displays_started);
  ASSERT_TRUE(colors_started);
  DisplayService& displays = **displays_started;
  ColorService& colors = **colors_started;

  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};

  // Writes only to "b". That leaves "a" to the service alone, which the comparison at the end
  // depends on.
  std::thread meddler([&] {
    while (!done.load()) {
      screen->overwrite("b");
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Stays within 0 to 100, all valid levels: thread 7 in round 149 gives (91 + 149) % 101 =
        // 38. The kelvin below runs from 2000 to 5900 in steps of 100.
        const auto percent = static_cast<std::uint8_t>((t * 13 + r) % 101);
        const auto kelvin = static_cast<std::uint16_t>(2000 + 100 * ((t * 7 + r) % 40));
        const DisplayId id = t % 2 == 0 ? "a" : "b";
        // Neighbouring threads are in different cases in the same round, and 150 rounds take each
        // thread through each case 25 times.
        switch ((t + r) % 6) {
          case 0: {
            auto found = displays.scan();
            if (!found || found->size() != 2) ++wrong;
            break;
          }
          case 1:
            if (!displays.write_level("external-1", Metric::Brightness, percent)) ++wrong;
            break;
          case 2: {
            auto levels = displays.read_levels(
                {{"internal-1", "Built-in Display", {Metric::Brightness}, {}, {}}});
            if (levels.size() != 1 || !levels[0].percent) ++wrong;
            break;
          }
          case 3:
            if (colors.set_ramp(id, ramp_for_kelvin(kelvin)) != ColorOutcome::Applied) ++wrong;
            break;
          case 4:
            colors.restore(id);
            break;
          case 5: {
            colors.forget("b");
            (void)colors.guarded_ids();
            (void)colors.is_contended();
            auto attached = displays.attached_ids();
            if (!attached || attached->size() != 2) ++wrong;
            break;
          }
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // Set only after the callers have joined, so the overwriting lasts as long as they do.
  done = true;
  meddler.join();

  EXPECT_EQ(wrong.load(), 0);
  // Nothing else writes "a": whatever is guarded for it is what it shows.
  if (auto guarded = colors.guarded_ramp("a")) {
    EXPECT_EQ(screen->on_screen("a"), guarded);
  }
  EXPECT_TRUE(log.matching("[ERROR]").empty());
}

}  // namespace
}  // namespace ambrelle
