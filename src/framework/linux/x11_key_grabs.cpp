// Threading model: see x11_key_grabs.hpp.

#include "framework/linux/x11_key_grabs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "support/log.hpp"
// Last: Xlib's macros.
#include "x11/x11_runtime.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_framework::desktop"};

// What a grab leaves out: with Caps Lock or Num Lock on (Num Lock being the
// usual Mod2) the chord is the same chord, so each is grabbed with and
// without them.
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Drops lock and button bits from an event's state. Ctrl+Shift with Num Lock on is 4 + 1 + 16 =
// 21; masked with 77 it is 5, the value the grab was stored under.
constexpr unsigned kChordMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_modifiers(const KeyChord& chord) {
  unsigned mask = 0;
  if (chord.modifiers & key_modifier::kCtrl) mask |= ControlMask;
  if (chord.modifiers & key_modifier::kAlt) mask |= Mod1Mask;
  if (chord.modifiers & key_modifier::kShift) mask |= ShiftMask;
  if (chord.modifiers & key_modifier::kWin) mask |= Mod4Mask;
  return mask;
}

// Key of the chord map. The defaulted comparison gives std::map its order, by keycode and then
// modifiers.
struct Grab {
  ::KeyCode keycode;
  unsigned modifiers;
  auto operator<=>(const Grab&) const = default;
};

// The grabs of one connection.
class Grabs {
 public:
  Grabs(const x11::Api& api, x11::Connection& connection) : api_(api), connection_(connection) {
    // A key held down then reports one press, not one per auto-repeat.
    api_.XkbSetDetectableAutoRepeat(display(), True, nullptr);
  }

  std::vector<ShortcutState> bind(const std::vector<KeyChord>& chords) {
    // Old grabs go first, so a chord in both lists is grabbed anew. The states come back in the
    // order of `chords`.
    release();
    std::vector<ShortcutState> states;
    for (const KeyChord& chord : chords) states.push_back(grab(chord));
    return states;
  }

  // A key event from the connection.
  void heard(const XEvent& event, const X11KeyGrabs::Pressed& pressed) {
    if (event.type == KeyRelease) {
      // Tracked by keycode alone, so letting go of the modifiers before the key does not matter.
      down_.erase(static_cast<::KeyCode>(event.xkey.keycode));
      return;
    }
    if (event.type != KeyPress) return;
    const auto keycode = static_cast<::KeyCode>(event.xkey.keycode);
    if (!down_.insert(keycode).second) return;  // held down
    auto found = chords_.find(Grab{keycode, event.xkey.state & kChordMask});
    if (found != chords_.end()) pressed(found->second);
  }

 private:
  Display* display() const { return connection_.display(); }

  ShortcutState grab(const KeyChord& chord) {
    const auto keycode = api_.XKeysymToKeycode(display(), key_code(chord).x11);
    if (keycode == 0) return ShortcutState::Unsupported;  // no such key on this keyboard
    const Grab wanted{keycode, x_modifiers(chord)};
    // Two chords that come to the same keycode and modifiers share one grab; the first is the one
    // reported when pressed.
    if (chords_.contains(wanted)) return ShortcutState::Bound;
    const Window root = connection_.root();
    x11::ErrorTrap trap;
    for (unsigned ignored : kIgnored) {
      api_.XGrabKey(display(), keycode, wanted.modifiers | ignored, root, False, GrabModeAsync,
                    GrabModeAsync);
    }
    // XGrabKey only queues a request, and its errors arrive later. The round trip brings them in
    // before the trap is read.
    api_.XSync(display(), False);
    // The four lock variants count as one: a single refusal undoes the whole chord.
    if (trap.errors() == 0 && !connection_.lost()) {
      chords_[wanted] = chord;
      return ShortcutState::Bound;
    }
    // Another client grabbed some variant first: the ones granted go too.
    ungrab(wanted);
    // Errors from the ungrabs must arrive while the trap still exists.
    api_.XSync(display(), False);
    if (trap.refused() > 0) return ShortcutState::HeldElsewhere;
    kLog.warn("the X server refused the shortcut {}", key_chord_text(chord));
    return ShortcutState::Unsupported;
  }

  void ungrab(const Grab& grab) {
    for (unsigned ignored : kIgnored) {
      api_.XUngrabKey(display(), grab.keycode, grab.modifiers | ignored, connection_.root());
    }
  }

  void release() {
    x11::ErrorTrap trap;
    for (const auto& [grab, chord] : chords_) ungrab(grab);
    chords_.clear();
    // A key held during the change is forgotten, as its release may no longer be reported; left in
    // the set, it would block its next press.
    down_.clear();
    api_.XSync(display(), False);
  }

  const x11::Api& api_;
  x11::Connection& connection_;
  std::map<Grab, KeyChord> chords_;  // held by us
  std::set<::KeyCode> down_;         // pressed and not yet released
};

}  // namespace

X11KeyGrabs::~X11KeyGrabs() {
  {
    std::lock_guard lock(mutex_);
    // Set before the wake-up: otherwise the thread could drain the byte, see no stop and sleep
    // again. The pipe is closed only after the join, since the thread polls it.
    stopping_ = true;
  }
  if (thread_.joinable()) {
    wake();
    thread_.join();
  }
  for (int fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void X11KeyGrabs::bind(std::vector<KeyChord> chords, Done done) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  if (!thread_.joinable()) {
    // On failure thread_ stays unstarted, so the next bind() tries again.
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
      kLog.warn("global shortcuts unavailable: cannot make the wake pipe");
      done(std::vector<ShortcutState>(chords.size(), ShortcutState::Unsupported));
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  requests_.push_back({std::move(chords), std::move(done)});
  wake();
}

void X11KeyGrabs::wake() {
  const char byte = 1;
  // The pipe does not block. When it is full the write fails with EAGAIN and the loop ends, which
  // loses nothing: the unread bytes already wake the thread.
  while (::write(wake_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

void X11KeyGrabs::run() {
  pthread_setname_np(pthread_self(), "lumo-keys");
  std::string why;
  const x11::Api* api = x11::load(why);
  std::unique_ptr<x11::Connection> connection;
  if (api != nullptr) connection = x11::Connection::open(*api, why);
  if (connection == nullptr) kLog.warn("global shortcuts unavailable: {}", why);
  // Declared after `connection`, which it refers to, so it is destroyed first. It stays null
  // without a display, and the loop then still answers requests, with Unsupported.
  std::unique_ptr<Grabs> grabs;
  if (connection) grabs = std::make_unique<Grabs>(*api, *connection);

  for (;;) {
    std::deque<Request> requests;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // Taking the whole queue lets the X calls and `done` run without mutex_, so `done` may call
      // bind() again.
      requests.swap(requests_);
    }
    for (auto& request : requests) {
      if (grabs && connection->lost()) {
        kLog.warn("global shortcuts unavailable: the X server went away");
        grabs.reset();
      }
      request.done(
          grabs ? grabs->bind(request.chords)
                : std::vector<ShortcutState>(request.chords.size(), ShortcutState::Unsupported));
    }
    // Must come before poll: the round trips in bind() may already have read key events into
    // Xlib's own queue, where the descriptor no longer shows them.
    while (grabs && !connection->lost() && api->XPending(connection->display()) > 0) {
      XEvent event;
      api->XNextEvent(connection->display(), &event);
      grabs->heard(event, pressed_);
    }
    // poll ignores an entry whose descriptor is -1, so without a live connection only the pipe
    // wakes the thread.
    pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {-1, POLLIN, 0}};
    if (grabs && !connection->lost()) fds[1].fd = ConnectionNumber(connection->display());
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) {
      char buffer[64];
      // Several wake-ups collapse into one pass. bind() queues before it writes, so a drained
      // byte's request is found at the top of the loop.
      while (::read(wake_pipe_[0], buffer, sizeof buffer) > 0) {
      }
    }
    if (grabs && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      api->XPending(connection->display());  // lets Xlib see the end and call its handlers
      // Either way the descriptor is left out of the next poll, which would otherwise return at
      // once, again and again, on the same hangup.
      if (!connection->lost()) grabs.reset();
    }
  }
}

}  // namespace ambrelle
