/*
 * Checks where the autostart entry is placed, how the program's path is quoted in its Exec line,
 * and how the entry is written, read back and removed. The location comes from XDG_CONFIG_HOME and
 * HOME, so the first test sets both itself. The last test passes an explicit path in a temporary
 * folder instead, which keeps it off the real config folder.
 */
#include "framework/web/autostart_xdg.hpp"

#include <gtest/gtest.h>

#include "config/user_folders.hpp"
#include "testing/environment.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle::web {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(AutostartEntry, LivesUnderTheXdgConfigFolder) {
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/home/ada/conf");
    EXPECT_EQ(*autostart_entry_path(), "/home/ada/conf/autostart/app.ambrelle.desktop");
  }
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", "/home/ada");
  EXPECT_EQ(*autostart_entry_path(), "/home/ada/.config/autostart/app.ambrelle.desktop");
  // A relative XDG_CONFIG_HOME counts as unset, so the path falls back to .config under HOME.
  ScopedEnv relative("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(*autostart_entry_path(), "/home/ada/.config/autostart/app.ambrelle.desktop");
  // The settings' folder and the entry's follow one rule: a relative HOME
  // is not a home folder.
  ScopedEnv relative_home("HOME", "ada");
  const auto entry = autostart_entry_path();
  const auto settings = settings_file_path();
  ASSERT_TRUE(entry.ok() && settings.ok());
  EXPECT_TRUE(entry->is_absolute()) << entry->string();
  // Two parent steps drop the file name and its folder, leaving the config root that both paths
  // must share.
  EXPECT_EQ(entry->parent_path().parent_path(), settings->parent_path().parent_path());
}

TEST(AutostartEntry, QuotesTheExecutable) {
  EXPECT_EQ(exec_argument("/opt/ambrelle/ambrelle"), "/opt/ambrelle/ambrelle");
  EXPECT_EQ(exec_argument("/home/ada/My Apps/ambrelle"), "\"/home/ada/My Apps/ambrelle\"");
  // ", $ and \ get a backslash inside the quotes; the string value doubles
  // every backslash again; % doubles.
  EXPECT_EQ(exec_argument(R"(/a"b$c\d%e)"), R"("/a\\"b\\$c\\\\d%%e")");
  const std::string entry = autostart_entry("/opt/x y/ambrelle");
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/x y/ambrelle\" --autostart\n"), std::string::npos);
}

TEST(AutostartEntry, RegisterAndUnregister) {
  TempDir dir;
  const auto entry = dir / "autostart/app.ambrelle.desktop";
  // A missing file means not registered, not an error.
  EXPECT_EQ(*autostart_registered(entry), false);
  ASSERT_TRUE(set_autostart(entry, "/opt/ambrelle/ambrelle", true));
  EXPECT_EQ(*autostart_registered(entry), true);
  EXPECT_EQ(testing::read_text(entry), autostart_entry("/opt/ambrelle/ambrelle"));
  ASSERT_TRUE(set_autostart(entry, "/opt/ambrelle/ambrelle", false));
  EXPECT_EQ(*autostart_registered(entry), false);
  EXPECT_TRUE(set_autostart(entry, "/opt/ambrelle/ambrelle", false)) << "removing twice is fine";

  // Switched off by the desktop's settings: not registered.
  testing::write_text(entry, "[Desktop Entry]\nExec=ambrelle --autostart\nHidden=true\n");
  EXPECT_EQ(*autostart_registered(entry), false);
  // The line ends in CRLF, so the value must still read as false with the carriage return behind
  // it.
  testing::write_text(entry, "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\r\n");
  EXPECT_EQ(*autostart_registered(entry), false);
}

}  // namespace
}  // namespace ambrelle::web
