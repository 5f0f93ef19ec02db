#include "engine/rivals.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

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

#ifdef _WIN32
TEST(RivalsTest, ProcessListIncludesThisProgram) {
  auto names = running_process_names();
  ASSERT_TRUE(names.ok()) << names.error();
  bool self = std::any_of(names->begin(), names->end(), [](const std::string& name) {
    return reduce_process_name(name) == "engine_rivals_tests";
  });
  EXPECT_TRUE(self);
}
#else
// A /proc of a few processes, each an id with the files the watch reads.
class FakeProc {
 public:
  FakeProc() {
    std::filesystem::create_symlink(std::to_string(::getpid()), root_ / "self");
    std::filesystem::create_directory(ended_.path() / "ended");
  }
  std::string root() const { return root_.path().string(); }
  void newest(long id) {
    testing::write_text(root_ / "loadavg", "0.10 0.20 0.30 1/180 " + std::to_string(id) + "\n");
  }
  // A process, or with `tgid` another than `id`, a thread of process `tgid`.
  void start(long id, const std::string& command, const std::string& argument = {}, long tgid = 0) {
    const auto dir = root_ / std::to_string(id);
    std::filesystem::create_directory(dir);
    name(id, command, argument);
    testing::write_text(dir / "status", "Name:\t" + command +
                                            "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" +
                                            std::to_string(tgid ? tgid : id) + "\nNgid:\t0\n");
  }
  void name(long id, const std::string& command, const std::string& argument = {}) {
    const auto dir = root_ / std::to_string(id);
    testing::write_text(dir / "comm", command + "\n");
    testing::write_text(dir / "cmdline",
                        (argument.empty() ? command : argument) + std::string(1, '\0') + "--flag");
  }
  // Moved away rather than removed, so that a process started under the same
  // id gets another inode, as a new process's /proc entry does.
  void end(long id) {
    std::filesystem::rename(
        root_ / std::to_string(id),
        ended_ / ("ended/" + std::to_string(id) + "." + std::to_string(++ended_count_)));
  }

 private:
  testing::TempDir root_;
  testing::TempDir ended_;
  int ended_count_ = 0;
};

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

std::vector<std::string> rivals_seen(RivalWatch& watch, Clock::time_point now) {
  auto names = watch.look(now);
  EXPECT_TRUE(names.ok()) << names.error();
  return names.ok() ? find_rivals(*names) : std::vector<std::string>{};
}

using Found = std::vector<std::string>;

TEST(RivalsTest, WatchFindsRivalsStartedSinceTheLastLookAndNoticesThemEnd) {
  FakeProc proc;
  proc.start(1, "systemd");
  proc.start(100, "bash");
  proc.newest(100);
  RivalWatch watch(proc.root(), false);
  const auto t0 = Clock::now();
  EXPECT_EQ(rivals_seen(watch, t0), Found{});

  proc.start(102, "ls");
  proc.start(103, "gammy");
  proc.start(104, "python3", "/usr/share/redshift/redshift-gtk");
  proc.start(105, "flux", "bash", 100);  // a thread named like a colour program
  proc.newest(106);                      // 101 and 106 have ended
  EXPECT_EQ(rivals_seen(watch, t0 + seconds(30)), (Found{"Redshift", "Gammy"}));

  proc.end(103);  // nothing started since
  EXPECT_EQ(rivals_seen(watch, t0 + seconds(60)), Found{"Redshift"});
  proc.end(104);
  EXPECT_EQ(rivals_seen(watch, t0 + seconds(90)), Found{});
}

// A process is born under its parent's name and becomes its program by exec.
TEST(RivalsTest, WatchFindsAYoungProcessThatExecsARival) {
  FakeProc proc;
  proc.start(100, "bash");
  proc.newest(100);
  RivalWatch watch(proc.root(), false);
  const auto t0 = Clock::now();
  EXPECT_EQ(rivals_seen(watch, t0), Found{});
  proc.start(101, "bash");
  proc.newest(101);
  EXPECT_EQ(rivals_seen(watch, t0 + seconds(30)), Found{});
  proc.name(101, "gammy");
  EXPECT_EQ(rivals_seen(watch, t0 + seconds(60)), Found{"Gammy"});
}

// When probing the new ids cannot answer, /proc is listed.
TEST(RivalsTest, WatchFindsARivalWhereTheIdsDoNotTellByListing) {
  struct Case {
    const char* what;
    long before;
    long after;
    long rival;
  };
  const Case cases[] = {
      {"many ids handed out", 100, 100 + 5000, 100 + 4000},
      {"the ids wrapped", 32000, 400, 350},
      {"the ids wrapped after it", 32000, 400, 32500},
      {"the ids went all the way round", 100, 105, 50},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    proc.start(1, "systemd");
    proc.start(c.before, "bash");
    proc.newest(c.before);
    RivalWatch watch(proc.root(), false);
    const auto t0 = Clock::now();
    EXPECT_EQ(rivals_seen(watch, t0), Found{}) << c.what;
    proc.start(c.rival, "redshift");
    proc.newest(c.after);
    EXPECT_EQ(rivals_seen(watch, t0 + seconds(30)), Found{"Redshift"}) << c.what;
  }
}

// A colour program that ended and whose id another process took is not
// found under the newcomer.
TEST(RivalsTest, WatchTellsAReusedIdFromTheRivalThatHadIt) {
  struct Case {
    const char* what;
    long after;
  };
  const Case cases[] = {{"the ids wrapped", 103}, {"the ids went all the way round", 32010}};
  for (const auto& c : cases) {
    FakeProc proc;
    proc.start(103, "gammy");
    proc.start(32000, "bash");
    proc.newest(32000);
    RivalWatch watch(proc.root(), false);
    const auto t0 = Clock::now();
    EXPECT_EQ(rivals_seen(watch, t0), Found{"Gammy"}) << c.what;
    EXPECT_EQ(rivals_seen(watch, t0 + seconds(60)), Found{"Gammy"}) << c.what;
    proc.end(103);
    proc.start(103, "bash");
    proc.newest(c.after);
    EXPECT_EQ(rivals_seen(watch, t0 + seconds(90)), Found{}) << c.what;
  }
}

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
  auto launcher =
      ChildProcess::start({"/bin/sh", "-c", "sleep 1; exec '" + rival.string() + "' 2"});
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
