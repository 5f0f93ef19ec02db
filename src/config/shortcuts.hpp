#pragma once
// Global keyboard shortcuts: the actions a shortcut can run, the key chords
// that trigger them, and the one table of key names with both platforms'
// key codes. Key chords have one canonical, platform-neutral text:
// modifiers in the fixed order Ctrl, Alt, Shift, Win, then one key name,
// joined by "+" ("Ctrl+Alt+Up"). That text is what the settings file, the
// document and the snapshot carry.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ambrelle {

enum class ShortcutAction : std::uint8_t {
  Brighter,         // every display's brightness one levelStep up
  Darker,           // ... and down
  Warmer,           // every colour display one kShortcutMiredStep warmer
  Cooler,           // ... and cooler
  PauseColorHour,   // the colour schedule paused for an hour
  ToggleFollowSun,  // followSun on or off
};

// Every action, in the order the settings file lists them (and the order in
// which a key chord given to two actions stays with the first).
inline constexpr ShortcutAction kShortcutActions[] = {
    ShortcutAction::Brighter, ShortcutAction::Darker,         ShortcutAction::Warmer,
    ShortcutAction::Cooler,   ShortcutAction::PauseColorHour, ShortcutAction::ToggleFollowSun};

// "brighter", "darker", "warmer", "cooler", "pauseColorHour", "toggleFollowSun".
std::string_view shortcut_action_name(ShortcutAction action);
std::optional<ShortcutAction> shortcut_action_named(std::string_view name);

// How far one press of warmer or cooler moves the colour: a fixed step in
// mired (10^6 / kelvin), so that a press looks about as large at any colour.
inline constexpr int kShortcutMiredStep = 20;

// What became of a bound shortcut on this desktop.
enum class ShortcutState : std::uint8_t {
  Bound,          // pressing it anywhere runs its action
  HeldElsewhere,  // another program holds that key chord
  Unsupported,    // this desktop offers no global shortcuts (or not that key)
};

namespace key_modifier {
inline constexpr std::uint8_t kCtrl = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kShift = 4;
inline constexpr std::uint8_t kWin = 8;  // Super on Linux
}  // namespace key_modifier

// One key of the table: its canonical name, its Windows virtual-key code and
// its X11 keysym.
struct KeyEntry {
  std::string_view name;
  std::uint16_t windows = 0;
  std::uint32_t x11 = 0;
  // A function key may stand alone; any other needs a modifier besides
  // Shift, so that a shortcut never takes a key the user types with.
  bool alone = false;
};

std::span<const KeyEntry> key_codes();

struct KeyChord {
  std::uint8_t modifiers = 0;  // key_modifier bits
  std::uint16_t key = 0;       // index into key_codes()
  auto operator<=>(const KeyChord&) const = default;
};

// Reads a key text in any case, with any of the modifiers' other names
// ("Control", "Super", "Windows") and spaces around the parts; fails with
// the reason when it is not one key with well-formed modifiers.
Result<KeyChord> parse_key_chord(std::string_view text);
// The canonical text.
std::string key_chord_text(const KeyChord& chord);
const KeyEntry& key_code(const KeyChord& chord);

}  // namespace ambrelle
