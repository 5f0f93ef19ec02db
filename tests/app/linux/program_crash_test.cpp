// The whole program killed outright (SIGKILL, as a crash or a power cut would
// end it) with a colour on the screen: the next start knows that the tint was
// left behind and brings the screen back to neutral.

#include <signal.h>

#include <chrono>
#include <thread>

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

// A stop request that comes while the program shuts down (a quit followed
// at once by SIGTERM or Ctrl+C, two SIGTERMs) leaves the shutdown under way
// to finish: exit code 0, never a crash. The last request comes a little
// later in each round after the commands closed (the first step of the
// shutdown), so that one lands in every part of it.
TEST_F(ProgramCrashTest, StopRequestsDuringShutdownLetItFinish) {
  auto delay = std::chrono::microseconds(500);
  for (int round = 0; round < 10; ++round, delay = delay * 3 / 2) {
    SCOPED_TRACE(round);
    start();
    std::thread quit;
    if (round % 2 == 0) {
      quit = std::thread([&] { (void)call("quit"); });
    } else {
      ::kill(program_.pid(), SIGTERM);
    }
    (void)eventually(
        [&] {
          auto answer = testing::program_request(R"({"kind":"invoke","command":"get_state"})");
          return !answer || answer->value("error", "") == "Ambrelle is stopping";
        },
        10s, 0ms);
    std::this_thread::sleep_for(delay);
    ::kill(program_.pid(), round % 4 < 2 ? SIGTERM : SIGINT);
    EXPECT_EQ(program_.wait_for_exit(), 0);
    if (quit.joinable()) quit.join();
  }
}

}  // namespace
}  // namespace ambrelle
