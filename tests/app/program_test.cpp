// The whole program on the simulated displays, driven the way a user's
// script would: `ambrelle ctl` over the single-instance channel. On Linux
// its folders are the test's own; under Windows they are the user's.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/instance_channel.hpp"
#include "config/user_folders.hpp"
#include "support/process.hpp"
#include "testing/environment.hpp"
#include "testing/eventually.hpp"
#include "testing/program_client.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest()
      : config_("XDG_CONFIG_HOME", (dir_ / "config").string()),
        data_("XDG_DATA_HOME", (dir_ / "data").string()),
        runtime_("XDG_RUNTIME_DIR", (dir_ / "run").string()),
        fake_("LUMO_FAKE_DISPLAYS", "1"),
        pin_("LUMO_PIN_PANEL", std::nullopt) {
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    testing::forget_program_log();  // only this run's lines
  }

  ~ProgramTest() override {
    if (program_) {
      (void)testing::program_call("quit");
      (void)program_->wait();
    }
  }

  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{AMBRELLE_EXE};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto started = ChildProcess::start(argv);
    ASSERT_TRUE(started.ok()) << started.error();
    program_.emplace(std::move(*started));
    ASSERT_TRUE(testing::program_scanned(20s)) << "the program did not come up";
  }

  std::optional<json> request(std::string_view line) { return testing::program_request(line); }

  json call(std::string_view command, const json& args = json::object()) {
    auto answer = request(json{{"kind", "invoke"}, {"command", command}, {"args", args}}.dump());
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(json());
  }

  static int run(const std::vector<std::string>& argv) {
    auto started = ChildProcess::start(argv);
    return started ? started->wait().value_or(-1) : -1;
  }

  int ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {AMBRELLE_EXE, "ctl"});
    return run(args);
  }

  std::string log() { return testing::program_log(); }

  testing::TempDir dir_;
  testing::ScopedEnv config_, data_, runtime_, fake_, pin_;
  std::optional<ChildProcess> program_;
};

TEST_F(ProgramTest, RunsOnSimulatedDisplaysAnswersCommandsAndQuitsNeutral) {
  start({"--autostart"});
  json state = call("get_state")["value"];
  ASSERT_EQ(state["displays"].size(), 2u);
  EXPECT_EQ(state["displays"][0]["id"], "external-1");

  EXPECT_EQ(call("set_level", {{"id", "external-1"}, {"metric", "brightness"}, {"percent", 33}}),
            json::parse(R"({"ok": true, "value": null})"));
  EXPECT_EQ(call("get_state")["value"]["displays"][0]["brightness"]["value"], 33);

  // Bad input gets its text and changes nothing.
  EXPECT_EQ(call("set_level", {{"id", "external-1"}, {"metric", "warmth"}, {"percent", 1}})["ok"], false);
  EXPECT_EQ(call("set_theme", {{"theme", 7}})["ok"], false);
  EXPECT_EQ(call("no_such_command")["error"], "command no_such_command not found");
  EXPECT_EQ(ctl({"set_theme", R"({"theme": "sepia"})"}), 1);
  // Bad arguments: a clear error and exit 1, whatever the bytes.
  EXPECT_EQ(ctl({}), 1);
  EXPECT_EQ(ctl({"--events", "{}"}), 1);
  EXPECT_EQ(ctl({"set_theme", "{"}), 1);
  EXPECT_EQ(ctl({"set_theme", std::string(100000, '[')}), 1);
#ifndef _WIN32
  EXPECT_EQ(ctl({"set_\xFF\xFEtheme"}), 1);
#endif
  EXPECT_EQ(ctl({"set_theme", R"({"theme": "dark"})"}), 0);
  EXPECT_EQ(call("get_state")["value"]["settings"]["theme"], "dark");

  // A shortcut is bound on Windows; the simulated desktop offers none, and
  // says so.
#ifdef _WIN32
  const char* const bound = "bound";
#else
  const char* const bound = "unsupported";
#endif
  json edited = call("get_state")["value"]["settings"];
  EXPECT_EQ(call("get_state")["value"]["shortcuts"]["brighter"], "unbound");
  edited["shortcuts"]["brighter"] = "alt+ctrl+up";
  ASSERT_EQ(call("save_settings", {{"settings", edited}})["ok"], true);
  EXPECT_TRUE(testing::eventually(
      [&] { return call("get_state")["value"]["shortcuts"]["brighter"] == bound; }, 5s));
  EXPECT_EQ(call("get_state")["value"]["settings"]["shortcuts"]["brighter"], "Ctrl+Alt+Up");

  ASSERT_TRUE(call("set_color_temperature", {{"kelvin", 3000}})["ok"]);

  // A second launch hands over and ends.
  auto second = ChildProcess::start({AMBRELLE_EXE});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second->wait(), 0);

  EXPECT_EQ(ctl({"quit"}), 0);
  EXPECT_EQ(*program_->wait(), 0);
  program_.reset();
  std::string text = log();
  EXPECT_NE(text.find("a second instance was started; showing settings instead"), std::string::npos);
  EXPECT_NE(text.find("restored the screen colour on 1 display(s)"), std::string::npos);
  EXPECT_EQ(ctl({"get_state"}), 2);  // nobody is running now
}

// --help and --version answer on the terminal and end; they never hand
// over to the running instance. On Windows a terminal runs the console
// companion ambrelle.com, which waits for the program and passes its exit
// code on.
TEST_F(ProgramTest, HelpAndVersionAnswerWithoutHandingOver) {
  start({"--autostart"});
  EXPECT_EQ(run({AMBRELLE_EXE, "--version"}), 0);
  EXPECT_EQ(run({AMBRELLE_EXE, "--help"}), 0);
#ifdef _WIN32
  const std::string companion = std::string(AMBRELLE_EXE).replace(std::string(AMBRELLE_EXE).size() - 4, 4, ".com");
  EXPECT_EQ(run({companion, "--version"}), 0);
  EXPECT_EQ(run({companion, "ctl"}), 1);
  EXPECT_EQ(run({companion, "ctl", "set_theme", R"({"theme": "sepia"})"}), 1);
  EXPECT_EQ(run({companion, "ctl", "get_state"}), 0);
#endif
  EXPECT_EQ(ctl({"quit"}), 0);
  EXPECT_EQ(*program_->wait(), 0);
  program_.reset();
  EXPECT_EQ(log().find("a second instance was started"), std::string::npos);
#ifdef _WIN32
  EXPECT_EQ(run({companion, "ctl", "get_state"}), 2);  // nobody is running now
#endif
}

#ifndef _WIN32
// Commands from many threads at once while the engine glides, the claim goes
// back and forth and followers come and go, for a few seconds. Under
// ThreadSanitizer the program stops at the first race, so a clean quit with
// code 0 also says "no race"; every call must be answered (no deadlock) and
// the last word on each control must be the one that stands.
TEST_F(ProgramTest, ManyCommandsAtOnceWhileEverythingMoves) {
  start({"--autostart"});
  const auto end = std::chrono::steady_clock::now() + 4s;
  std::atomic<int> unanswered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        json args;
        std::string command;
        switch ((i + t) % 5) {
          case 0: command = "set_level", args = {{"id", "external-1"}, {"metric", "brightness"}, {"percent", (i * 7) % 101}, {"holdSchedule", false}}; break;
          case 1: command = "set_color_temperature", args = {{"kelvin", 2000 + (i * 300) % 4000}}; break;
          case 2: command = "pause_warmth", args = {{"until", {{"kind", "minutes"}, {"minutes", 1}}}}; break;
          case 3: command = "resume_warmth", args = json::object(); break;
          default: command = "get_state", args = json::object(); break;
        }
        auto answer = request(json{{"kind", "invoke"}, {"command", command}, {"args", args}}.dump());
        if (!answer || !answer->contains("ok")) ++unanswered;
      }
    });
  }
  // Followers that come and go.
  threads.emplace_back([&] {
    auto folder = instance_folder();
    while (folder && std::chrono::steady_clock::now() < end) {
      int lines = 0;
      (void)instance_request(*folder, R"({"kind":"events"})", [&](std::string_view) { return ++lines < 3; });
    }
  });
  // Another process takes the screens and gives them back.
  threads.emplace_back([&] {
    while (std::chrono::steady_clock::now() < end) {
      auto holder = ChildProcess::start({AMBRELLE_EXE, "claim", "--", "sleep", "0.3"});
      if (holder) (void)holder->wait();
      std::this_thread::sleep_for(200ms);
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unanswered, 0);
  std::this_thread::sleep_for(1500ms);  // the claim watcher sees the screens free again

  // The last commands stand.
  ASSERT_EQ(call("set_level", {{"id", "external-1"}, {"metric", "brightness"}, {"percent", 42}, {"holdSchedule", true}})["ok"], true);
  ASSERT_EQ(call("set_color_temperature", {{"kelvin", 3100}, {"id", "external-1"}})["ok"], true);
  json state = call("get_state")["value"];
  EXPECT_EQ(state["displays"][0]["brightness"]["value"], 42);
  EXPECT_EQ(state["displays"][0]["warmth"]["kelvin"], 3100);

  EXPECT_EQ(ctl({"quit"}), 0);
  EXPECT_EQ(*program_->wait(), 0);
  program_.reset();
  EXPECT_NE(log().find("restored the screen colour on"), std::string::npos);
}
#endif

}  // namespace
}  // namespace ambrelle
