// The whole program killed outright (SIGKILL, as a crash or a power cut would
// end it) with a colour on the screen: the next start knows that the tint was
// left behind and brings the screen back to neutral.

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/user_folders.hpp"
#include "testing/environment.hpp"
#include "testing/program_client.hpp"
#include "testing/program_process.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

using testing::eventually;

class ProgramCrashTest : public ::testing::Test {
 protected:
  ProgramCrashTest() : fake_("LUMO_FAKE_DISPLAYS", "1"), pin_("LUMO_PIN_PANEL", std::nullopt) {}

  void start() { ASSERT_TRUE(program_.start()) << "the program did not come up"; }
  void kill_outright() { ASSERT_TRUE(program_.kill_outright()); }
  int quit() { return program_.quit(); }

  json call(std::string_view command, const json& args = json::object()) {
    return testing::program_call(command, args);
  }

  json saved_settings() {
    auto file = settings_file_path();
    auto settings = json::parse(file ? testing::read_whole(*file) : std::string(), nullptr, false);
    return settings.is_object() ? settings : json::object();
  }

  std::string log() { return testing::program_log(); }

  static std::size_t count(const std::string& text, const std::string& fragment) {
    return testing::count_of(text, fragment);
  }

  testing::ProgramProcess program_{AMBRELLE_EXE};
  testing::ScopedEnv fake_, pin_;
};

TEST_F(ProgramCrashTest, TintLeftByAKilledRunIsRecognisedAndNeutralComesBack) {
  const std::string tint_line =
      "the last run left a colour tint on the screen; it will not be kept";
  start();
  // Off the schedule, so that neutral is what the screen should show once
  // the hand-set colour is gone, whatever the time of day.
  ASSERT_EQ(call("set_follow_sun", {{"enabled", false}})["ok"], true);
  ASSERT_EQ(call("set_color_temperature", {{"kelvin", 3000}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return saved_settings().value("colorApplied", false); }));
  kill_outright();

  // The channel and the settings the killed run left do not stop the next.
  start();
  EXPECT_EQ(count(log(), tint_line), 1u);

  ASSERT_EQ(call("reset_color")["ok"], true);
  EXPECT_TRUE(eventually([&] { return saved_settings().value("colorApplied", true) == false; }));
  EXPECT_EQ(quit(), 0);

  // A run that ended cleanly leaves no tint to report.
  start();
  EXPECT_EQ(count(log(), tint_line), 1u);
  EXPECT_EQ(quit(), 0);
}

}  // namespace
}  // namespace ambrelle
