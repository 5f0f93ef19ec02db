// The Windows colour backend's real GDI calls, under Wine.
//
// On Xvfb Wine has no gamma ramps: every display is listed and none accepts
// colour. On Xorg with the dummy video driver (xorg_dummy_run.sh, which sets
// AMBRELLE_GAMMA_EXPECTED=1) ramps work: a ramp is applied and read back, the
// colour guard puts it back after another Windows program overwrote it, and
// the screen is left neutral.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "color_service/color_service.hpp"
#include "hw_color/color_backend.hpp"
#include "hw_color/ramp.hpp"
#include "testing/log_capture.hpp"
#include "card_ramp.hpp"
#include "windows/path_colors.hpp"

namespace hw_color {
namespace {

using namespace std::chrono_literals;
using ambrelle::testing::LogCapture;
using testing::card_ramp;

bool gamma_expected() {
  const char* value = std::getenv("AMBRELLE_GAMMA_EXPECTED");
  return value != nullptr && std::string(value) == "1";
}

std::wstring wide(const std::string& text) {
  return {text.begin(), text.end()};
}

// Runs the other gamma-writing program beside this executable; its exit code.
DWORD run_gamma_writer(const std::string& device_name, const wchar_t* gain) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"gamma_writer.exe";
  std::wstring command = L"\"" + path + L"\" " + wide(device_name) + L" " + gain;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 1000 + GetLastError();
  }
  WaitForSingleObject(process.hProcess, 30000);
  DWORD code = 999;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

ColorDisplay first_display(ColorBackend& backend) {
  auto displays = backend.scan();
  EXPECT_FALSE(displays.empty()) << "Wine lists no monitor with a device interface path";
  if (displays.empty()) return {};
  EXPECT_EQ(displays.front().id.rfind("DISPLAY\\", 0), 0u) << displays.front().id;
  return displays.front();
}

TEST(GdiGammaWineTest, AppliesReadsBackAndRestoresOrRefusesWhereThereIsNoRamp) {
  auto backend = make_platform_backend(true);
  const ColorDisplay display = first_display(*backend);
  if (display.id.empty()) return;
  const Ramp warm = ramp_for_kelvin(4000);  // within the documented limit

  if (!gamma_expected()) {
    EXPECT_FALSE(display.accepts_color);
    EXPECT_EQ(backend->apply_ramp(display.id, warm).error(), ColorError::not_accepted(display.id));
    EXPECT_FALSE(backend->holds_ramp(display.id, warm));
    EXPECT_EQ(backend->restore_ramp(display.id).error(), ColorError::not_accepted(display.id));
    return;
  }

  ASSERT_TRUE(display.accepts_color);
  const std::optional<Ramp> own = card_ramp(display.name);
  ASSERT_TRUE(own.has_value());

  auto applied = backend->apply_ramp(display.id, warm);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_TRUE(backend->holds_ramp(display.id, warm));
  EXPECT_LE(ramp_difference(*card_ramp(display.name), warm), RAMP_TOLERANCE);
  EXPECT_FALSE(backend->holds_ramp(display.id, neutral_ramp()));

  ASSERT_TRUE(backend->restore_ramp(display.id));
  EXPECT_LE(ramp_difference(*card_ramp(display.name), *own), RAMP_TOLERANCE);
}

// The display configuration's real calls: they return, with paths named by
// their GDI source or a failure text. Wine shows no display with HDR, and an
// answer that says nothing is told once, not at every scan.
TEST(GdiGammaWineTest, AsksTheDisplayConfigurationAndFindsNoHdr) {
  // The bits shows_hdr() reads are where the SDK's bit field puts them.
  DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO info{};
  info.advancedColorEnabled = 1;
  info.wideColorEnforced = 1;
  EXPECT_EQ(info.value, kAdvancedColorEnabledBit | kWideColorEnforcedBit);

  auto paths = query_path_colors();
  bool untold = !paths;  // Wine 8 lists the paths but answers neither colour query
  if (!paths) {
    std::printf("display configuration: %s\n", paths.error().c_str());
    EXPECT_FALSE(paths.error().empty());
  } else {
    for (const PathColor& path : *paths) {
      std::printf("path %s: colour mode %s, flags %s\n", path.source_name.c_str(),
                  path.color_mode ? std::to_string(*path.color_mode).c_str() : "none",
                  path.color_flags ? std::to_string(*path.color_flags).c_str() : "none");
      EXPECT_EQ(path.source_name.rfind("\\\\.\\DISPLAY", 0), 0u) << path.source_name;
      EXPECT_FALSE(shows_hdr(path));
      if (!path.color_mode && !path.color_flags) untold = true;
    }
  }

  LogCapture log(ambrelle::log::Level::Debug);
  auto backend = make_platform_backend(true);
  for (int scan = 0; scan < 2; ++scan) {
    for (const ColorDisplay& display : backend->scan()) EXPECT_FALSE(display.hdr) << display.id;
  }
  EXPECT_EQ(log.matching("could not tell whether HDR is on").size(), untold ? 1u : 0u);
}

TEST(GdiGammaWineTest, TheGuardPutsBackWhatAnotherProgramOverwrote) {
  if (!gamma_expected()) GTEST_SKIP() << "gamma ramps need Xorg's dummy driver (xorg_dummy_run.sh)";

  std::atomic<bool> held_elsewhere{false};
  std::atomic<bool> exiting{false};
  auto service = ambrelle::ColorService::start(held_elsewhere, exiting,
                                               [] { return make_platform_backend(true); });
  ASSERT_TRUE(service);
  auto displays = (*service)->scan();
  ASSERT_TRUE(displays && !displays->empty());
  const ColorDisplay display = displays->front();
  ASSERT_TRUE(display.accepts_color);

  const Ramp warm = ramp_for_kelvin(3400);
  ASSERT_EQ((*service)->set_ramp(display.id, warm), ambrelle::ColorOutcome::Applied);

  LogCapture log(ambrelle::log::Level::Debug);
  ASSERT_EQ(run_gamma_writer(display.name, L"0.5"), 0u);
  EXPECT_GT(ramp_difference(*card_ramp(display.name), warm), RAMP_TOLERANCE)
      << "the other program's ramp did not reach the card";

  // The guard checks once a second.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (ramp_difference(*card_ramp(display.name), warm) > RAMP_TOLERANCE &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(ramp_difference(*card_ramp(display.name), warm), RAMP_TOLERANCE);
  EXPECT_TRUE(log.contains(display.id + " lost its colour ramp; putting it back"));

  // Leaving: the display gets its own (neutral) ramp back and is not guarded.
  exiting = true;
  (*service)->restore(display.id);
  EXPECT_TRUE((*service)->guarded_ids().empty());
  service->reset();
  EXPECT_LE(ramp_difference(*card_ramp(display.name), neutral_ramp()), RAMP_TOLERANCE);
}

}  // namespace
}  // namespace hw_color
