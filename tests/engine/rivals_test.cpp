#include "engine/rivals.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

TEST(RivalsTest, ReducesFileNamesBeforeMatching) {
  struct Case {
    const char* file;
    const char* reduced;
  };
  const Case cases[] = {
      {"Redshift-GTK.exe", "redshift-gtk"},
      {"C:\\Tools\\ClickMonitorDDC.exe", "clickmonitorddc"},
      {"/usr/bin/redshift", "redshift"},
      {"  flux.exe ", "flux"},
      {"f.lux.exe", "f.lux"},
      {"\xC2\xA0Gammy.exe\xE2\x80\x83", "gammy"},  // no-break space, em space
      {" flux.exe\xFF", " flux"},                  // not UTF-8: not trimmed
      {"flux.exe\t", "flux"},
      {".hidden", ".hidden"},
      {"archive.tar.gz", "archive.tar"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(reduce_process_name(c.file), c.reduced) << c.file;
}

TEST(RivalsTest, FindsKnownProgramsInTableOrderOnce) {
  struct Case {
    std::vector<std::string> processes;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {{"explorer.exe", "flux.exe"}, {"f.lux"}},
      {{"f.lux.exe"}, {}},
      {{"/usr/bin/REDSHIFT", " flux.exe\xFF", "\xC2\xA0Gammy.exe\xE2\x80\x83", "iris-x", "iri"},
       {"Redshift", "Gammy"}},
      {{"redshift.exe", "redshift-gtk.exe"}, {"Redshift"}},
      {{"Iris.exe", "svchost.exe", "flux.exe"}, {"f.lux", "Iris"}},
      {{"C:\\Tools\\ClickMonitorDDC.exe", "gammy", "LightBulb.exe", "SunsetScreen.exe",
        "CareUEyes.exe"},
       {"Gammy", "LightBulb", "SunsetScreen", "CareUEyes", "ClickMonitorDDC"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_rivals(c.processes), c.found);
}

TEST(RivalsTest, ProcessListIncludesThisProgram) {
  auto names = running_process_names();
  ASSERT_TRUE(names.ok()) << names.error();
  bool self = std::any_of(names->begin(), names->end(), [](const std::string& name) {
    return reduce_process_name(name) == "engine_rivals_tests";
  });
  EXPECT_TRUE(self);
}

#ifndef _WIN32
// A colour program that starts after a scan is found by the next one.
TEST(RivalsTest, ARivalStartedAfterAScanIsFoundByTheNext) {
  // The other tests' rivals may run meanwhile: only this one counts.
  const auto has_gammy = [](const std::vector<std::string>& found) {
    return std::count(found.begin(), found.end(), "Gammy") > 0;
  };
  testing::TempDir dir;
  const auto rival = dir / "gammy";
  std::filesystem::create_symlink("/bin/sleep", rival);
  auto before = running_process_names();
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_FALSE(has_gammy(find_rivals(*before)));
  // Long enough to be seen on a loaded machine, where a start under the
  // sanitizers can take a second or more.
  auto started = ChildProcess::start({rival.string(), "5"});
  ASSERT_TRUE(started.ok()) << started.error();
  // The child may be caught between its fork and its exec, under our name.
  bool found = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!found && std::chrono::steady_clock::now() < deadline) {
    auto after = running_process_names();
    ASSERT_TRUE(after.ok()) << after.error();
    found = has_gammy(find_rivals(*after));
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(found);
  ASSERT_TRUE(started->wait().ok());
  // Ended, it is gone from the next scan, though no process started since.
  auto ended = running_process_names();
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_FALSE(has_gammy(find_rivals(*ended)));
}

// A process seen by one scan that then becomes a colour program under the
// same process id (a launcher that execs it) is found by a later scan.
TEST(RivalsTest, AProcessThatExecsARivalIsFound) {
  testing::TempDir dir;
  const auto rival = dir / "redshift";
  std::filesystem::create_symlink("/bin/sleep", rival);
  auto launcher = ChildProcess::start({"/bin/sh", "-c", "sleep 1; exec '" + rival.string() + "' 2"});
  ASSERT_TRUE(launcher.ok()) << launcher.error();
  const auto found_now = [] {
    auto names = running_process_names();
    if (!names.ok()) return false;
    const auto found = find_rivals(*names);
    return std::count(found.begin(), found.end(), "Redshift") > 0;
  };
  EXPECT_FALSE(found_now()) << "before the exec";
  bool found = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!found && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    found = found_now();
  }
  EXPECT_TRUE(found);
  ASSERT_TRUE(launcher->wait().ok());
}
#endif

}  // namespace
}  // namespace ambrelle
