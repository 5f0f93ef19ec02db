/*
 * Runs reconcile_start_at_login against a scripted registration and checks what it asks the system
 * to do. A table pairs the saved setting with the system's answer, and gives the expected set call
 * and log line for each pair. A second test shows that a poisoned settings lock stops the work
 * before the system is even queried.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/start_at_login.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

// The system's registration, as the test scripts it.
struct ScriptedAutostart final : Autostart {
  // Both must be assigned before the object is used, since calling an empty std::function throws.
  std::function<Result<bool>()> registered;
  std::function<Status(bool)> set;
  Result<bool> autostart_registered() override { return registered(); }
  Status set_autostart(bool enabled) override { return set(enabled); }
};

struct Case {
  bool setting;
  std::optional<bool> registered;  // none: the service cannot tell
  bool set_fails;
  // Empty means that set_autostart must not be called at all.
  std::optional<bool> expected_call;
  const char* expected_line;  // nullptr: nothing logged
};

TEST(StartAtLoginTest, FollowsTheSetting) {
  // When setting and registration agree, nothing happens. When the registration is unknown, a true
  // setting still registers, while a false one leaves the system alone.
  const std::vector<Case> cases = {
      {true, true, false, std::nullopt, nullptr},
      {false, false, false, std::nullopt, nullptr},
      {true, false, false, true, "[ambrelle_lib][INFO] start-at-login set to true"},
      {false, true, false, false, "[ambrelle_lib][INFO] start-at-login set to false"},
      {true, std::nullopt, false, true, "[ambrelle_lib][INFO] start-at-login set to true"},
      {false, std::nullopt, false, std::nullopt, nullptr},
      {true, false, true, true, "[ambrelle_lib][WARN] could not set start-at-login: access denied"},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    Settings settings;
    settings.start_at_login = c.setting;
    Guarded<SettingsStore> store("unused.json", settings);
    std::optional<bool> called;
    ScriptedAutostart autostart;
    autostart.registered = [&]() -> Result<bool> {
      if (c.registered) return *c.registered;
      return fail("no answer");
    };
    autostart.set = [&](bool enabled) -> Status {
      // Recorded before the scripted failure, so a refused attempt still counts as a call.
      called = enabled;
      if (c.set_fails) return fail("access denied");
      return {};
    };
    reconcile_start_at_login(store, autostart);
    EXPECT_EQ(called, c.expected_call) << c.setting << " " << c.registered.value_or(-1);
    if (c.expected_line) {
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.expected_line});
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST(StartAtLoginTest, APoisonedSettingsLockSkipsIt) {
  Settings settings;
  settings.start_at_login = true;
  Guarded<SettingsStore> store("unused.json", settings);
  // The exception unwinds through the held lock, which is what poisons the store.
  try {
    auto held = store.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  bool asked = false;
  ScriptedAutostart autostart;
  // Setting true with registration false would normally lead to a set call, so an untouched flag
  // proves the skip.
  autostart.registered = [&]() -> Result<bool> {
    asked = true;
    return false;
  };
  autostart.set = [&](bool) -> Status {
    asked = true;
    return {};
  };
  reconcile_start_at_login(store, autostart);
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace ambrelle
