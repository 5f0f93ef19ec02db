/*
 * Turns key chord text into a KeyChord and back, and maps shortcut actions to their names. Both
 * directions rest on one key table, built on first use: a chord stores a key as its index there,
 * so parsing searches the table by name and printing looks the index up. Modifiers are bits
 * matched against a second small table, whose order fixes the order in the printed text. "up" with
 * "alt" and "ctrl" before it, in any case or order, therefore prints as "Ctrl+Alt+Up".
 */
#include "config/shortcuts.hpp"

#include <array>
#include <vector>

namespace ambrelle {
namespace {

using namespace key_modifier;

// Indexed by the enum's numeric value, so the order must follow ShortcutAction. The assertion
// below compares only the counts and would not notice two swapped names.
constexpr std::string_view kActionNames[] = {"brighter", "darker",         "warmer",
                                             "cooler",   "pauseColorHour", "toggleFollowSun"};
static_assert(std::size(kActionNames) == std::size(kShortcutActions));

// The canonical names in their fixed order, each with the other names it is
// read under.
struct ModifierName {
  std::uint8_t bit;
  std::string_view name;
  // An empty alias means there is none; same_name never matches an empty string.
  std::array<std::string_view, 2> aliases;
};
constexpr ModifierName kModifiers[] = {
    {kCtrl, "Ctrl", {"Control", "Ctl"}},
    {kAlt, "Alt", {"Option", "Opt"}},
    {kShift, "Shift", {"", ""}},
    {kWin, "Win", {"Super", "Windows"}},
};

// Letters, digits and the keys whose place does not move between layouts
// keep their US names; punctuation is named by the key (its US character).
// Windows virtual-key codes (VK_*) and X11 keysyms (XK_*).
std::vector<KeyEntry> make_table() {
  std::vector<KeyEntry> keys;
  // Static because the entries hold string_views into these characters, which must outlive this
  // call. The same goes for the name arrays below.
  static const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static const std::string digits = "0123456789";
  for (std::size_t i = 0; i < letters.size(); ++i) {
    keys.push_back({std::string_view(letters).substr(i, 1), static_cast<std::uint16_t>('A' + i),
                    static_cast<std::uint32_t>('a' + i)});
  }
  for (std::size_t i = 0; i < digits.size(); ++i) {
    keys.push_back({std::string_view(digits).substr(i, 1), static_cast<std::uint16_t>('0' + i),
                    static_cast<std::uint32_t>('0' + i)});
  }
  static const std::array<std::string, 24> function_names = [] {
    std::array<std::string, 24> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = "F" + std::to_string(i + 1);
    return names;
  }();
  for (std::size_t i = 0; i < function_names.size(); ++i) {
    // F1 is 0x70 and 0xffbe, and F24, at i = 23, is 0x87 and 0xffd5. The final true lets these
    // keys stand without a modifier.
    keys.push_back({function_names[i], static_cast<std::uint16_t>(0x70 + i),
                    static_cast<std::uint32_t>(0xffbe + i), true});
  }
  static const std::array<std::string, 10> keypad_digits = [] {
    std::array<std::string, 10> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = "Num" + std::to_string(i);
    return names;
  }();
  for (std::size_t i = 0; i < keypad_digits.size(); ++i) {
    keys.push_back({keypad_digits[i], static_cast<std::uint16_t>(0x60 + i),
                    static_cast<std::uint32_t>(0xffb0 + i)});
  }
  const KeyEntry named[] = {
      {"Up", 0x26, 0xff52},          {"Down", 0x28, 0xff54},         {"Left", 0x25, 0xff51},
      {"Right", 0x27, 0xff53},       {"Home", 0x24, 0xff50},         {"End", 0x23, 0xff57},
      {"PageUp", 0x21, 0xff55},      {"PageDown", 0x22, 0xff56},     {"Insert", 0x2d, 0xff63},
      {"Delete", 0x2e, 0xffff},      {"Space", 0x20, 0x0020},        {"Enter", 0x0d, 0xff0d},
      {"Tab", 0x09, 0xff09},         {"Pause", 0x13, 0xff13, true},  {"Minus", 0xbd, 0x002d},
      {"Equal", 0xbb, 0x003d},       {"Comma", 0xbc, 0x002c},        {"Period", 0xbe, 0x002e},
      {"Slash", 0xbf, 0x002f},       {"Semicolon", 0xba, 0x003b},    {"Quote", 0xde, 0x0027},
      {"BracketLeft", 0xdb, 0x005b}, {"BracketRight", 0xdd, 0x005d}, {"Backslash", 0xdc, 0x005c},
      {"Backquote", 0xc0, 0x0060},   {"NumAdd", 0x6b, 0xffab},       {"NumSubtract", 0x6d, 0xffad},
      {"NumMultiply", 0x6a, 0xffaa}, {"NumDivide", 0x6f, 0xffaf},    {"NumDecimal", 0x6e, 0xffae},
  };
  keys.insert(keys.end(), std::begin(named), std::end(named));
  return keys;
}

// Built once and not changed afterwards, so the indexes in chords and the views handed out by
// key_codes() stay valid.
const std::vector<KeyEntry>& table() {
  static const std::vector<KeyEntry> keys = make_table();
  return keys;
}

bool same_name(std::string_view a, std::string_view b) {
  // Refusing empty text keeps "+A" from matching Shift through its empty aliases. Only ASCII
  // letters are folded.
  if (a.size() != b.size() || a.empty()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view part) {
  while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
  while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
  return part;
}

std::optional<std::uint8_t> modifier_named(std::string_view part) {
  for (const auto& m : kModifiers) {
    if (same_name(part, m.name) || same_name(part, m.aliases[0]) || same_name(part, m.aliases[1]))
      return m.bit;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> key_named(std::string_view part) {
  const auto& keys = table();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The position found is what KeyChord::key stores.
    if (same_name(part, keys[i].name)) return static_cast<std::uint16_t>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view shortcut_action_name(ShortcutAction action) {
  return kActionNames[static_cast<std::size_t>(action)];
}

std::optional<ShortcutAction> shortcut_action_named(std::string_view name) {
  for (ShortcutAction action : kShortcutActions) {
    // Compared exactly, case included, unlike key and modifier names.
    if (shortcut_action_name(action) == name) return action;
  }
  return std::nullopt;
}

std::span<const KeyEntry> key_codes() {
  return table();
}

const KeyEntry& key_code(const KeyChord& chord) {
  // at() throws std::out_of_range for an index beyond the table. A default chord has index 0,
  // which is the key A.
  return table().at(chord.key);
}

Result<KeyChord> parse_key_chord(std::string_view text) {
  if (text.size() > 64) return fail("the key text is too long");
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto plus = text.find('+', start);
    // Without a further plus the count is npos, which takes the rest of the text. Empty parts are
    // kept, so "Ctrl++A" fails on its empty middle part.
    parts.push_back(
        trimmed(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  KeyChord chord;
  // Every part but the last must be a modifier.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto bit = modifier_named(parts[i]);
    if (!bit)
      return fail("`" + std::string(parts[i]) + "` is not a modifier (Ctrl, Alt, Shift or Win)");
    // Aliases share a bit, so "Ctrl+Control+A" counts as a repeat.
    if (chord.modifiers & *bit) return fail("`" + std::string(parts[i]) + "` is given twice");
    chord.modifiers |= *bit;
  }
  const std::string_view last = parts.back();
  // Tested before the key lookup so that "Ctrl+Alt" gets this message instead of the one for an
  // unknown key.
  if (modifier_named(last)) return fail("a key must follow the modifiers");
  const auto key = key_named(last);
  if (!key) return fail("`" + std::string(last) + "` is not a key name this program knows");
  chord.key = *key;
  // Shift is masked out first: Shift+A gives 4 & ~4 = 0 and is refused, while Ctrl+Shift+A leaves
  // 1 and passes. Shift+F5 passes through the alone flag.
  if (!key_code(chord).alone && (chord.modifiers & ~kShift) == 0) {
    return fail("a shortcut needs Ctrl, Alt or Win with that key");
  }
  return chord;
}

std::string key_chord_text(const KeyChord& chord) {
  std::string text;
  // Walking the table, not the input order, gives equal chords the same text.
  for (const auto& m : kModifiers) {
    if (chord.modifiers & m.bit) {
      text += m.name;
      text += '+';
    }
  }
  text += key_code(chord).name;
  return text;
}

}  // namespace ambrelle
