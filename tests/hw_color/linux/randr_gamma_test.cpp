// The colour backend on real X servers started by the test: Xvfb (one
// output, a gamma table that starts all zero) and Xorg with the dummy driver
// (several outputs). Each suite runs its cases against one server.

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../hw_display/edid_bytes.hpp"
#include "hw_color/color_backend.hpp"
#include "hw_color/gamma_table.hpp"
#include "testing/environment.hpp"
#include "testing/log_capture.hpp"
#include "x_server.hpp"

namespace hw_color {
namespace {

using ambrelle::testing::LogCapture;
using ambrelle::testing::ScopedEnv;
using hw_display::testing::edid_bytes;
using testing::Card;
using testing::XServer;

const Ramp kTint = ramp_for_kelvin(3000);

// What the card shows for `output`, at 256 entries, and how far it is from `ramp`.
std::uint16_t distance(Card& card, const std::string& output, const Ramp& ramp) {
  auto shown = card.table(output);
  if (!shown) return 65535;
  return table_difference(resample(ramp, shown->size), *shown);
}

// One server for the suite, and DISPLAY pointing at it.
template <XServer::Kind kKind>
class RandrServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    server_ = XServer::start(kKind, why).release();
    if (server_ == nullptr) skip_ = why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << skip_;
    display_ = std::make_unique<ScopedEnv>("DISPLAY", server_->display());
    wayland_ = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", std::nullopt);
    card_ = std::make_unique<Card>(server_->display());
    ASSERT_TRUE(card_->ok());
  }

  static inline XServer* server_ = nullptr;
  static inline std::string skip_;
  std::unique_ptr<ScopedEnv> display_;
  std::unique_ptr<ScopedEnv> wayland_;  // a test run from a Wayland desktop
  std::unique_ptr<Card> card_;
};

using RandrXvfbTest = RandrServerTest<XServer::Kind::Xvfb>;
using RandrXorgTest = RandrServerTest<XServer::Kind::XorgDummy>;

TEST_F(RandrXvfbTest, AppliesReadsBackAndRestoresNeutralOverTheTableOfZeros) {
  // Xvfb starts black; a run that trusts the card must still not take that
  // for the display's own colour.
  auto before = card_->table("screen");
  ASSERT_TRUE(before);
  ASSERT_TRUE(is_all_zero(*before)) << "the premise: Xvfb's table starts all zero";

  LogCapture log;
  auto backend = make_platform_backend(true);
  EXPECT_EQ(backend->scan(), (std::vector<ColorDisplay>{{"OUTPUT\\SCREEN", "screen", true}}));
  EXPECT_TRUE(
      log.contains("[hw_display::scan_log][INFO] colour for OUTPUT\\SCREEN: screen (gamma "
                   "ramp accepted)"));

  ASSERT_TRUE(backend->apply_ramp("OUTPUT\\SCREEN", kTint));
  EXPECT_EQ(distance(*card_, "screen", kTint), 0);
  EXPECT_TRUE(backend->holds_ramp("OUTPUT\\SCREEN", kTint));
  EXPECT_FALSE(backend->holds_ramp("OUTPUT\\SCREEN", ramp_for_kelvin(2000)));

  // Another client overwrites it: no longer held.
  card_->write("screen", ramp_for_kelvin(5000));
  EXPECT_FALSE(backend->holds_ramp("OUTPUT\\SCREEN", kTint));

  ASSERT_TRUE(backend->restore_ramp("OUTPUT\\SCREEN"));
  EXPECT_EQ(distance(*card_, "screen", neutral_ramp()), 0);
  EXPECT_EQ(backend->apply_ramp("OUTPUT\\NONE", kTint).error(),
            ColorError::not_found("OUTPUT\\NONE"));
}

TEST_F(RandrXvfbTest, AnOutputSwitchedOffIsNotFoundAndComesBackWithItsSavedRamp) {
  const Ramp own = ramp_for_kelvin(6000);  // say, the user's calibration
  card_->write("screen", own);
  auto backend = make_platform_backend(true);
  backend->scan();
  ASSERT_TRUE(backend->apply_ramp("OUTPUT\\SCREEN", kTint));

  testing::xrandr(server_->display(), {"--output", "screen", "--off"});
  ASSERT_EQ(card_->crtc_of("screen"), 0u) << "the premise: off means no CRTC";
  EXPECT_EQ(backend->apply_ramp("OUTPUT\\SCREEN", kTint).error(),
            ColorError::not_found("OUTPUT\\SCREEN"));
  EXPECT_FALSE(backend->holds_ramp("OUTPUT\\SCREEN", kTint));
  EXPECT_EQ(backend->restore_ramp("OUTPUT\\SCREEN").error(),
            ColorError::not_found("OUTPUT\\SCREEN"));
  EXPECT_TRUE(backend->scan().empty());

  ASSERT_EQ(testing::xrandr(server_->display(), {"--output", "screen", "--auto"}), 0);
  // Whatever the server shows now (our tint, or its own start), the display
  // takes colour again and gets back what it had when first seen.
  ASSERT_TRUE(backend->apply_ramp("OUTPUT\\SCREEN", kTint));
  EXPECT_EQ(distance(*card_, "screen", kTint), 0);
  ASSERT_TRUE(backend->restore_ramp("OUTPUT\\SCREEN"));
  EXPECT_EQ(distance(*card_, "screen", own), 0);
}

TEST_F(RandrXvfbTest, TheGuardsLookNoticesAnOutputSwitchedOffSinceTheLastCall) {
  // The guard's question is the only call between the change and the check:
  // the CRTC it knew still holds the tint, but shows nothing.
  auto backend = make_platform_backend(true);
  backend->scan();
  ASSERT_TRUE(backend->apply_ramp("OUTPUT\\SCREEN", kTint));
  ASSERT_TRUE(backend->holds_ramp("OUTPUT\\SCREEN", kTint));
  testing::xrandr(server_->display(), {"--output", "screen", "--off"});
  ASSERT_EQ(card_->crtc_of("screen"), 0u) << "the premise: off means no CRTC";
  EXPECT_FALSE(backend->holds_ramp("OUTPUT\\SCREEN", kTint));

  ASSERT_EQ(testing::xrandr(server_->display(), {"--output", "screen", "--auto"}), 0);
  ASSERT_TRUE(backend->apply_ramp("OUTPUT\\SCREEN", kTint));
  EXPECT_TRUE(backend->holds_ramp("OUTPUT\\SCREEN", kTint));
}

// Whether `fd` turns readable within `patience`.
bool readable(int fd, std::chrono::milliseconds patience) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(patience.count())) > 0;
}

// The guard's reads timed by the server: answered at their time, not when
// asked for, with the table as it is then; a display written after the
// answer came is read again rather than judged by it.
TEST_F(RandrXvfbTest, TheServerAnswersTheGuardsReadsAtTheirTimeWithTheTableThen) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  auto backend = make_platform_backend(true);
  backend->scan();
  ASSERT_TRUE(backend->apply_ramp("OUTPUT\\SCREEN", kTint));

  const auto due = Clock::now() + 400ms;
  const auto answer = backend->time_check(due);
  ASSERT_TRUE(answer) << "Xvfb's SYNC has SERVERTIME";
  EXPECT_EQ(backend->time_check(due), answer);
  EXPECT_FALSE(readable(*answer, 100ms)) << "answered before its time";
  card_->write("screen", ramp_for_kelvin(6500));  // another program, before the check
  ASSERT_TRUE(readable(*answer, 2s));
  EXPECT_GE(Clock::now(), due - kEarlyAnswer);
  EXPECT_FALSE(backend->holds_ramp("OUTPUT\\SCREEN", kTint));

  ASSERT_TRUE(backend->apply_ramp("OUTPUT\\SCREEN", kTint));
  const auto next = backend->time_check(Clock::now() + 100ms);
  ASSERT_TRUE(next);
  ASSERT_TRUE(readable(*next, 2s));
  const Ramp warmer = ramp_for_kelvin(2500);
  ASSERT_TRUE(backend->apply_ramp("OUTPUT\\SCREEN", warmer));  // after the answer
  EXPECT_TRUE(backend->holds_ramp("OUTPUT\\SCREEN", warmer));
  EXPECT_FALSE(backend->holds_ramp("OUTPUT\\SCREEN", kTint));

  // The answer dropped unread may wake the next wait once; it is not taken
  // for an early answer, and the server goes on timing the reads.
  const auto third_due = Clock::now() + 400ms;
  const auto third = backend->time_check(third_due);
  ASSERT_TRUE(third);
  EXPECT_EQ(backend->time_check(third_due), third);
  EXPECT_FALSE(readable(*third, 100ms));
  ASSERT_TRUE(readable(*third, 2s));
  EXPECT_GE(Clock::now(), third_due - kEarlyAnswer);
  EXPECT_TRUE(backend->holds_ramp("OUTPUT\\SCREEN", warmer));
}

TEST_F(RandrXvfbTest, TheEdidGivesTheIdAndTheName) {
  card_->set_edid("screen", edid_bytes({.manufacturer = "DEL",
                                        .product_code = 0xA0B5,
                                        .monitor_name = "DELL U2720Q",
                                        .serial_text = "8K1RZ03"}));
  auto backend = make_platform_backend(true);
  LogCapture log;
  EXPECT_EQ(backend->scan(),
            (std::vector<ColorDisplay>{{"DISPLAY\\DELA0B5\\8K1RZ03", "DELL U2720Q", true}}));
  EXPECT_TRUE(
      log.contains("[hw_display::scan_log][INFO] colour for DISPLAY\\DELA0B5\\8K1RZ03: "
                   "DELL U2720Q on screen (gamma ramp accepted)"));
  ASSERT_TRUE(backend->apply_ramp("DISPLAY\\DELA0B5\\8K1RZ03", kTint));

  // Damaged bytes are no identity: the output's name again.
  auto damaged = edid_bytes({.monitor_name = "X"});
  damaged[20] ^= 1;
  card_->set_edid("screen", damaged);
  EXPECT_EQ(backend->scan(), (std::vector<ColorDisplay>{{"OUTPUT\\SCREEN", "screen", true}}));
  card_->set_edid("screen", {});
}

TEST_F(RandrXvfbTest, ThePlatformBackendNeedsAnX11Display) {
  struct Case {
    std::optional<std::string> display;
    std::optional<std::string> wayland;
    const char* why;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "DISPLAY is not set"},
      {":99999", std::nullopt, "no X display to connect to"},
      // Xwayland would take the ramps and show them nowhere.
      {server_->display(), "wayland-0",
       "this is a Wayland session, whose screens X11 gamma ramps do not reach"},
  };
  for (const Case& c : cases) {
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    LogCapture log;
    auto backend = make_platform_backend(true);
    EXPECT_TRUE(backend->scan().empty());
    EXPECT_EQ(backend->apply_ramp("OUTPUT\\SCREEN", kTint).error(),
              ColorError::not_found("OUTPUT\\SCREEN"));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "[hw_color::platform_linux][WARN] no screen colour without an X server with "
                  "RandR (" +
                  std::string(c.why) +
                  "), so no display will take a colour (Wayland sessions are not supported); set "
                  "LUMO_FAKE_DISPLAYS to try the program with simulated colour"});
  }
}

// Its own server, since it kills it.
TEST(RandrServerLossTest, ALostServerIsSurvivedAndTheNextOneTakesColour) {
  std::string why;
  auto server = XServer::start(XServer::Kind::Xvfb, why);
  ASSERT_NE(server, nullptr) << why;
  ScopedEnv display("DISPLAY", server->display());
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  LogCapture log;
  auto backend = make_platform_backend(false);
  backend->scan();
  ASSERT_TRUE(backend->apply_ramp("OUTPUT\\SCREEN", kTint));
  // A timed read in flight when the server goes is not waited for.
  ASSERT_TRUE(backend->time_check(std::chrono::steady_clock::now() + std::chrono::seconds(30)));

  server->kill();
  EXPECT_FALSE(backend->holds_ramp("OUTPUT\\SCREEN", kTint));
  EXPECT_EQ(backend->apply_ramp("OUTPUT\\SCREEN", kTint).error(),
            ColorError::not_found("OUTPUT\\SCREEN"));
  EXPECT_TRUE(backend->scan().empty());
  EXPECT_EQ(log.matching("[hw_color::platform_linux][WARN] lost the X server; no colour until it "
                         "is back")
                .size(),
            1u);

  ASSERT_TRUE(server->restart(why)) << why;
  Card card(server->display());
  ASSERT_TRUE(card.ok());
  ASSERT_TRUE(backend->apply_ramp("OUTPUT\\SCREEN", kTint));
  EXPECT_EQ(distance(card, "screen", kTint), 0);
  EXPECT_TRUE(
      log.contains("[hw_color::platform_linux][INFO] the X server is back; its displays "
                   "take colour again"));
  // The new server times the reads again.
  EXPECT_TRUE(backend->time_check(std::chrono::steady_clock::now() + std::chrono::seconds(1)));
  ASSERT_TRUE(backend->restore_ramp("OUTPUT\\SCREEN"));
  EXPECT_EQ(distance(card, "screen", neutral_ramp()), 0);
}

// Shows the dummy output `output` right of `left`. The dummy driver calls an
// output connected once it has a mode, but says so only when asked to probe
// (as a real server does when a monitor is plugged in): the last xrandr
// probes.
void switch_on(const std::string& display, const std::string& output, const std::string& left) {
  ASSERT_EQ(testing::xrandr(display, {"--addmode", output, "1024x768"}), 0);
  ASSERT_EQ(
      testing::xrandr(display, {"--output", output, "--mode", "1024x768", "--right-of", left}), 0);
  ASSERT_EQ(testing::xrandr(display, {"--query"}), 0);
}

TEST_F(RandrXorgTest, EachShownOutputIsItsOwnDisplay) {
  switch_on(server_->display(), "DUMMY1", "DUMMY0");
  switch_on(server_->display(), "DUMMY2", "DUMMY1");
  // Two monitors of one model without a serial, and one with.
  const auto twin =
      edid_bytes({.manufacturer = "AUS", .product_code = 0x27A1, .monitor_name = "PG32UCDP"});
  card_->set_edid("DUMMY0", twin);
  card_->set_edid("DUMMY1", twin);
  card_->set_edid(
      "DUMMY2",
      edid_bytes({.manufacturer = "GSM", .product_code = 0x5B09, .serial_number = 0x1234ABCD}));
  auto backend = make_platform_backend(true);
  EXPECT_EQ(backend->scan(), (std::vector<ColorDisplay>{
                                 {"DISPLAY\\AUS27A1", "PG32UCDP", true},
                                 {"DISPLAY\\AUS27A1\\2", "PG32UCDP", true},
                                 {"DISPLAY\\GSM5B09\\1234ABCD", "DUMMY2", true},
                             }));
  ASSERT_TRUE(backend->apply_ramp("DISPLAY\\AUS27A1\\2", kTint));
  EXPECT_EQ(distance(*card_, "DUMMY1", kTint), 0);
  EXPECT_GT(distance(*card_, "DUMMY0", kTint), 0) << "the other outputs keep theirs";
  EXPECT_GT(distance(*card_, "DUMMY2", kTint), 0);

  // Switched off, the dummy's output is disconnected; back on, it is the same
  // display, with the ramp it had when first seen.
  const Ramp own = to_ramp(*card_->table("DUMMY2"));
  ASSERT_TRUE(backend->apply_ramp("DISPLAY\\GSM5B09\\1234ABCD", kTint));
  ASSERT_EQ(testing::xrandr(server_->display(), {"--output", "DUMMY2", "--off"}), 0);
  EXPECT_EQ(backend->apply_ramp("DISPLAY\\GSM5B09\\1234ABCD", kTint).error(),
            ColorError::not_found("DISPLAY\\GSM5B09\\1234ABCD"));
  EXPECT_EQ(backend->scan().size(), 2u);
  switch_on(server_->display(), "DUMMY2", "DUMMY1");
  ASSERT_TRUE(backend->restore_ramp("DISPLAY\\GSM5B09\\1234ABCD"));
  EXPECT_EQ(distance(*card_, "DUMMY2", own), 0);
}

}  // namespace
}  // namespace hw_color
