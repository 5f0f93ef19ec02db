/*
 * Runs the main loop on Linux and keeps each window as a local record whose real counterpart lives
 * in a separate process, reached by JSON requests. A window operation goes through to_window(),
 * which makes the real window first if need be, then sends the request and takes the reply. Events
 * from that process, tray actions and shortcut presses are posted to the loop, which calls the
 * program's event methods; commands from documents go on to a command thread instead. Loop,
 * windows, preparer, shortcuts and tray each have their own mutex. At the end, whatever still
 * sends through the windows' process is stopped before the connection to it.
 */
#include "framework/linux/desktop_framework.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/document_bridge.hpp"
#include "framework/command_thread.hpp"
#include "framework/linux/status_notifier_item.hpp"
#include "framework/linux/window_host_client.hpp"
#include "framework/linux/x11_key_grabs.hpp"
#include "framework/web/autostart_xdg.hpp"
#include "support/log.hpp"
#include "support/main_loop_watch.hpp"
#include "support/process.hpp"

namespace ambrelle {
namespace {

using nlohmann::json;

constexpr log::Target kLog{"ambrelle_framework::desktop"};

class DesktopFramework;

// A window as the program knows it. The real one exists in the windows'
// process only from the first operation that needs it until that process
// ends; it is made again from the same options when needed.
class DesktopWindow final : public Window {
 public:
  // Only stores the options; no request is made here, so creating a window costs nothing until the
  // first operation on it.
  DesktopWindow(DesktopFramework& owner, WindowOptions options)
      : owner_(owner), options_(std::move(options)) {}

  const std::string& label() const override { return options_.label; }
  const WindowOptions& options() const { return options_; }

  Status show() override;
  Status hide() override;
  Status focus() override;
  Status unminimize() override;
  Status close() override;
  Result<bool> visible() override;
  Result<Size> outer_size() override;
  Status set_size(double width, double height) override;
  Status set_physical_size(Size size) override;
  Status set_position(std::int32_t x, std::int32_t y) override;
  Result<double> scale_factor() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Status set_ignore_mouse(bool ignore) override;
  Status emit(std::string_view event, std::string_view payload) override;

 private:
  // A plain reference: callers may hold the window by shared_ptr, but its operations need the
  // framework to be alive still.
  DesktopFramework& owner_;
  // Const, so label() can hand out a reference and materialize() can read the options from several
  // threads without a lock.
  const WindowOptions options_;
};

// Missing fields become 0, so an empty object gives an empty rectangle, which contains() finds no
// point in.
Rect rect_from(const json& r) {
  return Rect{r.value("x", 0), r.value("y", 0), r.value("width", 0), r.value("height", 0)};
}

Monitor monitor_from(const json& m) {
  return Monitor{m.value("name", std::string()), rect_from(m.value("area", json::object())),
                 rect_from(m.value("work_area", json::object())), m.value("scale_factor", 1.0)};
}

// The right and bottom edges are excluded, so that monitors side by side never both claim a point.
// With an area 1920 wide at x = 0, x = 1919.5 is inside and x = 1920 belongs to a neighbour that
// starts there.
bool contains(const Rect& r, Point p) {
  return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

// Owns the loop, the window records and the helper threads. DesktopWindow calls its public helpers
// such as to_window() and set_shown(); the tray reaches it through the private TrayIconEvents
// base.
class DesktopFramework final : public Framework, private TrayIconEvents {
 public:
  DesktopFramework(FrameworkEvents& events, DesktopOptions options)
      : events_(events),
        host_(
            WindowHostClient::Options{options.window_host, options.linger,
                                      std::chrono::seconds(15)},
            [this](const json& event) { from_host(event); },
            [this](bool) { post([this] { host_ended(); }); }) {
    // The handler calls on_command() on the command thread, so commands may overlap with whatever
    // the loop is running.
    commands_ = std::make_unique<CommandThread>(
        "lumo-commands", [this](Invocation call) { events_.on_command(std::move(call)); });
  }

  // Repeats the shutdown of run(), for a framework whose run() was never called or has already
  // returned. Each step therefore has to bear being done twice. The callbacks capture this, so
  // their sources must end before the members they use are destroyed.
  ~DesktopFramework() override {
    release_shortcuts();
    tray_.reset();
    commands_.reset();
    stop_preparing();
    host_.stop();
  }

  // ------------------------------------------------------------ the loop --

  int run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    std::unique_lock lock(loop_mutex_);
    // An exit takes effect between tasks: the one that sets quit_ finishes, and those queued
    // behind it are dropped.
    while (!quit_) {
      loop_changed_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
      while (!tasks_.empty() && !quit_) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        // The task runs without loop_mutex_, because tasks call post() themselves and the exit
        // task takes the mutex too; holding it here would deadlock.
        lock.unlock();
        // Compares the time the task was handed over with the time it starts, so the wait is
        // measured before the task's own running time adds to it.
        lateness_.starting(task.handed, std::chrono::steady_clock::now());
        if (task.run) task.run();
        lock.lock();
      }
    }
    // Set under the same lock that post() checks, so a task is either in the queue before the
    // clear below or refused with false; none can be left behind unnoticed.
    loop_ended_ = true;
    tasks_.clear();
    lock.unlock();
    release_shortcuts();
    tray_.reset();
    // The host must still be up here: a command that is running may be using windows, and the
    // answers to refused commands travel through deliver(). For the same reason the preparer is
    // joined before host_.stop().
    commands_->stop();
    stop_preparing();
    host_.stop();
    return exit_code_;
  }

  bool post(std::function<void()> task) override {
    std::lock_guard lock(loop_mutex_);
    if (loop_ended_) return false;
    tasks_.push_back(Task{std::move(task), std::chrono::steady_clock::now()});
    loop_changed_.notify_one();
    return true;
  }
  // The loop reports a task that waited too long itself, so the program
  // needs no thread probing it.
  bool times_its_loop() const override { return true; }

  // The exit is queued like any other task, so work posted earlier still runs first. Success means
  // that the request was accepted, not that the loop has ended.
  Status request_exit(int code) override {
    const bool posted = post([this, code] {
      // Called before loop_mutex_ is taken, so that the program may post from on_exit(); the mutex
      // is not recursive.
      events_.on_exit(code);
      std::lock_guard lock(loop_mutex_);
      exit_code_ = code;
      quit_ = true;
      loop_changed_.notify_one();
    });
    if (!posted) return fail("the main loop has ended");
    return {};
  }

  // ------------------------------------------------------------ windows --

  std::shared_ptr<Window> window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.window;
  }

  std::vector<std::shared_ptr<Window>> windows() override {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::shared_ptr<Window>> all;
    for (const auto& [label, entry] : windows_) all.push_back(entry.window);
    return all;
  }

  // Registers the window under its label and returns; the real one is made later by to_window() or
  // the preparer. A label already in the map is refused, and becomes free again after close().
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override {
    std::lock_guard lock(windows_mutex_);
    if (windows_.contains(options.label)) return fail("a window " + options.label + " exists");
    auto window = std::make_shared<DesktopWindow>(*this, options);
    windows_.emplace(options.label, Entry{window});
    return std::shared_ptr<Window>(window);
  }

  // The window is made in the windows' process on a thread of its own (the
  // process may have to start first); the caller goes on.
  void prepare_window(std::string_view label) override {
    std::lock_guard lock(prepare_mutex_);
    if (preparing_stopped_) return;
    to_prepare_.insert(std::string(label));
    if (preparing_) return;
    preparing_ = true;
    // Joining under prepare_mutex_ cannot deadlock: the old thread cleared preparing_ in its last
    // hold of this mutex and only has to return. The join is needed because assigning to a
    // joinable std::thread terminates the program.
    if (preparer_.joinable()) preparer_.join();  // done: it cleared preparing_
    preparer_ = std::thread([this] { prepare(); });
  }

  Result<std::vector<Monitor>> monitors() override {
    auto list = monitor_list();
    if (!list) return fail(list.error());
    std::vector<Monitor> monitors;
    for (const json& m : *list) monitors.push_back(monitor_from(m));
    return monitors;
  }

  Result<std::optional<Monitor>> monitor_from_point(Point physical) override {
    auto list = monitors();
    if (!list) return fail(list.error());
    for (const Monitor& monitor : *list) {
      if (contains(monitor.area, physical)) return std::optional<Monitor>(monitor);
    }
    return std::optional<Monitor>();
  }

  // Takes the first screen marked primary. If none is marked, the first in the list stands in, and
  // only an empty list gives nothing.
  Result<std::optional<Monitor>> primary_monitor() override {
    auto list = monitor_list();
    if (!list) return fail(list.error());
    for (const json& m : *list) {
      if (m.value("primary", false)) return std::optional<Monitor>(monitor_from(m));
    }
    if (!list->empty()) return std::optional<Monitor>(monitor_from(list->front()));
    return std::optional<Monitor>();
  }

  void emit_all(std::string_view event, std::string_view payload) override {
    const std::string text = event_message(event, payload);
    // loaded_labels() returns a copy, so the sends happen without windows_mutex_. Windows whose
    // document has not loaded get nothing, and the event is not kept for them.
    for (const std::string& label : loaded_labels()) deliver(label, text);
  }

  bool documents_listening() const override {
    std::lock_guard lock(windows_mutex_);
    return std::any_of(windows_.begin(), windows_.end(),
                       [](const auto& entry) { return entry.second.loaded; });
  }

  // --------------------------------------------------------------- tray --

  Status create_tray(std::string_view id, const Image& icon, std::string_view tooltip) override {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    auto item = StatusNotifierItem::start(
        StatusNotifierItem::Options{std::string(id), "Ambrelle", icon, std::string(tooltip),
                                    tray_calls_no_context_menu(desktop ? desktop : "")},
        *this);
    // A missing tray is logged but reported as success, so that it does not stop the program's
    // start. The setters below then find tray_ empty and do nothing.
    if (!item) {
      // Ambrelle still follows the sun, and `ambrelle ctl` reaches it.
      kLog.warn("no tray icon: {}", item.error());
      return {};
    }
    std::lock_guard lock(tray_mutex_);
    tray_ = std::move(*item);
    return {};
  }

  Status set_tray_tooltip(std::string_view tooltip) override {
    std::lock_guard lock(tray_mutex_);
    if (tray_) tray_->set_tooltip(tooltip);
    return {};
  }

  Status set_tray_icon(const Image& icon) override {
    std::lock_guard lock(tray_mutex_);
    if (tray_) tray_->set_icon(icon);
    return {};
  }

  // The protocol tells no icon's place: popovers go by the click.
  std::optional<Rect> tray_rect() override { return std::nullopt; }

  // Key grabs on the X server, from a thread of their own made at the first
  // shortcut; a desktop without one binds nothing.
  void bind_shortcuts(std::vector<KeyChord> chords,
                      std::function<void(std::vector<ShortcutState>)> done) override {
    // Held until the bind is handed on, which keeps calls from several threads in order. The early
    // answer below also comes under this lock, so done must not call bind_shortcuts() itself.
    std::lock_guard lock(grabs_mutex_);
    if (!grabs_) {
      // Nothing to bind is no reason to start the grabbing thread, and after release_shortcuts()
      // none may be started again. Two chords then get two Unsupported answers, and an empty list
      // gets an empty one.
      if (chords.empty() || grabs_released_) {
        done(std::vector<ShortcutState>(chords.size(), ShortcutState::Unsupported));
        return;
      }
      grabs_ = std::make_unique<X11KeyGrabs>(
          [this](const KeyChord& chord) { post([this, chord] { events_.on_shortcut(chord); }); });
    }
    grabs_->bind(std::move(chords), std::move(done));
  }

  void release_shortcuts() {
    // Declared outside the inner block so that the grabs are destroyed after grabs_mutex_ is
    // released. The flag stays set, which makes the release final and a second call harmless.
    std::unique_ptr<X11KeyGrabs> grabs;
    {
      std::lock_guard lock(grabs_mutex_);
      grabs_released_ = true;
      grabs.swap(grabs_);
    }
  }

  // ---------------------------------------------------------- autostart --

  Result<bool> autostart_registered() override {
    auto entry = web::autostart_entry_path();
    if (!entry) return fail(entry.error());
    return web::autostart_registered(*entry);
  }

  Status set_autostart(bool enabled) override {
    auto entry = web::autostart_entry_path();
    if (!entry) return fail(entry.error());
    auto program = own_executable();
    if (!program) return fail(program.error());
    return web::set_autostart(*entry, *program, enabled);
  }

  // ------------------------------------------------- the windows' side --

  // The window's request to the windows' process, made after the window
  // itself is there (made first when `make` and it is not).
  Result<json> to_window(const DesktopWindow& window, json request, bool make = true) {
    if (!materialized(window.label())) {
      if (!make) return fail("not shown");
      if (auto made = materialize(window); !made) return fail(made.error());
    }
    request["label"] = window.label();
    // The request is not moved from here, since the retry below may need it again.
    auto reply = host_.request(request);
    // The error is recognised by its exact text, so the wording must stay the same as in the
    // windows' process.
    if (!reply && make && reply.error() == "there is no window " + window.label()) {
      // The windows' process ended and started again before the word of its
      // end came round: the window is made again.
      forget_made(window.label());
      if (auto made = materialize(window); !made) return fail(made.error());
      reply = host_.request(std::move(request));
    }
    return reply;
  }

  // Clears what depended on the real window but keeps the record, so that materialize() can make
  // it again from the same options.
  void forget_made(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) {
      it->second.made = false;
      it->second.loaded = false;
    }
  }

  bool materialized(const std::string& label) const {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it != windows_.end() && it->second.made;
  }

  // The host is told whether any window is shown, not which one: with panel and settings both
  // shown, hiding panel still reports true. The flag is worked out under the lock and passed on
  // after it.
  void set_shown(const std::string& label, bool shown) {
    bool any = false;
    {
      std::lock_guard lock(windows_mutex_);
      if (auto it = windows_.find(label); it != windows_.end()) it->second.shown = shown;
      for (const auto& [name, entry] : windows_) any = any || entry.shown;
    }
    host_.set_showing(any);
  }

  void forget(const std::string& label) {
    {
      std::lock_guard lock(windows_mutex_);
      windows_.erase(label);
    }
    // The entry is already gone, so this changes no record; it works out the showing flag again
    // from the windows that remain.
    set_shown(label, false);
  }

  // Messages for a document are not waited for: the engine's state events
  // must not wait on the windows' drawing.
  void deliver(const std::string& label, const std::string& text) {
    if (!host_.send({{"op", "emit"}, {"label", label}, {"text", text}})) {
      kLog.debug("a message for the {} window found no windows' process", label);
    }
  }

 private:
  // The record of one window. loaded follows the document inside the real window, so it is cleared
  // along with made when the window is lost; window itself stays until close().
  struct Entry {
    std::shared_ptr<DesktopWindow> window;
    bool made = false;    // exists in the windows' process
    bool loaded = false;  // its document has loaded
    bool shown = false;
  };

  // Asks the windows' process to create the window and waits for its answer, without holding
  // windows_mutex_, so other threads can go on using the map. Size limits are sent only if the
  // options have them.
  Status materialize(const DesktopWindow& window) {
    const WindowOptions& o = window.options();
    json request = {{"op", "create"},
                    {"label", o.label},
                    {"route", o.route},
                    {"title", o.title},
                    {"width", o.width},
                    {"height", o.height},
                    {"centered", o.centered},
                    {"resizable", o.resizable},
                    {"transparent", o.transparent},
                    {"always_on_top", o.always_on_top},
                    {"skip_taskbar", o.skip_taskbar},
                    // Popovers and the monitors' numbers have no frame.
                    {"popover", !o.resizable}};
    if (o.min_size) {
      request["min_width"] = o.min_size->width;
      request["min_height"] = o.min_size->height;
    }
    auto created = host_.request(std::move(request));
    // Another thread may have made it meanwhile (the preparer and a show).
    if (!created && created.error() != "a window " + o.label + " is already there") {
      return fail(created.error());
    }
    std::lock_guard lock(windows_mutex_);
    // The entry may have been removed by close() while the request was under way; then there is
    // nothing to mark.
    if (auto it = windows_.find(o.label); it != windows_.end()) it->second.made = true;
    return {};
  }

  // Takes one label at a time, in the set's alphabetical order, until the set is empty or
  // preparing is stopped. No lock is held while a window is made, and a failure is only logged, as
  // the first real operation tries again.
  void prepare() {
    for (;;) {
      std::string label;
      {
        std::lock_guard lock(prepare_mutex_);
        if (to_prepare_.empty() || preparing_stopped_) {
          // Cleared under the same lock that saw the set empty. A label added just after this
          // therefore finds preparing_ false and starts a new thread instead of waiting for one
          // that is leaving.
          preparing_ = false;
          return;
        }
        label = *to_prepare_.begin();
        to_prepare_.erase(to_prepare_.begin());
      }
      std::shared_ptr<DesktopWindow> window;
      {
        std::lock_guard lock(windows_mutex_);
        // Unknown labels and windows already made are skipped. The copied shared_ptr keeps the
        // window's options valid if it is closed meanwhile.
        if (auto it = windows_.find(label); it != windows_.end() && !it->second.made) {
          window = it->second.window;
        }
      }
      if (!window) continue;
      if (auto made = materialize(*window); !made) {
        kLog.warn("could not make the {} window: {}", label, made.error());
      }
    }
  }

  void stop_preparing() {
    std::thread preparer;
    {
      std::lock_guard lock(prepare_mutex_);
      preparing_stopped_ = true;
      // Moved out so that the join happens without prepare_mutex_, which the thread needs to see
      // the stop. The join lasts until a creation already under way has been answered.
      preparer = std::move(preparer_);
    }
    if (preparer.joinable()) preparer.join();
  }

  // The screens as the windows' program sees them, as it describes them.
  Result<json> monitor_list() {
    auto reply = host_.request({{"op", "monitors"}});
    if (!reply) return fail(reply.error());
    return reply->value("monitors", json::array());
  }

  std::vector<std::string> loaded_labels() const {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, entry] : windows_) {
      if (entry.loaded) labels.push_back(label);
    }
    return labels;
  }

  // On the reader's thread: everything is carried over to the loop.
  void from_host(const json& event) {
    // The event is copied into the task, as the reference need not outlive this call. Events keep
    // their order, because the loop runs its tasks first in, first out.
    post([this, event] { host_event(event); });
  }

  // Runs on the loop. The lock is taken only in the branches that touch the map, so
  // on_window_event() is called without it and the program may use its windows from there. Kinds
  // not named here are ignored.
  void host_event(const json& event) {
    const std::string kind = event.value("event", "");
    const std::string label = event.value("label", "");
    if (kind == "loaded") {
      std::lock_guard lock(windows_mutex_);
      if (auto it = windows_.find(label); it != windows_.end()) it->second.loaded = true;
    } else if (kind == "focus_lost") {
      events_.on_window_event(label, WindowEvent::FocusLost);
    } else if (kind == "close_requested") {
      events_.on_window_event(label, WindowEvent::CloseRequested);
    } else if (kind == "document_ended") {
      kLog.warn("the document of the {} window ended ({})", label,
                event.value("reason", std::string("?")));
      std::lock_guard lock(windows_mutex_);
      if (auto it = windows_.find(label); it != windows_.end()) it->second.loaded = false;
    } else if (kind == "document") {
      from_document(label, event.value("text", std::string()));
    }
  }

  void from_document(const std::string& label, const std::string& text) {
    // With exceptions turned off, broken text gives a discarded value, which is not an object, so
    // it is dropped by the check below.
    const json frame = json::parse(text, nullptr, false);
    if (!frame.is_object()) return;
    const DocumentRequest request = read_document_frame(frame);
    if (const auto* call = std::get_if<DocumentCall>(&request)) {
      // The reply goes back by label, not by pointer, so a window closed before the command
      // finishes leaves nothing dangling.
      commands_->push(document_invocation(
          *call, label, [this, label](std::string reply) { deliver(label, reply); }));
    } else if (const auto* op = std::get_if<WindowOp>(&request)) {
      switch (*op) {
        case WindowOp::Minimize:
          (void)host_.send({{"op", "minimize"}, {"label", label}});
          break;
        case WindowOp::ToggleMaximize:
          (void)host_.send({{"op", "toggle_maximize"}, {"label", label}});
          break;
        case WindowOp::Close:
          // Closing is left to the program, as with a close request from the windows' process; the
          // other two operations are passed straight on.
          events_.on_window_event(label, WindowEvent::CloseRequested);
          break;
      }
    }
  }

  // Every real window went with the process, but the records stay, so the next operation that may
  // make a window creates it again.
  void host_ended() {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, entry] : windows_) {
      entry.made = false;
      entry.loaded = false;
      entry.shown = false;
    }
  }

  // TrayIconEvents, on the tray's thread.
  void on_activate(Point at) override { click(MouseButton::Left, at); }
  void on_secondary_activate(Point at) override { click(MouseButton::Middle, at); }
  void on_context_menu(Point at) override { click(MouseButton::Right, at); }
  // The host showed the item's D-Bus menu on a right press and told no
  // point: the pointer is still where the press was.
  void on_menu_shown() override {
    // The pointer is asked for in a posted task because the request waits for a reply, and the
    // tray's thread should not be held up by it.
    post([this] {
      auto at = host_.request({{"op", "pointer"}});
      if (!at) {
        kLog.warn("the tray's menu was asked for, but the pointer's place is unknown: {}",
                  at.error());
        return;
      }
      events_.on_tray_click(
          TrayClick{MouseButton::Right, Point{at->value("x", 0.0), at->value("y", 0.0)}});
    });
  }
  void on_scroll(int delta, bool vertical) override {
    kLog.debug("a scroll over the tray icon ({} {})", delta, vertical ? "vertical" : "horizontal");
    const int notches = wheel_notches(delta);
    // Sideways scrolling and a delta of 0 are dropped, so on_tray_scroll() never gets 0.
    if (!vertical || notches == 0) return;
    post([this, notches] { events_.on_tray_scroll(notches); });
  }
  void click(MouseButton button, Point at) {
    post([this, button, at] { events_.on_tray_click(TrayClick{button, at}); });
  }

  FrameworkEvents& events_;
  WindowHostClient host_;
  std::unique_ptr<CommandThread> commands_;
  std::mutex grabs_mutex_;
  std::unique_ptr<X11KeyGrabs> grabs_;  // guarded by grabs_mutex_; made at the first shortcut
  bool grabs_released_ = false;         // the run is over; guarded by grabs_mutex_

  std::mutex loop_mutex_;
  std::condition_variable loop_changed_;
  struct Task {
    std::function<void()> run;
    std::chrono::steady_clock::time_point handed;
  };
  std::deque<Task> tasks_;                   // guarded by loop_mutex_
  MainLoopWatch lateness_;                   // the loop's thread only
  bool quit_ = false;                        // guarded by loop_mutex_
  bool loop_ended_ = false;                  // guarded by loop_mutex_
  int exit_code_ = 0;                        // guarded by loop_mutex_

  mutable std::mutex windows_mutex_;
  std::map<std::string, Entry> windows_;  // guarded by windows_mutex_

  std::mutex prepare_mutex_;
  std::set<std::string> to_prepare_;  // guarded by prepare_mutex_
  bool preparing_ = false;            // guarded by prepare_mutex_
  bool preparing_stopped_ = false;    // guarded by prepare_mutex_
  std::thread preparer_;              // guarded by prepare_mutex_

  std::mutex tray_mutex_;
  std::unique_ptr<StatusNotifierItem> tray_;  // guarded by tray_mutex_
};

// Marked as shown only after the request succeeded, so a failed show does not count towards the
// showing flag.
Status DesktopWindow::show() {
  auto shown = owner_.to_window(*this, {{"op", "show"}});
  if (!shown) return fail(shown.error());
  owner_.set_shown(label(), true);
  return {};
}

// The mark is cleared first, and stays cleared if the request fails. A window never made is not
// created just to be hidden: to_window() fails at once, and the check below turns that into
// success.
Status DesktopWindow::hide() {
  owner_.set_shown(label(), false);
  if (auto hidden = owner_.to_window(*this, {{"op", "hide"}}, false); !hidden) {
    // A window that is not there is hidden already.
    if (owner_.materialized(label())) return fail(hidden.error());
  }
  return {};
}

Status DesktopWindow::focus() {
  auto done = owner_.to_window(*this, {{"op", "focus"}});
  if (!done) return fail(done.error());
  return {};
}

// A window that does not exist cannot be minimized, so this succeeds without making one. Passing
// false also covers a window lost between the check and the request.
Status DesktopWindow::unminimize() {
  if (!owner_.materialized(label())) return {};
  auto done = owner_.to_window(*this, {{"op", "unminimize"}}, false);
  if (!done) return fail(done.error());
  return {};
}

// The record is removed even if the request fails, which frees the label for create_window().
Status DesktopWindow::close() {
  if (owner_.materialized(label())) (void)owner_.to_window(*this, {{"op", "close"}}, false);
  owner_.forget(label());
  return {};
}

Result<bool> DesktopWindow::visible() {
  if (!owner_.materialized(label())) return false;
  auto reply = owner_.to_window(*this, {{"op", "visible"}}, false);
  // The process may have ended during the request; if the window is no longer recorded as made,
  // the answer is a plain false rather than an error.
  if (!reply) return owner_.materialized(label()) ? fail(reply.error()) : Result<bool>(false);
  return reply->value("visible", false);
}

// Unlike visible(), this makes the window if it is missing, since a size can only be read from a
// real one.
Result<Size> DesktopWindow::outer_size() {
  auto reply = owner_.to_window(*this, {{"op", "outer_size"}});
  if (!reply) return fail(reply.error());
  return Size{reply->value("width", 0), reply->value("height", 0)};
}

Status DesktopWindow::set_size(double width, double height) {
  auto done = owner_.to_window(*this, {{"op", "set_size"}, {"width", width}, {"height", height}});
  if (!done) return fail(done.error());
  return {};
}

Status DesktopWindow::set_physical_size(Size size) {
  auto done = owner_.to_window(
      *this, {{"op", "set_physical_size"}, {"width", size.width}, {"height", size.height}});
  if (!done) return fail(done.error());
  return {};
}

Status DesktopWindow::set_position(std::int32_t x, std::int32_t y) {
  auto done = owner_.to_window(*this, {{"op", "set_position"}, {"x", x}, {"y", y}});
  if (!done) return fail(done.error());
  return {};
}

Result<double> DesktopWindow::scale_factor() {
  auto reply = owner_.to_window(*this, {{"op", "scale_factor"}});
  if (!reply) return fail(reply.error());
  return reply->value("scale_factor", 1.0);
}

Result<std::optional<Monitor>> DesktopWindow::current_monitor() {
  auto reply = owner_.to_window(*this, {{"op", "current_monitor"}});
  if (!reply) return fail(reply.error());
  const json monitor = reply->value("monitor", json());
  // No monitor in the reply is an empty success, distinct from the failed request above.
  if (!monitor.is_object()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_from(monitor));
}

Status DesktopWindow::set_ignore_mouse(bool ignore) {
  auto done = owner_.to_window(*this, {{"op", "ignore_mouse"}, {"ignore", ignore}});
  if (!done) return fail(done.error());
  return {};
}

// An event for a window not yet made is dropped and still reported as success. The check is for
// made, not loaded, so unlike emit_all() this also sends while the document is loading.
Status DesktopWindow::emit(std::string_view event, std::string_view payload) {
  if (owner_.materialized(label())) owner_.deliver(label(), event_message(event, payload));
  return {};
}

}  // namespace

// Whole multiples of 120 count as notches and keep their sign: 120 gives 1, -240 gives -2. Any
// other delta is taken as a count of steps with the opposite sign: 1 gives -1, -3 gives 3. Both
// are held to ±10, so 2400 gives 10 and 15 gives -10.
int wheel_notches(int delta) {
  constexpr int kQtNotch = 120;
  if (delta != 0 && delta % kQtNotch == 0) return std::clamp(delta / kQtNotch, -10, 10);
  return std::clamp(-delta, -10, 10);
}

// Looks beside the program first, then in the libexec folder next to the program's own: for
// /usr/bin/ambrelle that is /usr/bin/ambrelle-windows, then
// /usr/libexec/ambrelle/ambrelle-windows.
std::optional<std::filesystem::path> window_host_for(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  for (const auto& candidate : {folder / "ambrelle-windows",
                                folder.parent_path() / "libexec" / "ambrelle" / "ambrelle-windows"}) {
    // The error_code form does not throw, so a path that cannot be examined counts as absent and
    // the search goes on.
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

Result<std::unique_ptr<Framework>> make_desktop_framework(FrameworkEvents& events,
                                                          DesktopOptions options) {
  // A path given in the options is used as it is; the search runs only without one. Failing here
  // lets the caller learn of a missing windows' program before any window is asked for.
  if (options.window_host.empty()) {
    auto program = own_executable();
    if (!program) return fail(program.error());
    auto host = window_host_for(*program);
    if (!host) return fail("ambrelle-windows, which shows the windows, is not installed");
    options.window_host = std::move(*host);
  }
  return std::unique_ptr<Framework>(new DesktopFramework(events, std::move(options)));
}

}  // namespace ambrelle
