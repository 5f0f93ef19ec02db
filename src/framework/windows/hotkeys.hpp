#pragma once
// Global shortcuts on Windows: RegisterHotKey on the framework's message
// window, whose thread (the main thread) then hears WM_HOTKEY with the id.
//
// Threading: main thread only, like the window the hotkeys belong to.

#include <windows.h>

#include <vector>

#include "config/shortcuts.hpp"

namespace ambrelle::win {

class Hotkeys {
 public:
  explicit Hotkeys(HWND window) : window_(window) {}
  ~Hotkeys() { release(); }
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // Releases the hotkeys registered before, then registers `chords`; what
  // became of each, in order. A chord that another program (or thread)
  // registered first is HeldElsewhere.
  std::vector<ShortcutState> bind(const std::vector<KeyChord>& chords);
  // The chord of a WM_HOTKEY's id; nothing for an id that is not ours.
  const KeyChord* pressed(WPARAM id) const;
  void release();

 private:
  HWND window_;
  std::vector<KeyChord> chords_;  // id - 1 indexes it
  std::vector<bool> registered_;  // the same ids: registered by us
};

}  // namespace ambrelle::win
