// The whole Windows program on the real colour backend, under Wine on Xorg
// with the dummy video driver (xorg_dummy_run.sh), where gamma ramps work: a
// colour set through `ctl` reaches the card, and quitting leaves the card
// neutral. Elsewhere (Xvfb has no ramps) it is skipped.

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "card_ramp.hpp"
#include "hw_color/ramp.hpp"
#include "support/process.hpp"
#include "testing/environment.hpp"
#include "testing/program_client.hpp"

namespace hw_color {
namespace {

using namespace std::chrono_literals;
using ambrelle::ChildProcess;
using ambrelle::testing::eventually;
using ambrelle::testing::program_call;
using testing::card_ramp;
using json = nlohmann::json;

bool gamma_expected() {
  const char* value = std::getenv("AMBRELLE_GAMMA_EXPECTED");
  return value != nullptr && std::string(value) == "1";
}

std::string primary_device() {
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (!GetMonitorInfoW(monitor, reinterpret_cast<MONITORINFO*>(&info))) return {};
  std::string name;
  for (const wchar_t* c = info.szDevice; *c != L'\0'; ++c) name += static_cast<char>(*c);
  return name;
}

TEST(ProgramGammaTest, AColourSetThroughCtlReachesTheCardAndQuitLeavesItNeutral) {
  if (!gamma_expected()) GTEST_SKIP() << "gamma ramps need Xorg's dummy driver (xorg_dummy_run.sh)";
  ambrelle::testing::ScopedEnv real("LUMO_FAKE_DISPLAYS", std::nullopt);
  ambrelle::testing::ScopedEnv pin("LUMO_PIN_PANEL", std::nullopt);
  const std::string device = primary_device();
  ASSERT_FALSE(device.empty());
  ASSERT_TRUE(card_ramp(device).has_value());

  auto started = ChildProcess::start({AMBRELLE_EXE, "--autostart"});
  ASSERT_TRUE(started.ok()) << started.error();
  std::optional<ChildProcess> program(std::move(*started));
  ASSERT_TRUE(ambrelle::testing::program_scanned(90s)) << "the program did not come up";

  // Off the schedule, so that only the colour set by hand is on the card.
  ASSERT_EQ(program_call("set_follow_sun", {{"enabled", false}})["ok"], true);
  ASSERT_EQ(program_call("set_color_temperature", {{"kelvin", 3000}})["ok"], true);
  const Ramp warm = ramp_for_kelvin(3000);
  EXPECT_TRUE(eventually([&] { return ramp_difference(*card_ramp(device), warm) <= RAMP_TOLERANCE; }, 10s))
      << "the colour did not reach the card";

  EXPECT_EQ(program_call("quit")["ok"], true);
  EXPECT_EQ(program->wait().value_or(-1), 0);
  EXPECT_LE(ramp_difference(*card_ramp(device), neutral_ramp()), RAMP_TOLERANCE);
}

}  // namespace
}  // namespace hw_color
