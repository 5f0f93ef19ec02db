// The whole program on a real X server of the test's own (Xvfb), without
// simulated displays: the colour it sets reaches the CRTC; the colour guard
// puts it back against Debian's real gammastep and reports the contention;
// the colour survives the X server being killed and started again; quitting
// leaves neutral; a run killed outright leaves a tint the next run does not
// keep; a full-screen window in front keeps the colour neutral. Driven over the single-instance
// channel, as `ambrelle ctl` does.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/user_folders.hpp"
#include "testing/environment.hpp"
#include "testing/program_client.hpp"
#include "testing/program_process.hpp"
#include "x_server.hpp"

namespace hw_color {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using ambrelle::testing::eventually;
using ambrelle::testing::ScopedEnv;
using testing::Card;
using testing::XServer;

// Ours is well away from gammastep's 3000 K, so that each can be told apart.
constexpr std::uint16_t kOurKelvin = 4500;
const char* const kGuardOn =
    "[ambrelle_lib::color_service][INFO] something else on this machine is writing gamma; 1 "
    "display(s) keep losing their colour";
const char* const kGuardOff = "[ambrelle_lib::color_service][INFO] the colour is staying put again";

std::uint16_t distance(Card& card, const Ramp& ramp) {
  auto shown = card.table("screen");
  if (!shown) return 65535;
  return table_difference(resample(ramp, shown->size), *shown);
}

class RandrProgramTest : public ::testing::Test {
 protected:
  RandrProgramTest()
      : fake_("LUMO_FAKE_DISPLAYS", std::nullopt),
        pin_("LUMO_PIN_PANEL", std::nullopt),
        log_level_("LUMO_LOG", "debug"),
        wayland_("WAYLAND_DISPLAY", std::nullopt) {
    std::string why;
    server_ = XServer::start(XServer::Kind::Xvfb, why);
    if (server_ != nullptr) display_.emplace("DISPLAY", server_->display());
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "Xvfb did not start";
    card_ = std::make_unique<Card>(server_->display());
    ASSERT_TRUE(card_->ok());
  }

  void start() { ASSERT_TRUE(program_.start()) << "the program did not come up"; }
  void kill_outright() { ASSERT_TRUE(program_.kill_outright()); }
  int quit() { return program_.quit(); }

  json call(std::string_view command, const json& args = json::object()) {
    return ambrelle::testing::program_call(command, args);
  }
  bool contended() {
    auto state = call("get_state");
    return state.value("ok", false) && state["value"]["color"]["contended"] == true;
  }
  std::string log() { return ambrelle::testing::program_log(); }

  // Sets our colour on every display, the schedule off so that it stays.
  void set_colour(std::uint16_t kelvin) {
    ASSERT_EQ(call("set_follow_sun", {{"enabled", false}})["ok"], true);
    ASSERT_EQ(call("set_color_temperature", {{"kelvin", kelvin}})["ok"], true);
    ASSERT_TRUE(eventually([&] { return distance(*card_, ramp_for_kelvin(kelvin)) == 0; }, 10s))
        << "the colour did not reach the screen";
  }

  ambrelle::testing::ProgramProcess program_{AMBRELLE_EXE};
  ScopedEnv fake_, pin_, log_level_, wayland_;
  std::unique_ptr<XServer> server_;
  std::optional<ScopedEnv> display_;
  std::unique_ptr<Card> card_;
};

TEST_F(RandrProgramTest, GuardsTheColourAgainstGammastepAndAcrossANewXServer) {
  start();
  set_colour(kOurKelvin);
  const Ramp ours = ramp_for_kelvin(kOurKelvin);

  // gammastep writes its 3000 K again and again, at different moments of the
  // guard's second after ours is back.
  std::vector<double> put_back_ms;
  for (int cycle = 0; cycle < 8; ++cycle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * (cycle % 4)));
    ASSERT_EQ(std::system("gammastep -m randr -O 3000 >/dev/null 2>&1"), 0) << "gammastep failed";
    const auto written = std::chrono::steady_clock::now();
    ASSERT_GT(distance(*card_, ours), RAMP_TOLERANCE) << "the premise: gammastep's ramp is another";
    ASSERT_TRUE(eventually([&] { return distance(*card_, ours) == 0; }, 5s, 5ms))
        << "cycle " << cycle << ": our colour did not come back";
    put_back_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written)
            .count());
  }
  std::string times;
  for (double ms : put_back_ms) times += std::to_string(static_cast<int>(ms)) + " ";
  // And the guard's own figure: from noticing the loss to the ramp read back.
  std::string noticing;
  const std::string text = log();
  const std::string mark = "the colour was back on 1 display(s) ";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    noticing +=
        text.substr(at + mark.size(), text.find(' ', at + mark.size()) - at - mark.size()) + " ";
  }
  std::printf("put back after gammastep (ms): %s\nof which from noticing to done: %s\n",
              times.c_str(), noticing.c_str());
  // The guard looks once a second, so the colour is back within about one.
  EXPECT_LE(*std::max_element(put_back_ms.begin(), put_back_ms.end()), 1800.0) << times;

  // Six put-backs in a row count as a fight: said once, and in the state.
  EXPECT_TRUE(eventually([&] { return contended(); }, 5s));
  EXPECT_EQ(ambrelle::testing::count_of(log(), kGuardOn), 1u);
  EXPECT_TRUE(log().find("lost its colour ramp; putting it back") != std::string::npos);

  // Calm again: ten to fourteen quiet cycles later it is over.
  EXPECT_TRUE(eventually([&] { return !contended(); }, 20s));
  EXPECT_EQ(ambrelle::testing::count_of(log(), kGuardOff), 1u);

  // The output switched off and on again: the display is the same one, and
  // its colour comes back. (Xvfb answers the switch off with an error, after
  // making it.)
  testing::xrandr(server_->display(), {"--output", "screen", "--off"});
  ASSERT_EQ(card_->crtc_of("screen"), 0u);
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(testing::xrandr(server_->display(), {"--output", "screen", "--auto"}), 0);
  EXPECT_TRUE(eventually([&] { return distance(*card_, ours) == 0; }, 15s))
      << "the colour did not come back on the output switched on again";

  // The X server dies under the running program, and a new one starts with
  // a black table: our colour goes to it.
  card_.reset();  // Xlib's default handlers would end this test on the lost server
  server_->kill();
  std::this_thread::sleep_for(1500ms);
  std::string why;
  ASSERT_TRUE(server_->restart(why)) << why;
  card_ = std::make_unique<Card>(server_->display());
  ASSERT_TRUE(card_->ok());
  EXPECT_TRUE(eventually([&] { return distance(*card_, ours) == 0; }, 20s))
      << "the colour did not come back on the new server";
  EXPECT_EQ(call("get_state")["ok"], true) << "the program is still here";

  // Quitting leaves the screen neutral, not black.
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(distance(*card_, neutral_ramp()), 0);
}

TEST_F(RandrProgramTest, ATintLeftByAKilledRunIsNotKept) {
  start();
  set_colour(3000);
  kill_outright();
  ASSERT_EQ(distance(*card_, ramp_for_kelvin(3000)), 0) << "the premise: the tint is left";

  // The next run finds the tint on the card but does not take it for the
  // screen's own colour: reset, the screen goes neutral.
  start();
  EXPECT_TRUE(log().find("the last run left a colour tint on the screen; it will not be kept") !=
              std::string::npos);
  ASSERT_EQ(call("reset_color")["ok"], true);
  EXPECT_TRUE(eventually([&] { return distance(*card_, neutral_ramp()) == 0; }, 10s));
  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(distance(*card_, neutral_ramp()), 0);
}

// With neutral colour for full-screen programs on, a window that the test
// (playing the window manager) makes active and full-screen takes the screen
// to neutral within a second, and the schedule's colour comes back after.
TEST_F(RandrProgramTest, AFullScreenWindowInFrontKeepsTheColourNeutral) {
  start();
  auto settings = call("get_state")["value"]["settings"];
  settings["followSun"] = true;
  settings["configuration"]["warmth"]["day"] = 3000;
  settings["configuration"]["warmth"]["night"] = 3000;
  settings["neutralFullscreen"] = {{"enabled", true}, {"except", json::array()}};
  ASSERT_EQ(call("save_settings", {{"settings", settings}})["ok"], true);
  const Ramp scheduled = ramp_for_kelvin(3000);
  ASSERT_TRUE(eventually([&] { return distance(*card_, scheduled) == 0; }, 10s));

  Display* manager = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(manager, nullptr);
  const Window root = DefaultRootWindow(manager);
  const Window video = XCreateSimpleWindow(manager, root, 0, 0, 100, 100, 0, 0, 0);
  XClassHint hint{const_cast<char*>("mpv"), const_cast<char*>("mpv")};
  XSetClassHint(manager, video, &hint);
  const auto set = [&](Window w, const char* name, Atom type, std::vector<long> values) {
    XChangeProperty(manager, w, XInternAtom(manager, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
    XSync(manager, False);
  };
  set(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {static_cast<long>(video)});
  std::this_thread::sleep_for(500ms);  // windowed in front: nothing changes
  EXPECT_EQ(distance(*card_, scheduled), 0);

  const long fullscreen =
      static_cast<long>(XInternAtom(manager, "_NET_WM_STATE_FULLSCREEN", False));
  set(video, "_NET_WM_STATE", XA_ATOM, {fullscreen});
  const auto shown_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return distance(*card_, neutral_ramp()) == 0; }, 5s, 10ms));
  EXPECT_LE(std::chrono::steady_clock::now() - shown_at, 1200ms);
  auto color = call("get_state")["value"]["color"];
  EXPECT_EQ(color["fullscreen"], true);
  EXPECT_EQ(color["fullscreenApp"], "mpv");

  set(video, "_NET_WM_STATE", XA_ATOM, {});
  EXPECT_TRUE(eventually([&] { return distance(*card_, scheduled) == 0; }, 45s))
      << "the schedule's colour did not come back";
  EXPECT_EQ(call("get_state")["value"]["color"]["fullscreen"], false);
  XCloseDisplay(manager);
  EXPECT_EQ(quit(), 0);
}

// A run with simulated displays, or without a display, loads no X library;
// a run on a display does.
TEST_F(RandrProgramTest, TheXLibrariesAreLoadedOnlyForADisplay) {
  struct Case {
    const char* what;
    std::optional<std::string> fake;
    bool with_display;
    bool loaded;
  };
  const Case cases[] = {
      {"simulated displays", "1", true, false},
      {"no display", std::nullopt, false, false},
      {"a display", std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv fake("LUMO_FAKE_DISPLAYS", c.fake);
    ScopedEnv display("DISPLAY", c.with_display ? std::optional(server_->display()) : std::nullopt);
    start();
    EXPECT_EQ(program_.maps("libX11.so"), c.loaded);
    EXPECT_EQ(program_.maps("libXrandr.so"), c.loaded);
    EXPECT_EQ(quit(), 0);
  }
}

}  // namespace
}  // namespace hw_color
