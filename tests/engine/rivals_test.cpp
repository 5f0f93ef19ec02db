#include "engine/rivals.hpp"

#include <algorithm>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ambrelle
