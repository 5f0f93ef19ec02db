// The whole Windows program on the real display backend under Wine, its
// DDC/CI answered by the dxva2 stand-in: a copy of ambrelle.exe beside the
// stand-in scans Wine's monitor, and `ambrelle ctl set_level` reaches the
// simulated monitor's VCP register. The stand-in reports through its status
// file, since the program is another process.

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/instance_channel.hpp"
#include "config/user_folders.hpp"
#include "support/process.hpp"
#include "testing/environment.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Relative to the working directory, so the test must run in the folder that holds the copy of the
// program.
constexpr const char* kProgram = ".\\ambrelle.exe";

class ProgramStandinTest : public ::testing::Test {
 protected:
  ProgramStandinTest()
      : real_("LUMO_FAKE_DISPLAYS", std::nullopt),
        pin_("LUMO_PIN_PANEL", std::nullopt),
        config_("AMBRELLE_DXVA2_STANDIN", (dir_ / "standin.json").string()) {
    json config{
        {"transaction_ms", 45},
        {"status", (dir_ / "status.json").string()},
        {"monitors",
         json::array({json::array({{{"description", "DELL U2720Q"},
                                    {"vcp",
                                     {{"16", {{"min", 0}, {"current", 70}, {"max", 100}}},
                                      {"18", {{"min", 0}, {"current", 50}, {"max", 100}}}}}}})})}};
    std::ofstream(dir_ / "standin.json") << config.dump();
    std::error_code ignored;
    // Removes the log of an earlier run, so the search at the end cannot match an old line. There
    // may be no such file, so the error is ignored.
    if (auto folder = log_folder_path()) std::filesystem::remove(*folder / "ambrelle.log", ignored);
  }

  // Matters when an assertion ends the test early: the program would otherwise outlive it.
  ~ProgramStandinTest() override {
    if (program_) {
      (void)call("quit");
      (void)program_->wait();
    }
  }

  // Gives nothing when there is no folder or the request does not get through, which is normal
  // while the program is starting. Text that is not JSON gives a discarded value and does not
  // throw.
  std::optional<json> request(std::string_view line) {
    auto folder = instance_folder();
    if (!folder) return std::nullopt;
    std::optional<json> answer;
    auto sent = instance_request(*folder, line, [&](std::string_view text) {
      answer = json::parse(text, nullptr, false);
      return false;
    });
    return sent ? answer : std::nullopt;
  }

  // A missing answer becomes JSON null. Looking up a member of that gives null again, so the
  // caller's comparison fails without an exception.
  json call(std::string_view command, const json& args = json::object()) {
    auto answer = request(json{{"kind", "invoke"}, {"command", command}, {"args", args}}.dump());
    return answer.value_or(json());
  }

  // Read anew on each call, since another process writes the file. A missing or incomplete file
  // gives a discarded value.
  json status() {
    std::ifstream in(dir_ / "status.json");
    return json::parse(in, nullptr, false);
  }

  std::string log() {
    auto folder = log_folder_path();
    if (!folder) return {};
    std::ifstream in(*folder / "ambrelle.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing::TempDir dir_;
  testing::ScopedEnv real_, pin_, config_;
  std::optional<ChildProcess> program_;
};

TEST_F(ProgramStandinTest, ScansTheMonitorAndSetLevelReachesItsVcpRegister) {
  auto started = ChildProcess::start({kProgram, "--autostart"});
  ASSERT_TRUE(started.ok()) << started.error();
  // Handed to the fixture at once, so the destructor can stop the program if a later assertion
  // returns.
  program_.emplace(std::move(*started));

  // The first scan waits for Wine's WMI service, which takes seconds to start.
  json state;
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto answer = request(R"({"kind":"invoke","command":"get_state","args":{}})");
    // An answer alone is not enough: the program may answer before its first scan is done, and the
    // display list counts only after that.
    if (answer && answer->value("ok", false) && (*answer)["value"]["scanned"] == true) {
      state = (*answer)["value"];
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(state.is_null()) << "the program did not come up";
  ASSERT_EQ(state["displays"].size(), 1u) << state["displays"].dump();
  const json& display = state["displays"][0];
  EXPECT_EQ(display["control"], "ddc");
  const std::string id = display["id"];

  auto ctl =
      ChildProcess::start({kProgram, "ctl", "set_level",
                           json{{"id", id}, {"metric", "brightness"}, {"percent", 33}}.dump()});
  ASSERT_TRUE(ctl.ok());
  // The default of -1 makes a wait without an exit code fail as well.
  EXPECT_EQ(ctl->wait().value_or(-1), 0);

  // Read only after ctl has exited with success, by which time the write must have reached the
  // monitor.
  json seen = status();
  ASSERT_FALSE(seen.is_discarded());
  EXPECT_EQ(seen["monitors"][0][0]["vcp"]["16"], 33);
  // Scanning and writing must leave a single handle open for the one monitor, so none pile up.
  EXPECT_EQ(seen["open_handles"], 1);
  EXPECT_EQ(call("get_state")["value"]["displays"][0]["brightness"]["value"], 33);

  EXPECT_EQ(call("quit")["ok"], true);
  EXPECT_EQ(*program_->wait(), 0);
  // Tells the destructor that the program has already been stopped.
  program_.reset();
  EXPECT_NE(log().find("display " + id +
                       ": Generic Non-PnP Monitor via Ddc, metrics "
                       "[Brightness, Contrast]"),
            std::string::npos);
}

}  // namespace
}  // namespace ambrelle
