// The foreground watcher on X11. On a connection of its own it listens for
// property changes on the root window (the window manager's
// _NET_ACTIVE_WINDOW) and on the active window (its _NET_WM_STATE), so it
// hears of a window that gains the focus or goes full-screen as it happens,
// without polling. The program in front is named by the active window's
// _NET_WM_PID through /proc (comm, or the executable's name when comm is cut
// short), and by WM_CLASS when there is no such process here.
//
// Properties are written by other clients: every value is checked for its
// type, format and length before it is used, and a window that is gone by
// the time it is read (an X error, trapped) counts as none.
//
// Windows of this program do not count as being in front: the program
// behind them stays the one reported.
//
// If the X server goes away the watcher reports that nothing is full-screen
// and ends; the engine carries on without it.

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foreground/foreground.hpp"
#include "support/log.hpp"
#include "support/worker.hpp"

// Last: Xlib defines macros (Status, Bool) that clash with ordinary names.
#include <X11/Xatom.h>

#include "x11/x11_runtime.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::foreground"};

// More states than any window manager sets; a longer list is read this far.
constexpr long kMaxStates = 64;
// Linux cuts a process's comm to this many bytes.
constexpr std::size_t kCommBytes = 15;
constexpr long kMaxClassBytes = 256;

std::string first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (file) std::getline(file, line);
  return line;
}

// The program of process `pid` on this machine; empty when there is none.
std::string process_name(unsigned long pid) {
  if (pid == 0 || pid > 0x7fffffffUL) return {};
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string comm = first_line(proc + "/comm");
  if (comm.size() >= kCommBytes) {
    std::array<char, 4096> target{};
    const ssize_t n = ::readlink((proc + "/exe").c_str(), target.data(), target.size() - 1);
    if (n > 0) {
      std::string exe = file_name_of(std::string_view(target.data(), static_cast<std::size_t>(n)));
      if (exe.starts_with(comm)) return exe;
    }
  }
  return comm;
}

class X11Watcher final : public ForegroundWatcher {
 public:
  X11Watcher(const x11::Api& api, std::unique_ptr<x11::Connection> connection,
             ForegroundListener listener)
      : api_(api), connection_(std::move(connection)), listener_(std::move(listener)) {}

  ~X11Watcher() override {
    worker_.stop();
    for (int fd : stop_pipe_) {
      if (fd >= 0) ::close(fd);
    }
  }
  X11Watcher(const X11Watcher&) = delete;
  X11Watcher& operator=(const X11Watcher&) = delete;

  Result<void> start() {
    if (::pipe(stop_pipe_) != 0) return fail("cannot make the stop pipe");
    Display* d = connection_->display();
    active_atom_ = api_.XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    state_atom_ = api_.XInternAtom(d, "_NET_WM_STATE", False);
    fullscreen_atom_ = api_.XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    pid_atom_ = api_.XInternAtom(d, "_NET_WM_PID", False);
    api_.XSelectInput(d, connection_->root(), PropertyChangeMask);
    api_.XSync(d, False);
    if (connection_->lost()) return fail("the X server went away");
    return worker_.start(
        "lumo-foreground", [this](Worker::Context&) { run(); },
        [this] {
          char byte = 1;
          while (::write(stop_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
          }
        });
  }

 private:
  // Watcher thread only, from here on.
  void run() {
    Display* d = connection_->display();
    follow_active();
    report();
    const int x_fd = ConnectionNumber(d);
    for (;;) {
      bool changed = false;
      while (!connection_->lost() && api_.XPending(d) > 0) {
        XEvent event;
        api_.XNextEvent(d, &event);
        // A program that ends takes its window along before any manager
        // names another one active.
        if (event.type == DestroyNotify && event.xdestroywindow.window == active_) {
          active_ = None;
          changed = true;
          continue;
        }
        if (event.type != PropertyNotify) continue;
        const XPropertyEvent& property = event.xproperty;
        if (property.window == connection_->root() && property.atom == active_atom_) {
          changed = true;
        } else if (property.window == active_ && property.atom == state_atom_) {
          changed = true;
        }
      }
      if (connection_->lost()) break;
      if (changed) {
        follow_active();
        report();
        // Reading the properties may have queued events that poll would
        // not wake for: look at the queue again first.
        continue;
      }
      pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {x_fd, POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) return;
      if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        api_.XPending(d);  // lets Xlib see the end and call its handlers
        break;
      }
    }
    // Closed on this thread: Xlib lets go of a lost display only on the
    // thread that saw it go.
    connection_.reset();
    kLog.warn("stopped watching the program in front: the X server went away");
    current_ = {};
    listener_(current_);
  }

  // Reads one property of `window`; nothing when it is missing, of another
  // type or format, or the window is gone.
  std::optional<std::vector<unsigned char>> property(Window window, Atom name, Atom type,
                                                     int format, long max_items,
                                                     unsigned long& items) {
    x11::ErrorTrap trap;
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    items = 0;
    const int status =
        api_.XGetWindowProperty(connection_->display(), window, name, 0, max_items, False, type,
                                &actual_type, &actual_format, &items, &after, &data);
    api_.XSync(connection_->display(), False);
    std::optional<std::vector<unsigned char>> value;
    if (status == Success && trap.errors() == 0 && data != nullptr && actual_type == type &&
        actual_format == format) {
      // Xlib hands 32-bit items over as longs.
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      value.emplace(data, data + items * unit);
    }
    if (data != nullptr) api_.XFree(data);
    if (!value) items = 0;
    return value;
  }

  std::optional<unsigned long> cardinal(Window window, Atom name, Atom type) {
    unsigned long items = 0;
    auto value = property(window, name, type, 32, 1, items);
    if (!value || items < 1) return std::nullopt;
    long first = 0;
    std::memcpy(&first, value->data(), sizeof first);
    return static_cast<unsigned long>(first);
  }

  // Follows the window the manager calls active: listens to its property
  // changes instead of the previous one's, and reads its state.
  void follow_active() {
    Display* d = connection_->display();
    Window active = cardinal(connection_->root(), active_atom_, XA_WINDOW).value_or(None);
    // Our own windows (the panel, the settings) coming in front leave the
    // program behind them where it was: opening the panel over a game does
    // not bring the schedule's colour back.
    if (active != None && active != active_ &&
        cardinal(active, pid_atom_, XA_CARDINAL) == static_cast<unsigned long>(::getpid())) {
      active = active_;
    }
    if (active != active_) {
      x11::ErrorTrap trap;  // either window may be gone already
      if (active_ != None) api_.XSelectInput(d, active_, NoEventMask);
      if (active != None) api_.XSelectInput(d, active, PropertyChangeMask | StructureNotifyMask);
      api_.XSync(d, False);
      active_ = active;
      process_.clear();
      if (active_ != None) process_ = program_of(active_);
    }
    current_ = {};
    if (active_ == None) return;
    current_.process = process_;
    unsigned long items = 0;
    auto states = property(active_, state_atom_, XA_ATOM, 32, kMaxStates, items);
    for (unsigned long i = 0; states && i < items; ++i) {
      long atom = 0;
      std::memcpy(&atom, states->data() + i * sizeof(long), sizeof atom);
      if (static_cast<Atom>(atom) == fullscreen_atom_) current_.fullscreen = true;
    }
  }

  std::string program_of(Window window) {
    if (auto pid = cardinal(window, pid_atom_, XA_CARDINAL)) {
      if (std::string name = process_name(*pid); !name.empty()) return name;
    }
    // WM_CLASS: the instance name, then the class name, each ended by a zero.
    unsigned long items = 0;
    auto value = property(window, XA_WM_CLASS, XA_STRING, 8, kMaxClassBytes / 4, items);
    if (!value) return {};
    std::string text(value->begin(), value->end());
    return text.substr(0, text.find('\0'));
  }

  void report() {
    if (current_ == reported_) return;
    reported_ = current_;
    kLog.debug("in front: {} ({})",
               current_.process.empty() ? "an unnamed program" : current_.process,
               current_.fullscreen ? "full-screen" : "windowed");
    listener_(current_);
  }

  const x11::Api& api_;
  std::unique_ptr<x11::Connection> connection_;  // watcher thread only, once started
  ForegroundListener listener_;
  int stop_pipe_[2] = {-1, -1};
  Atom active_atom_ = None;
  Atom state_atom_ = None;
  Atom fullscreen_atom_ = None;
  Atom pid_atom_ = None;
  // Watcher thread only.
  Window active_ = None;
  std::string process_;
  Foreground current_;
  std::optional<Foreground> reported_;
  Worker worker_;
};

}  // namespace

Result<std::unique_ptr<ForegroundWatcher>> watch_foreground(ForegroundListener listener) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return fail("no X display");
  std::string why;
  const x11::Api* api = x11::load(why);
  if (api == nullptr) return fail(why);
  auto connection = x11::Connection::open(*api, why);
  if (connection == nullptr) return fail(why);
  auto watcher = std::make_unique<X11Watcher>(*api, std::move(connection), std::move(listener));
  if (auto started = watcher->start(); !started) return fail(started.error());
  return std::unique_ptr<ForegroundWatcher>(std::move(watcher));
}

}  // namespace ambrelle
