// The whole program killed outright (SIGKILL, as a crash or a power cut would
// end it) with a colour on the screen: the next start knows that the tint was
// left behind and brings the screen back to neutral.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/user_folders.hpp"
#include "testing/environment.hpp"
#include "testing/program_client.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

using testing::eventually;

class ProgramCrashTest : public ::testing::Test {
 protected:
  ProgramCrashTest()
      : config_("XDG_CONFIG_HOME", (dir_ / "config").string()),
        data_("XDG_DATA_HOME", (dir_ / "data").string()),
        runtime_("XDG_RUNTIME_DIR", (dir_ / "run").string()),
        fake_("LUMO_FAKE_DISPLAYS", "1"),
        pin_("LUMO_PIN_PANEL", std::nullopt) {
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
  }
  ~ProgramCrashTest() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the program in the tray and waits until it has scanned.
  void start() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(AMBRELLE_EXE, AMBRELLE_EXE, "--autostart", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(testing::program_scanned(30s)) << "the program did not come up";
  }

  void kill_outright() {
    ASSERT_EQ(::kill(pid_, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFSIGNALED(status));
    pid_ = -1;
  }

  int quit() {
    (void)call("quit");
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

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

  testing::TempDir dir_;
  testing::ScopedEnv config_, data_, runtime_, fake_, pin_;
  pid_t pid_ = -1;
};

TEST_F(ProgramCrashTest, TintLeftByAKilledRunIsRecognisedAndNeutralComesBack) {
  const std::string tint_line = "the last run left a colour tint on the screen; it will not be kept";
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
