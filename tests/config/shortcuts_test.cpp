/*
 * Checks keyboard shortcuts from the single chord up to the settings file. Chords are parsed from
 * text and written back in one canonical spelling, and the key table is checked for the codes of
 * both platforms. The last two tests put chords into the settings: settings_from_text() refuses
 * the whole text for one bad entry, while SettingsStore::load() drops that entry and keeps the
 * rest. normalize() then settles two actions that claim the same chord.
 */
#include "config/shortcuts.hpp"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "config/settings_json.hpp"
#include "config/settings_store.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

// One spelling with its expected outcome. The reason is compared in full and is used by refused
// spellings alone, hence its empty default.
struct ChordCase {
  const char* text;
  const char* canonical;  // nullptr: refused
  const char* reason = "";
};

TEST(KeyChordTest, ReadsAnySpellingAndWritesTheCanonicalOne) {
  // The canonical order is Ctrl, Alt, Shift, Win, then the key, so "Super+Shift+F12" becomes
  // "Shift+Win+F12". Errors quote the part as the user spelled it, such as `Control`. Text is
  // split at each plus sign: "Ctrl++A" has an empty middle part, refused as a modifier. "Ctrl+Up+"
  // ends in an empty key, but the error names `Up`, because the modifiers are checked before the
  // key.
  const ChordCase cases[] = {
      {"Ctrl+Alt+Up", "Ctrl+Alt+Up"},
      {"alt+ctrl+up", "Ctrl+Alt+Up"},
      {" Control + Shift + a ", "Ctrl+Shift+A"},
      {"Super+Shift+F12", "Shift+Win+F12"},
      {"windows+pagedown", "Win+PageDown"},
      {"Ctrl+Alt+Shift+Win+Num7", "Ctrl+Alt+Shift+Win+Num7"},
      {"ctrl+minus", "Ctrl+Minus"},
      {"F7", "F7"},  // function keys may stand alone
      {"Shift+F24", "Shift+F24"},
      {"Pause", "Pause"},
      {"", nullptr, "`` is not a key name this program knows"},
      {"A", nullptr, "a shortcut needs Ctrl, Alt or Win with that key"},
      {"Shift+A", nullptr, "a shortcut needs Ctrl, Alt or Win with that key"},
      {"Ctrl+Alt", nullptr, "a key must follow the modifiers"},
      {"Ctrl+Ctrl+A", nullptr, "`Ctrl` is given twice"},
      {"Ctrl+Control+A", nullptr, "`Control` is given twice"},
      {"Ctrl++A", nullptr, "`` is not a modifier (Ctrl, Alt, Shift or Win)"},
      {"Ctrl+A+B", nullptr, "`A` is not a modifier (Ctrl, Alt, Shift or Win)"},
      {"Ctrl+F25", nullptr, "`F25` is not a key name this program knows"},
      {"Ctrl+Ä", nullptr, "`Ä` is not a key name this program knows"},
      {"Ctrl+Up+", nullptr, "`Up` is not a modifier (Ctrl, Alt, Shift or Win)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto chord = parse_key_chord(c.text);
    if (c.canonical == nullptr) {
      ASSERT_FALSE(chord.ok());
      EXPECT_EQ(chord.error(), c.reason);
    } else {
      ASSERT_TRUE(chord.ok()) << chord.error();
      EXPECT_EQ(key_chord_text(*chord), c.canonical);
      // The canonical text must read back as the same chord, or a shortcut would change when the
      // settings are saved and loaded.
      EXPECT_EQ(parse_key_chord(key_chord_text(*chord)).value(), *chord);
    }
  }
  EXPECT_FALSE(parse_key_chord(std::string(65, 'A')).ok());
}

// The table is what both platforms bind by: a slip in one row binds the
// wrong key on one of them only.
TEST(KeyChordTest, TableGivesEachKeyItsPlatformCodes) {
  struct Row {
    const char* name;
    std::uint16_t windows;
    std::uint32_t x11;
  };
  const Row rows[] = {{"A", 0x41, 0x61},     {"Z", 0x5a, 0x7a},          {"0", 0x30, 0x30},
                      {"F1", 0x70, 0xffbe},  {"F12", 0x7b, 0xffc9},      {"F24", 0x87, 0xffd5},
                      {"Up", 0x26, 0xff52},  {"PageDown", 0x22, 0xff56}, {"Num9", 0x69, 0xffb9},
                      {"Minus", 0xbd, 0x2d}, {"Delete", 0x2e, 0xffff}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The modifier is needed for rows such as A and 0, since a key of that kind is refused on its
    // own.
    auto chord = parse_key_chord(std::string("Ctrl+") + row.name);
    ASSERT_TRUE(chord.ok());
    EXPECT_EQ(key_code(*chord).windows, row.windows);
    EXPECT_EQ(key_code(*chord).x11, row.x11);
  }
  // The rows above are samples; this loop goes over the whole table. insert().second is false for
  // a code already seen, so two keys sharing a code on either platform fail with the second key's
  // name.
  std::set<std::uint16_t> windows;
  std::set<std::uint32_t> x11;
  for (const auto& key : key_codes()) {
    EXPECT_TRUE(windows.insert(key.windows).second) << key.name;
    EXPECT_TRUE(x11.insert(key.x11).second) << key.name;
  }
}

TEST(ShortcutSettingsTest, ReadWriteAndNormalize) {
  // Four entries, four outcomes: brighter reads, darker is null and so has no chord, cooler claims
  // the same chord as brighter in another spelling, and launchRocket is an unknown action that is
  // ignored without an error.
  auto read = settings_from_text(R"({"shortcuts": {"brighter": "ctrl+alt+up", "darker": null,
                                     "cooler": "Ctrl+Alt+Up", "launchRocket": "Ctrl+R"}})");
  ASSERT_TRUE(read.ok()) << read.error();
  Settings s = *read;
  normalize(s);
  ASSERT_EQ(s.shortcuts.size(), 1u) << "one chord, one action: the first keeps it";
  EXPECT_EQ(key_chord_text(s.shortcuts.at(ShortcutAction::Brighter)), "Ctrl+Alt+Up");

  const auto text = settings_to_text(s);
  EXPECT_NE(text.find(R"("brighter": "Ctrl+Alt+Up",)"), std::string::npos) << text;
  // An action without a chord is still written, as null, so the file shows which actions exist.
  EXPECT_NE(text.find(R"("toggleFollowSun": null)"), std::string::npos) << text;
  EXPECT_EQ(settings_from_text(text).value(), s);

  // The parser alone is strict: an unknown key, a number and a list in place of the object each
  // fail the whole text.
  EXPECT_FALSE(settings_from_text(R"({"shortcuts": {"darker": "Ctrl+Nope"}})").ok());
  EXPECT_FALSE(settings_from_text(R"({"shortcuts": {"darker": 7}})").ok());
  EXPECT_FALSE(settings_from_text(R"({"shortcuts": ["Ctrl+A"]})").ok());
}

// An ill-formed entry costs that shortcut only, never the others or the rest
// of the file.
TEST(ShortcutSettingsTest, LoadDropsOnlyTheEntryThatDoesNotRead) {
  testing::TempDir dir;
  testing::LogCapture log;
  const auto file = dir / "settings.json";
  {
    // The inner scope closes the stream, which flushes the text to disk before load() reads it.
    std::ofstream out(file);
    out << R"({"followSun": false, "shortcuts": {"warmer": "Ctrl+Shift+Hyper", "cooler": "Win+F3",
              "darker": ["Ctrl+D"]}})";
  }
  auto store = SettingsStore::load(file);
  // warmer has an unknown key and darker is a list instead of a string; both are dropped by their
  // own path. Win+F3 is a valid chord and stays.
  EXPECT_TRUE(log.contains("dropped the setting shortcuts.warmer, which this build cannot read"));
  EXPECT_TRUE(log.contains("dropped the setting shortcuts.darker, which this build cannot read"));
  EXPECT_FALSE(store.settings().follow_sun);
  ASSERT_EQ(store.settings().shortcuts.size(), 1u);
  EXPECT_EQ(key_chord_text(store.settings().shortcuts.at(ShortcutAction::Cooler)), "Win+F3");
}

}  // namespace
}  // namespace ambrelle
