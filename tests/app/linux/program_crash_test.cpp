// The whole program killed outright (SIGKILL, as a crash or a power cut would
// end it) with a colour on the screen: the next start knows that the tint was
// left behind and brings the screen back to neutral.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/instance_channel.hpp"
#include "config/user_folders.hpp"
#include "testing/environment.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

bool eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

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
    ASSERT_TRUE(eventually([&] {
      auto answer = call("get_state");
      return answer.is_object() && answer.value("ok", false) && answer["value"]["scanned"] == true;
    })) << "the program did not come up";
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
    auto folder = instance_folder();
    if (!folder) return json();
    json answer;
    (void)instance_request(*folder, json{{"kind", "invoke"}, {"command", command}, {"args", args}}.dump(),
                           [&](std::string_view text) {
                             answer = json::parse(text, nullptr, false);
                             return false;
                           });
    return answer;
  }

  json saved_settings() {
    auto file = settings_file_path();
    if (!file) return json();
    std::ifstream in(*file);
    std::stringstream text;
    text << in.rdbuf();
    auto settings = json::parse(text.str(), nullptr, false);
    return settings.is_object() ? settings : json::object();
  }

  std::string log() {
    auto folder = log_folder_path();
    if (!folder) return {};
    std::ifstream in(*folder / "ambrelle.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::size_t count(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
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
