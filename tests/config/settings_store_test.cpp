/*
 * Runs the settings store on real files in a temporary folder and judges it by three things: the
 * settings in memory, the files left on disk and the lines logged. A typical test puts text at
 * file(), calls load(), changes something through update(), then reads the file back with
 * settings_from_text(), so that a save is checked by what the next start would read. Damage has
 * three outcomes here: a file with some unreadable members is copied aside and rewritten during
 * load, text that is not JSON is moved aside during load, and a file that cannot be read as text
 * stays until the first save.
 */
#include "config/settings_store.hpp"

#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "config/settings_json.hpp"
#include "support/file_io.hpp"
#include "support/text.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

using testing::read_text;
using testing::write_text;

class SettingsStoreTest : public ::testing::Test {
 protected:
  // The folder app.ambrelle does not exist when a test starts. It appears through put() or through
  // the store's first save, which lets a test check that loading alone creates nothing.
  std::filesystem::path file() const { return dir_ / "app.ambrelle" / "settings.json"; }
  std::filesystem::path beside(std::string_view name) const { return dir_ / "app.ambrelle" / name; }
  void put(std::string_view text) {
    std::filesystem::create_directories(file().parent_path());
    write_text(file(), text);
  }
  SettingsStore load() { return SettingsStore::load(file()); }

  testing::TempDir dir_;
  // As a member it captures from before the test body, so the lines written by load() are in it.
  // Tests that load twice clear it in between.
  testing::LogCapture log_;
};

TEST_F(SettingsStoreTest, MissingFileStartsFromDefaultsAndWritesAtTheFirstChange) {
  auto store = load();
  EXPECT_EQ(store.settings(), Settings{});
  EXPECT_TRUE(log_.contains("[ambrelle_lib][INFO] settings live at " + path_text(file())));
  EXPECT_TRUE(log_.contains("[ambrelle_lib::config][INFO] no config at " + path_text(file()) +
                            ", starting from defaults"));
  // Not even the folder may be made by a start without a change.
  EXPECT_FALSE(std::filesystem::exists(file().parent_path()));

  ASSERT_TRUE(store.update([](Settings& s) { s.follow_sun = false; }).ok());
  // Read back through the parser, so the test does not depend on the layout of the text.
  auto written = settings_from_text(read_text(file()));
  ASSERT_TRUE(written.ok());
  EXPECT_FALSE(written->follow_sun);
  EXPECT_FALSE(std::filesystem::exists(beside("settings.json.tmp")));
}

TEST_F(SettingsStoreTest, UnchangedTextIsNotWrittenAgain) {
  Settings s;
  s.theme = Theme::Dark;
  // The text must be in the store's own format. In any other layout even an update that changes
  // nothing would write, as the legacy test at the end shows, and the check below would fail.
  put(settings_to_text(s));
  auto store = load();
  EXPECT_EQ(store.settings().theme, Theme::Dark);

  // If the store wrote, the file would come back.
  std::filesystem::remove(file());
  // Sets the value the settings already have: the text comes out the same, the write is skipped
  // and the result is still ok.
  ASSERT_TRUE(store.update([](Settings& x) { x.theme = Theme::Dark; }).ok());
  EXPECT_FALSE(std::filesystem::exists(file()));

  ASSERT_TRUE(store.update([](Settings& x) { x.theme = Theme::Light; }).ok());
  EXPECT_TRUE(std::filesystem::exists(file()));
  // With the file gone, save() still writes nothing. The comparison is with the text the store
  // last read or wrote, not with what is on disk now.
  std::filesystem::remove(file());
  ASSERT_TRUE(store.save().ok());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsStoreTest, RescuedFileIsCopiedAsideAndRewritten) {
  // "de" is the member that does not read: the rewritten file has "system" in its place, while
  // followSun keeps its false.
  const std::string original = R"({"language": "de", "followSun": false})";
  put(original);
  auto store = load();
  EXPECT_FALSE(store.settings().follow_sun);
  // The copy holds the user's bytes exactly, and file() already holds new text although no
  // update() was called: a rescue saves during load.
  EXPECT_EQ(read_text(beside("settings.json.corrupt")), original);
  auto rewritten = read_text(file());
  EXPECT_NE(rewritten.find("\"language\": \"system\""), std::string::npos);
  EXPECT_NE(rewritten.find("\"followSun\": false"), std::string::npos);
  // Counted, not just looked for, so that reporting the same damage twice would fail.
  EXPECT_EQ(log_.matching("[ambrelle_lib::config][ERROR] " + path_text(file()) + " is not valid config: ").size(), 1u);
  EXPECT_TRUE(log_.contains("[ambrelle_lib::config][WARN] dropped the setting language, which this build cannot read"));
  EXPECT_TRUE(log_.contains("[ambrelle_lib::config][WARN] kept a copy of the unreadable config at " +
                            path_text(beside("settings.json.corrupt"))));

  // The rewritten file reads cleanly: the next start rescues nothing.
  log_.clear();
  auto again = load();
  EXPECT_EQ(again.settings(), store.settings());
  EXPECT_FALSE(log_.contains("not valid config"));
  // The first aside name is taken by now, so a second rescue would have used this one.
  EXPECT_FALSE(std::filesystem::exists(beside("settings.json.corrupt.2")));
}

TEST_F(SettingsStoreTest, DamagedDisplayKeepsItsReadableMembers) {
  // managed is a number where a boolean belongs. It alone is dropped and reads as true afterwards,
  // and customName beside it survives. The log names the member by its full path,
  // displays.X.managed.
  put(R"({"displays": {"X": {"managed": 3, "customName": "Left"}}})");
  auto store = load();
  EXPECT_TRUE(log_.contains("dropped the setting displays.X.managed, which this build cannot read"));
  EXPECT_TRUE(store.settings().displays.at("X").managed);
  EXPECT_EQ(store.settings().displays.at("X").custom_name, "Left");
}

TEST_F(SettingsStoreTest, OneUnreadableAmbientPointDropsThePointsAlone) {
  // The first point is well formed, yet it goes with the second: the list is kept or dropped as a
  // whole. The neighbours enabled and band.lower (-12) stay.
  put(R"({"ambientLight": {"enabled": true, "band": {"lower": -12},
          "points": [{"lux": 50, "offset": 3}, {"lux": "dim", "offset": 1}]}})");
  auto store = load();
  EXPECT_TRUE(log_.contains("dropped the setting ambientLight.points, which this build cannot read"));
  EXPECT_TRUE(store.settings().ambient_light.enabled);
  EXPECT_EQ(store.settings().ambient_light.lower_points, -12);
  EXPECT_TRUE(store.settings().ambient_light.points.empty());
}

TEST_F(SettingsStoreTest, UnreadableFileIsMovedAsideToTheFirstFreeName) {
  put("{ not json");
  // Takes the first aside name, so the move must go to settings.json.corrupt.2 and leave this
  // older file alone.
  write_text(beside("settings.json.corrupt"), "older");
  auto store = load();
  EXPECT_EQ(store.settings(), Settings{});
  EXPECT_FALSE(std::filesystem::exists(file()));  // nothing written until the first change
  EXPECT_EQ(read_text(beside("settings.json.corrupt.2")), "{ not json");
  EXPECT_EQ(read_text(beside("settings.json.corrupt")), "older");
  EXPECT_TRUE(log_.contains("[ambrelle_lib::config][WARN] moved unreadable config to " +
                            path_text(beside("settings.json.corrupt.2"))));
}

TEST_F(SettingsStoreTest, AsideNameWrapsToTheFirstWhenAllAreTaken) {
  put("x");
  write_text(beside("settings.json.corrupt"), "");
  // There is no .corrupt.1: the names are .corrupt, then .corrupt.2 to .corrupt.999, which makes
  // 999 in all. Filling up to 998 leaves one free.
  for (int n = 2; n <= 998; ++n) write_text(beside("settings.json.corrupt." + std::to_string(n)), "");
  EXPECT_EQ(aside_path(file()), beside("settings.json.corrupt.999"));
  write_text(beside("settings.json.corrupt.999"), "");
  // With all names taken the first is used again, so what it held is replaced. The load below
  // shows it: "x" is not JSON and lands over the empty file.
  EXPECT_EQ(aside_path(file()), beside("settings.json.corrupt"));
  load();
  EXPECT_EQ(read_text(beside("settings.json.corrupt")), "x");
}

// Unreadable bytes stay where they are until a save would replace them; the
// save moves them aside first, so the user's file is never lost.
TEST_F(SettingsStoreTest, TextThatIsNotUtf8IsLeftUntouchedThenKeptAsideByTheFirstSave) {
  // The byte 0xFF cannot occur in UTF-8. The escaped quote after it also ends the hex escape,
  // which would otherwise take in any hex digits that followed.
  const std::string bytes = "{\"theme\": \"dark\xFF\"}";
  put(bytes);
  write_text(beside("settings.json.corrupt"), "older");
  auto store = load();
  EXPECT_EQ(store.settings(), Settings{});
  EXPECT_EQ(log_.matching("[ambrelle_lib::config][ERROR] cannot read " + path_text(file()) + ": ").size(), 1u);
  EXPECT_EQ(read_text(file()), bytes);
  // As the first name is taken, a move during load would have made this file.
  EXPECT_FALSE(std::filesystem::exists(beside("settings.json.corrupt.2")));

  // The order inside the save matters: the old bytes are moved first and the new text is written
  // after, so both exist when update() returns.
  ASSERT_TRUE(store.update([](Settings& s) { s.theme = Theme::Light; }).ok());
  EXPECT_EQ(read_text(beside("settings.json.corrupt.2")), bytes);
  EXPECT_EQ(read_text(beside("settings.json.corrupt")), "older");
  EXPECT_TRUE(log_.contains("[ambrelle_lib::config][WARN] moved unreadable config to " +
                            path_text(beside("settings.json.corrupt.2"))));
  auto written = settings_from_text(read_text(file()));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->theme, Theme::Light);

  // Kept aside once: later saves replace the file the store wrote itself.
  ASSERT_TRUE(store.update([](Settings& s) { s.theme = Theme::Dark; }).ok());
  // The next free name, which a second move would have used.
  EXPECT_FALSE(std::filesystem::exists(beside("settings.json.corrupt.3")));
}

TEST_F(SettingsStoreTest, FolderInPlaceOfTheFileCannotBeRead) {
  // Makes settings.json itself a folder, not just its parent.
  std::filesystem::create_directories(file());
  auto store = load();
  EXPECT_EQ(store.settings(), Settings{});
  EXPECT_TRUE(log_.contains("[ambrelle_lib::config][ERROR] cannot read "));
  // Saving fails and says why; the change is kept in memory.
  auto saved = store.update([](Settings& s) { s.start_at_login = true; });
  // The failed result concerns the save alone: the function passed to update() had already changed
  // the settings in memory.
  EXPECT_FALSE(saved.ok());
  EXPECT_TRUE(store.settings().start_at_login);
}

#ifndef _WIN32
// A settings path that leads to something endless or blocking is not read
// (it would never end or would wait for a writer): it is unreadable, and
// the first save keeps it aside like any other unreadable file.
TEST_F(SettingsStoreTest, DevicesPipesAndHugeFilesAreUnreadableAndKeptAside) {
  // make() builds the obstacle at the given path, and reason is how the logged text must go on
  // after the path.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a link to an endless device",
       [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); }, "not a regular file"},
      {"a FIFO", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"a file beyond the read limit",
       [](const auto& file) {
         write_text(file, "{");
         // One byte past the limit. The size is set without writing that many bytes, so the case
         // stays quick.
         std::filesystem::resize_file(file, files::kMaxReadBytes + 1);
       },
       "the file is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the last case left, including its aside file, so that settings.json.corrupt is
    // the first free name again. A link is removed itself, not its target.
    std::filesystem::remove_all(file().parent_path());
    std::filesystem::create_directories(file().parent_path());
    c.make(file());
    log_.clear();
    auto store = load();
    EXPECT_EQ(store.settings(), Settings{});
    EXPECT_EQ(log_.matching("[ambrelle_lib::config][ERROR] cannot read " + path_text(file()) + ": " + c.reason).size(), 1u);

    ASSERT_TRUE(store.update([](Settings& s) { s.theme = Theme::Light; }).ok());
    // symlink_status does not follow links. Plain status would look through a link left in place
    // and judge its target instead.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file())));
    // Checked by existence alone: reading the kept file could block on the FIFO or never end on
    // the device.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(beside("settings.json.corrupt"))));
    auto written = settings_from_text(read_text(file()));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written->theme, Theme::Light);
  }
}
#endif

TEST_F(SettingsStoreTest, SilencedAppsAreEmptiedAtStartAndTintIsReported) {
  put(R"({"silencedColorApps": ["b", "a", "a"], "colorApplied": true})");
  auto store = load();
  EXPECT_TRUE(store.settings().silenced_color_apps.empty());
  EXPECT_TRUE(store.settings().color_applied);  // kept until the engine records the colour again
  // No update() came before this, so the emptied list was saved by load itself.
  auto written = settings_from_text(read_text(file()));
  ASSERT_TRUE(written.ok());
  EXPECT_TRUE(written->silenced_color_apps.empty());
  EXPECT_TRUE(log_.contains("[ambrelle_lib][WARN] the last run left a colour tint on the screen; it will not be kept"));
}

TEST_F(SettingsStoreTest, LegacyFileLoadsMigratedAndIsRewrittenAtTheNextChange) {
  // An older layout with curve at the top level: its day value of 70 turns up as
  // configuration.brightness.day.
  const std::string legacy = R"({"curve": {"day": 70, "night": 20}})";
  put(legacy);
  auto store = load();
  EXPECT_EQ(store.settings().configuration.brightness.day, 70);
  EXPECT_EQ(read_text(file()), legacy);  // a start that changes nothing writes nothing
  // The function changes nothing, but the text the store would write differs from the legacy text,
  // so this counts as a change and the file is written in the new layout.
  ASSERT_TRUE(store.update([](Settings&) {}).ok());
  EXPECT_EQ(read_text(file()).find("curve"), std::string::npos);
}

}  // namespace
}  // namespace ambrelle
