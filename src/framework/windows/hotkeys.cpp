#include "framework/windows/hotkeys.hpp"

#include "support/log.hpp"

namespace ambrelle::win {
namespace {

inline constexpr log::Target kLog{"ambrelle_framework::windows"};

UINT modifiers_of(const KeyChord& chord) {
  // A key held down reports once, not once per auto-repeat.
  UINT flags = MOD_NOREPEAT;
  if (chord.modifiers & key_modifier::kCtrl) flags |= MOD_CONTROL;
  if (chord.modifiers & key_modifier::kAlt) flags |= MOD_ALT;
  if (chord.modifiers & key_modifier::kShift) flags |= MOD_SHIFT;
  if (chord.modifiers & key_modifier::kWin) flags |= MOD_WIN;
  return flags;
}

}  // namespace

std::vector<ShortcutState> Hotkeys::bind(const std::vector<KeyChord>& chords) {
  release();
  chords_ = chords;
  registered_.assign(chords.size(), false);
  std::vector<ShortcutState> states;
  for (std::size_t i = 0; i < chords.size(); ++i) {
    const int id = static_cast<int>(i) + 1;
    if (RegisterHotKey(window_, id, modifiers_of(chords[i]), key_code(chords[i]).windows)) {
      registered_[i] = true;
      states.push_back(ShortcutState::Bound);
      continue;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
      states.push_back(ShortcutState::HeldElsewhere);
    } else {
      kLog.warn("cannot register the shortcut {}: error {}", key_chord_text(chords[i]), error);
      states.push_back(ShortcutState::Unsupported);
    }
  }
  return states;
}

const KeyChord* Hotkeys::pressed(WPARAM id) const {
  if (id == 0 || id > chords_.size() || !registered_[id - 1]) return nullptr;
  return &chords_[id - 1];
}

void Hotkeys::release() {
  for (std::size_t i = 0; i < registered_.size(); ++i) {
    if (registered_[i]) UnregisterHotKey(window_, static_cast<int>(i) + 1);
  }
  chords_.clear();
  registered_.clear();
}

}  // namespace ambrelle::win
