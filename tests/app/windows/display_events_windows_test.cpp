/*
 * Drives a running DisplayEvents by sending the Windows messages for display, power and session
 * changes straight to its window. SendMessageW returns only after the window procedure has handled
 * the message, so the flags, the wake counter and the captured log can be read right after it
 * without waiting. One test covers device and display changes, which set the moved flag; the other
 * covers resume, unlock and screens coming back on, which set the woke flag. Both also check that
 * the flag they are not about stays down.
 */
#include <windows.h>
#include <dbt.h>
#include <wtsapi32.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/display_events.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

class DisplayEventsWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(events_.start().ok());
    // The window is looked up by name next, so it must exist by then; on failure the captured log
    // is printed to show how far the start got.
    ASSERT_TRUE(events_.wait_until_listening()) << ::testing::PrintToString(log_.lines());
    window_ = FindWindowW(L"LumoDisplayEvents", L"LumoDisplayEvents");
    ASSERT_NE(window_, nullptr);
  }

  // Declared first so that the lines of the start are captured too, and destroyed last.
  testing::LogCapture log_{log::Level::Debug};
  std::atomic<bool> moved_{false};
  std::atomic<bool> woke_{false};
  std::atomic<int> wakes_{0};
  // Must stay below the flags and the counter: members are destroyed in reverse order, so the
  // listener goes before what it writes to and what its callback touches.
  DisplayEvents events_{moved_, woke_, [this] { ++wakes_; }};
  HWND window_ = nullptr;
};

TEST_F(DisplayEventsWindowsTest, DisplayChangesSetTheFlagAndWakeTheEngine) {
  // A volume arrival is not about displays.
  SendMessageW(window_, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  EXPECT_FALSE(moved_.load());
  EXPECT_EQ(wakes_.load(), 0);

  SendMessageW(window_, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
  // Repeats are not merged: one display change and three device changes make four wakes and four
  // log lines, checked below.
  for (int i = 0; i < 3; ++i) SendMessageW(window_, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_TRUE(moved_.exchange(false));
  EXPECT_FALSE(woke_.load());
  EXPECT_EQ(wakes_.load(), 4);
  EXPECT_EQ(log_.matching("[ambrelle_lib::engine][DEBUG] the system says the displays moved; checking now").size(), 4u);
}

// A power setting notification as the system sends it: the setting's GUID,
// then a DWORD of data.
struct PowerSetting {
  // Data is declared as a byte array of length one, so the DWORD is copied in as bytes, into a
  // buffer with spare room behind the structure.
  explicit PowerSetting(const GUID& guid, DWORD value) {
    auto* setting = reinterpret_cast<POWERBROADCAST_SETTING*>(bytes.data());
    setting->PowerSetting = guid;
    setting->DataLength = sizeof(DWORD);
    std::memcpy(setting->Data, &value, sizeof(value));
  }
  // Points into this object, which must therefore stay alive and in place until the message has
  // been handled.
  LPARAM lparam() { return reinterpret_cast<LPARAM>(bytes.data()); }
  alignas(POWERBROADCAST_SETTING) std::array<unsigned char, sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD)> bytes{};
};

TEST_F(DisplayEventsWindowsTest, ResumeUnlockAndScreensOnSetTheWokeFlagAndNothingElseDoes) {
  struct Case {
    const char* what;
    UINT message;
    WPARAM wparam;
    std::optional<std::pair<GUID, DWORD>> setting;  // the lParam of PBT_POWERSETTINGCHANGE
    const char* line;                               // the debug line, or none
  };
  constexpr DWORD kOff = 0, kOn = 1, kDimmed = 2;
  // The rows share one window and their order matters. "On" counts only after "off": at
  // registration and after dimmed it does nothing, and the same message right after "screens off"
  // sets the flag. Moving or removing a row can change what a later one should expect.
  const Case cases[] = {
      {"going to sleep", WM_POWERBROADCAST, PBT_APMSUSPEND, {}, nullptr},
      // The system reports the current state when the window registers.
      {"the state at registration", WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
       std::pair{GUID_CONSOLE_DISPLAY_STATE, kOn}, nullptr},
      {"screens dimmed", WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
       std::pair{GUID_CONSOLE_DISPLAY_STATE, kDimmed}, nullptr},
      {"screens back from dimmed", WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
       std::pair{GUID_CONSOLE_DISPLAY_STATE, kOn}, nullptr},
      {"screens off", WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
       std::pair{GUID_CONSOLE_DISPLAY_STATE, kOff}, nullptr},
      {"screens on", WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
       std::pair{GUID_CONSOLE_DISPLAY_STATE, kOn}, "the screens were switched on"},
      {"another setting", WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
       std::pair{GUID_ACDC_POWER_SOURCE, DWORD{1}}, nullptr},
      {"resume", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, {}, "the system resumed from sleep"},
      {"resume by the user", WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, {}, "the system resumed from sleep"},
      {"session locked", WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, {}, nullptr},
      {"session unlocked", WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, {}, "the session was unlocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    const int wakes = wakes_.load();
    LPARAM lparam = 0;
    // Lives outside the if below so that the buffer behind lparam lasts through the send.
    std::optional<PowerSetting> setting;
    if (c.setting) lparam = setting.emplace(c.setting->first, c.setting->second).lparam();
    const LRESULT result = SendMessageW(window_, c.message, c.wparam, lparam);
    if (c.message == WM_POWERBROADCAST) {
      EXPECT_EQ(result, TRUE);  // no request is ever refused
    }

    // Reading with exchange also lowers the flag, so that each row starts from a clear one.
    EXPECT_EQ(woke_.exchange(false), c.line != nullptr);
    EXPECT_EQ(wakes_.load() - wakes, c.line != nullptr ? 1 : 0);
    if (c.line != nullptr) {
      // The whole log is compared, not searched, so an extra line fails the row as well.
      EXPECT_EQ(log_.lines(), std::vector<std::string>{"[ambrelle_lib::engine][DEBUG] " + std::string(c.line) +
                                                       "; restoring the displays shortly"});
    } else {
      EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
    }
  }
  EXPECT_FALSE(moved_.load());
}

}  // namespace
}  // namespace ambrelle
