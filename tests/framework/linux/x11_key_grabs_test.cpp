// The X11 key grabs against an Xvfb of the test's own, with a second client
// that holds a chord first and types on the server's keyboard (XTEST).

#include "framework/linux/x11_key_grabs.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "linux/x_server.hpp"
#include "testing/environment.hpp"
#include "testing/eventually.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace ambrelle {
namespace {

using namespace std::chrono_literals;

// Binds key chords on a private X server while a second connection, other_, competes for the same
// chords and types synthetic keys. The fixture starts the server, sets DISPLAY to its address and
// then opens that connection, so grabs made inside a test aim at the same server. The bind helper
// turns the asynchronous answer into a return value, other_grabs both takes a chord and probes
// whether it is taken, and type sends the presses. The last test points DISPLAY elsewhere and
// expects an answer all the same.
class X11KeyGrabsTest : public ::testing::Test {
 protected:
  X11KeyGrabsTest() {
    std::string why;
    server_ = hw_color::testing::XServer::start(hw_color::testing::XServer::Kind::Xvfb, why);
    if (server_ == nullptr) return;
    display_.emplace("DISPLAY", server_->display());
    other_ = XOpenDisplay(server_->display().c_str());
  }
  ~X11KeyGrabsTest() override {
    // Runs before the members are destroyed, so the connection closes while its server is still
    // up; display_ and then server_ follow, in reverse order of declaration.
    if (other_ != nullptr) XCloseDisplay(other_);
  }

  std::vector<ShortcutState> bind(X11KeyGrabs& grabs, std::vector<KeyChord> chords) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::vector<ShortcutState>> states;
    grabs.bind(std::move(chords), [&](std::vector<ShortcutState> answer) {
      std::lock_guard lock(mutex);
      states = std::move(answer);
      done.notify_all();
    });
    std::unique_lock lock(mutex);
    // An answer that came before this wait is not lost, because the predicate is checked first.
    // After ten seconds without one the result is an empty list, which matches no expectation.
    done.wait_for(lock, 10s, [&] { return states.has_value(); });
    return states.value_or(std::vector<ShortcutState>{});
  }

  // The other client's grab of Ctrl+Alt+`key`; false when refused.
  bool other_grabs(KeySym key) {
    refused_ = false;
    // Xlib's default handler would end the process on BadAccess. A handler is a plain function
    // without context, hence the static flag, and the refusal arrives later than the request, so
    // XSync must come before the old handler is put back.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
      if (error->error_code == BadAccess) refused_ = true;
      return 0;
    });
    XGrabKey(other_, XKeysymToKeycode(other_, key), ControlMask | Mod1Mask,
             DefaultRootWindow(other_), False, GrabModeAsync, GrabModeAsync);
    XSync(other_, False);
    XSetErrorHandler(previous);
    return !refused_;
  }

  void type(std::initializer_list<KeySym> keys) {
    for (KeySym key : keys) XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, key), True, 0);
    // Releases run backwards: Ctrl, Alt, End go down, then End, Alt, Ctrl come up, so the
    // modifiers enclose the key.
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
      XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, *it), False, 0);
    }
    XSync(other_, False);
  }

  static inline bool refused_ = false;
  std::unique_ptr<hw_color::testing::XServer> server_;
  std::optional<testing::ScopedEnv> display_;
  Display* other_ = nullptr;
};

// Bound, held by the other client, or pressed with Caps Lock on: each as
// the user would see it; a new set lets go of the old. (Not Ctrl+Alt+F1..F12:
// the server keeps those for switching terminals.)
TEST_F(X11KeyGrabsTest, GrabsReportHeldChordsAndHearPresses) {
  ASSERT_NE(other_, nullptr) << "no Xvfb";
  std::mutex mutex;
  std::vector<KeyChord> pressed;
  X11KeyGrabs grabs([&](const KeyChord& chord) {
    std::lock_guard lock(mutex);
    pressed.push_back(chord);
  });
  const KeyChord held = parse_key_chord("Ctrl+Alt+Home").value();
  const KeyChord free = parse_key_chord("Ctrl+Alt+End").value();
  ASSERT_TRUE(other_grabs(XK_Home));

  EXPECT_EQ(bind(grabs, {held, free}),
            (std::vector<ShortcutState>{ShortcutState::HeldElsewhere, ShortcutState::Bound}));
  EXPECT_FALSE(other_grabs(XK_End)) << "ours now";

  type({XK_Control_L, XK_Alt_L, XK_End});
  // The server compares a grab's modifiers exactly, and Caps Lock adds the Lock bit, so the next
  // press is heard only if that combination is grabbed too.
  type({XK_Caps_Lock});  // on
  type({XK_Control_L, XK_Alt_L, XK_End});
  type({XK_Caps_Lock});          // off
  type({XK_Control_L, XK_End});  // not the chord
  EXPECT_TRUE(testing::eventually(
      [&] {
        std::lock_guard lock(mutex);
        return pressed.size() >= 2;
      },
      5s));
  // Leaves time for a wrong third press to show up before the exact comparison.
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(pressed, (std::vector<KeyChord>{free, free}));
  }

  XUngrabKey(other_, XKeysymToKeycode(other_, XK_Home), ControlMask | Mod1Mask,
             DefaultRootWindow(other_));
  // The grabs use another connection, so the release must have reached the server before they try
  // again.
  XSync(other_, False);
  EXPECT_EQ(bind(grabs, {held}), std::vector<ShortcutState>{ShortcutState::Bound})
      << "free once its holder let go";
  EXPECT_TRUE(other_grabs(XK_End)) << "released by the new set";
}

TEST(X11KeyGrabs, WithoutAnXServerNothingIsBound) {
  testing::ScopedEnv no_display("DISPLAY", ":97");
  X11KeyGrabs grabs([](const KeyChord&) {});
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::vector<ShortcutState>> states;
  grabs.bind({parse_key_chord("Win+F1").value()}, [&](std::vector<ShortcutState> answer) {
    std::lock_guard lock(mutex);
    states = std::move(answer);
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, 10s, [&] { return states.has_value(); }));
  EXPECT_EQ(*states, std::vector<ShortcutState>{ShortcutState::Unsupported});
}

}  // namespace
}  // namespace ambrelle
