// The X11 foreground watcher on an Xvfb of the test's own. No window manager
// runs there: the test sets _NET_ACTIVE_WINDOW and _NET_WM_STATE itself, as
// one would, and also writes what no manager should.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foreground/foreground.hpp"
#include "testing/environment.hpp"
#include "testing/log_capture.hpp"
#include "x_server.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using hw_color::testing::XServer;

// What the watcher reported, in order.
class Reports {
 public:
  ForegroundListener listener() {
    return [this](const Foreground& front) {
      std::lock_guard lock(mutex_);
      seen_.push_back(front);
      changed_.notify_all();
    };
  }
  // Waits until the last report is `front`.
  bool wait_for(const Foreground& front) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return !seen_.empty() && seen_.back() == front; });
  }
  std::vector<Foreground> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Foreground> seen_;  // guarded by mutex_
};

// The window manager's side, on a connection of its own.
class Manager {
 public:
  explicit Manager(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~Manager() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  bool ok() const { return d_ != nullptr; }

  Window window() {
    Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 100, 100, 0, 0, 0);
    XSync(d_, False);
    return w;
  }
  void set_pid(Window w, long pid) { set(w, "_NET_WM_PID", XA_CARDINAL, {pid}); }
  void set_class(Window w, const char* instance, const char* klass) {
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(klass)};
    XSetClassHint(d_, w, &hint);
    XSync(d_, False);
  }
  void activate(Window w) {
    set(DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW", XA_WINDOW, {static_cast<long>(w)});
  }
  void set_states(Window w, const std::vector<const char*>& names) {
    std::vector<long> atoms;
    for (const char* name : names) atoms.push_back(static_cast<long>(atom(name)));
    set(w, "_NET_WM_STATE", XA_ATOM, atoms);
  }
  // A root property of the wrong type, as a broken client might write.
  void activate_as_text(const char* text) {
    XChangeProperty(d_, DefaultRootWindow(d_), atom("_NET_ACTIVE_WINDOW"), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text),
                    static_cast<int>(std::strlen(text)));
    XSync(d_, False);
  }
  void destroy(Window w) {
    XDestroyWindow(d_, w);
    XSync(d_, False);
  }

 private:
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }
  void set(Window w, const char* name, Atom type, const std::vector<long>& values) {
    XChangeProperty(d_, w, atom(name), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
    XSync(d_, False);
  }

  Display* d_;
};

struct ForegroundX11Test : ::testing::Test {
  void SetUp() override {
    std::string why;
    server = XServer::start(XServer::Kind::Xvfb, why);
    ASSERT_NE(server, nullptr) << why;
    display.emplace("DISPLAY", server->display());
    manager.emplace(server->display());
    ASSERT_TRUE(manager->ok());
  }

  std::unique_ptr<XServer> server;
  std::optional<testing::ScopedEnv> display;
  std::optional<Manager> manager;
  Reports reports;
};

TEST_F(ForegroundX11Test, FollowsTheActiveWindowAndItsFullScreenState) {
  // A program of its own behind the first window.
  const pid_t program = ::fork();
  if (program == 0) {
    ::execlp("sleep", "sleep", "60", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(program, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{program};
  // Until exec has replaced the fork, the process is still called after us.
  for (int i = 0; i < 200; ++i) {
    std::ifstream comm("/proc/" + std::to_string(program) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "sleep") break;
    std::this_thread::sleep_for(5ms);
  }
  const Window game = manager->window();
  manager->set_pid(game, program);
  const Window video = manager->window();
  manager->set_class(video, "mpv", "mpv");
  const Foreground nothing{};
  const Foreground game_windowed{false, "sleep"};
  const Foreground game_fullscreen{true, "sleep"};
  const Foreground video_windowed{false, "mpv"};
  const Foreground video_fullscreen{true, "mpv"};

  auto watcher = watch_foreground(reports.listener());
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  ASSERT_TRUE(reports.wait_for(nothing));

  manager->activate(game);
  ASSERT_TRUE(reports.wait_for(game_windowed));
  manager->set_states(game, {"_NET_WM_STATE_FULLSCREEN"});
  ASSERT_TRUE(reports.wait_for(game_fullscreen));
  manager->activate(video);
  ASSERT_TRUE(reports.wait_for(video_windowed));
  // The window left behind is no longer listened to.
  manager->set_states(game, {});
  manager->set_states(video, {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"});
  ASSERT_TRUE(reports.wait_for(video_fullscreen));
  // A window of this program (the panel) in front leaves the video the one
  // reported, and still listened to.
  const Window ours = manager->window();
  manager->set_pid(ours, ::getpid());
  manager->activate(ours);
  manager->set_states(video, {});
  ASSERT_TRUE(reports.wait_for(video_windowed));
  manager->set_states(video, {"_NET_WM_STATE_FULLSCREEN"});
  ASSERT_TRUE(reports.wait_for(video_fullscreen));
  // Properties no manager should write: of the wrong type, naming a window
  // that is gone. Neither is anything in front.
  manager->activate_as_text("not a window");
  ASSERT_TRUE(reports.wait_for(nothing));
  manager->activate(video);
  ASSERT_TRUE(reports.wait_for(video_fullscreen));
  manager->destroy(game);
  manager->activate(game);
  ASSERT_TRUE(reports.wait_for(nothing));
  // The window in front goes away with its program.
  manager->activate(video);
  ASSERT_TRUE(reports.wait_for(video_fullscreen));
  manager->destroy(video);
  ASSERT_TRUE(reports.wait_for(nothing));

  EXPECT_EQ(reports.seen(),
            (std::vector<Foreground>{nothing, game_windowed, game_fullscreen, video_windowed,
                                     video_fullscreen, video_windowed, video_fullscreen, nothing,
                                     video_fullscreen, nothing, video_fullscreen, nothing}));
}

TEST_F(ForegroundX11Test, NothingIsFullScreenOnceTheServerIsGone) {
  testing::LogCapture log;
  const Window video = manager->window();
  manager->set_class(video, "mpv", "mpv");
  manager->set_states(video, {"_NET_WM_STATE_FULLSCREEN"});
  manager->activate(video);
  auto watcher = watch_foreground(reports.listener());
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  ASSERT_TRUE(reports.wait_for({true, "mpv"}));

  manager.reset();  // Xlib would end the process over a connection lost under it
  server->kill();
  ASSERT_TRUE(reports.wait_for({}));
  watcher->reset();  // stops a thread that has already ended
  EXPECT_TRUE(
      log.contains("[ambrelle_lib::foreground][WARN] stopped watching the program in front: the X "
                   "server went away"));
}

TEST(ForegroundX11NoServerTest, WithoutADisplayThereIsNoWatcher) {
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  auto watcher = watch_foreground([](const Foreground&) {});
  ASSERT_FALSE(watcher.ok());
  EXPECT_EQ(watcher.error(), "no X display");
}

}  // namespace
}  // namespace ambrelle
