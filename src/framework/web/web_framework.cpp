/*
 * Presents a DesktopModel and a loopback Server to the program as its window framework. Calls from
 * the program change the model under mutex_ and schedule a flush; the flush, on the loop thread,
 * sends the new picture to the desktop pages and hands the model's queued events to the program.
 * Frames from the browser come in through message(), which tells documents from desktop pages by
 * their session. Document commands go on to the command thread, while clicks and moves on the
 * desktop page act on the model or the program directly. listen() has to succeed before run() or
 * any call that posts to the loop.
 */
#include "framework/web/web_framework.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "bridge/document_bridge.hpp"
#include "framework/command_thread.hpp"
#include "framework/ui_assets.hpp"
#include "framework/web/access.hpp"
#include "framework/web/autostart_xdg.hpp"
#include "framework/web/desktop_model.hpp"
#include "framework/web/local_system.hpp"
#include "framework/web/messages.hpp"
#include "framework/web/server.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace ambrelle::web {

// Generated from src/framework/web/desktop/ at build time.
std::optional<std::string_view> embedded_desktop_file(std::string_view name);

namespace {

using nlohmann::json;

inline constexpr log::Target kLog{"ambrelle_framework::web"};

// Invalid UTF-8 in a string, such as a window title, is replaced instead of making dump() throw.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

class WebFrameworkImpl;

// A handle on one window of the model; the window itself may be gone.
class WebWindow final : public Window {
 public:
  // Holds the label, not a pointer into the model: each operation looks the window up again under
  // the lock, so a handle kept after the window closed gets a failure instead of a dangling
  // pointer.
  WebWindow(WebFrameworkImpl& owner, std::string label) : owner_(owner), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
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
  // A plain reference: a handle must not be used after the framework is destroyed, even if the
  // program still shares ownership of the handle.
  WebFrameworkImpl& owner_;
  std::string label_;
};

class WebFrameworkImpl final : public WebFramework, private ServerEvents {
 public:
  // The model is built from options_.layout, not from the parameter, which has been moved from by
  // then. This relies on options_ being declared before model_.
  WebFrameworkImpl(FrameworkEvents& events, WebOptions options, std::string token)
      : events_(events),
        options_(std::move(options)),
        token_(std::move(token)),
        model_(options_.layout) {
    commands_ = std::make_unique<CommandThread>(
        "web-commands", [this](Invocation call) { events_.on_command(std::move(call)); });
  }

  // Separate from the constructor so that a failure, such as a port in use, can be returned. The
  // server receives this object as its event handler and server_ is null until this succeeds.
  Status listen() {
    auto server = Server::start(options_.port, token_, *this);
    if (!server) return fail(server.error());
    server_ = std::move(*server);
    return {};
  }

  // Runs `change` on the model under the lock, then lets the page know.
  template <typename F>
  auto change(F&& f) {
    // The mutex is not recursive, so f must not call back into change(), read() or anything else
    // that locks. f also has to return a value: callers of model methods that return nothing
    // return 0. The flush is scheduled even when f reports a failure.
    std::lock_guard lock(mutex_);
    auto result = f(model_);
    schedule_flush();
    return result;
  }
  template <typename F>
  auto read(F&& f) const {
    // The result is returned by value. f must not return a pointer into the model, since the lock
    // is released on return.
    std::lock_guard lock(mutex_);
    return f(model_);
  }

  // Sends an event to the documents of one window, or to every document when there is no label.
  // The frame is built on the calling thread, while the two views are still valid, and is shared
  // by all receivers. Choosing the receivers waits for the loop thread, which owns documents_.
  void emit_to(std::optional<std::string> label, std::string_view event, std::string_view payload) {
    if (document_sessions_.load() == 0) return;  // no document would take it
    server_->post([this, label = std::move(label), text = event_message(event, payload)] {
      for (const auto& [session, window] : documents_) {
        if (!label || window == *label) server_->send(session, text);
      }
    });
  }

  // Framework.
  bool documents_listening() const override { return document_sessions_.load() > 0; }
  int run(std::function<void()> on_ready) override {
    if (options_.print_address) {
      std::printf("open %s\n", address().c_str());
      // stdout is buffered when it is a pipe, and run() goes on to block; without the flush a
      // program reading the address could wait for it indefinitely.
      std::fflush(stdout);
    }
    // The log gets the address without the token, unlike the line printed above.
    kLog.info("the simulated desktop is at http://127.0.0.1:{}/", port());
    if (options_.open_browser) {
      // A browser that does not start is only a warning: the server goes on and the address can be
      // opened by hand.
      if (auto opened_browser = open_in_browser(address()); !opened_browser) {
        kLog.warn("could not start the browser: {}", opened_browser.error());
      } else {
        browser_ = std::move(*opened_browser);
      }
    }
    // Queued before the loop starts, so on_ready runs on the loop thread like every later task,
    // and windows it creates find the server set up.
    server_->post([on_ready = std::move(on_ready)] {
      if (on_ready) on_ready();
    });
    // Blocks until the task of request_exit() stops the server; the exit code has been stored by
    // then.
    server_->run();
    return exit_code_.load();
  }

  bool post(std::function<void()> task) override { return server_->post(std::move(task)); }
  bool times_its_loop() const override { return true; }

  // Only queues the exit, so it may return before on_exit runs. In the task the code is stored
  // before stop(), so that run() reads it: request_exit(1) leads to on_exit(1), then run() returns
  // 1.
  Status request_exit(int code) override {
    const bool posted = server_->post([this, code] {
      events_.on_exit(code);
      exit_code_.store(code);
      server_->stop();
    });
    if (!posted) return fail("the event loop has ended");
    return {};
  }


  // Null when the model has no window of that label.
  std::shared_ptr<Window> window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return handle(std::string(label));
  }

  std::vector<std::shared_ptr<Window>> windows() override {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Window>> all;
    for (const std::string& label : model_.labels()) all.push_back(handle(label));
    return all;
  }

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override {
    std::lock_guard lock(mutex_);
    // The lock is taken here rather than through change(), because handle() needs it held as well.
    // A refused creation leaves the picture as it was and schedules no flush.
    if (auto created = model_.create(options); !created) return fail(created.error());
    schedule_flush();
    return handle(options.label);
  }

  Result<std::vector<Monitor>> monitors() override {
    return read([](const DesktopModel& m) { return m.monitors(); });
  }
  Result<std::optional<Monitor>> monitor_from_point(Point physical) override {
    return read([&](const DesktopModel& m) { return m.monitor_at(physical); });
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    return read([](const DesktopModel& m) { return m.primary(); });
  }

  void emit_all(std::string_view event, std::string_view payload) override {
    emit_to(std::nullopt, event, payload);
  }

  Status create_tray(std::string_view id, const Image& icon, std::string_view tooltip) override {
    return change([&](DesktopModel& m) {
      return m.create_tray(std::string(id), icon, std::string(tooltip));
    });
  }
  Status set_tray_tooltip(std::string_view tooltip) override {
    std::lock_guard lock(mutex_);
    // The same text again changes nothing on the page: no picture for it.
    if (model_.has_tray() && model_.tray_tooltip() == tooltip) return {};
    Status set = model_.set_tray_tooltip(std::string(tooltip));
    schedule_flush();
    return set;
  }
  Status set_tray_icon(const Image& icon) override {
    return change([&](DesktopModel& m) { return m.set_tray_icon(icon); });
  }
  std::optional<Rect> tray_rect() override {
    // Nothing until create_tray() has succeeded, even if the layout has a place for the icon.
    return read([](const DesktopModel& m) { return m.has_tray() ? m.tray_rect() : std::nullopt; });
  }

  Result<bool> autostart_registered() override {
    auto entry = entry_path();
    if (!entry) return fail(entry.error());
    // The web:: is needed: without it the name would find this member function, which takes no
    // path. The same holds for set_autostart() below.
    return web::autostart_registered(*entry);
  }

  Status set_autostart(bool enabled) override {
    auto entry = entry_path();
    if (!entry) return fail(entry.error());
    std::filesystem::path executable = options_.executable;
    // An executable given in the options wins; otherwise the entry names the program that is
    // running.
    if (executable.empty()) {
      auto own = own_executable();
      if (!own) return fail(own.error());
      executable = *own;
    }
    return web::set_autostart(*entry, executable, enabled);
  }

  // WebFramework.
  std::string address() const override {
    // The token may come from the options and hold any characters, so it is encoded; a generated
    // one is all hex digits and needs no escapes.
    return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + url_encode(token_);
  }
  unsigned short port() const override { return server_->port(); }

 private:
  // Callers hold mutex_.
  std::shared_ptr<Window> handle(const std::string& label) {
    // A closed window's handle is dropped from the map here, on the next lookup, but whoever still
    // holds it keeps it. While the window exists, each lookup of its label returns the same
    // object.
    if (!model_.exists(label)) {
      handles_.erase(label);
      return nullptr;
    }
    auto& slot = handles_[label];
    if (!slot) slot = std::make_shared<WebWindow>(*this, label);
    return slot;
  }

  void schedule_flush() {
    // exchange() lets only the first change post a flush: five changes made before the loop gets
    // to it cost one flush and one picture. This touches no guarded state itself, so it can be
    // called with or without mutex_.
    if (!flush_pending_.exchange(true) && server_) server_->post([this] { flush(); });
  }

  Result<std::filesystem::path> entry_path() const {
    if (!options_.autostart_entry.empty()) return options_.autostart_entry;
    return autostart_entry_path();
  }

  // Loop thread from here on.

  // Sends the page the current picture (and the tray image when it changed),
  // then hands the model's events to the program.
  void flush() {
    // Cleared before the model is read. A change that comes later then posts a flush of its own;
    // clearing the flag after the read could swallow a change made in between.
    flush_pending_.store(false);
    std::vector<std::pair<std::string, WindowEvent>> events;
    std::string picture;
    std::uint64_t icon_version = 0;
    {
      std::lock_guard lock(mutex_);
      events = model_.take_events();
      // Drawn only for a desktop page that looks; one that connects later
      // gets a flush of its own.
      if (!desktops_.empty()) picture = dump(model_.picture());
      icon_version = model_.tray_icon_version();
    }
    std::optional<std::string> icon;
    for (auto& [session, sent] : desktops_) {
      // Version 0 means there is no icon yet. A page that has just connected has 0 recorded, so
      // with the model at version 3 it is sent the icon and then the picture; on the next flush,
      // with 3 on both sides, only the picture.
      if (icon_version != 0 && sent != icon_version) {
        // Built at most once per flush, and only if some page needs it. current_icon() takes the
        // lock again, so it has to be called outside the block above. If the icon changed in the
        // meantime, the newer one goes out now and again with the flush that change scheduled.
        if (!icon) icon = current_icon();
        server_->send(session, *icon);
        sent = icon_version;
      }
      server_->send(session, picture);
    }
    // Called without the lock, since a handler may well call back into the framework, for example
    // to hide the window that lost focus, and would otherwise deadlock.
    for (const auto& [label, event] : events) events_.on_window_event(label, event);
  }

  std::string current_icon() {
    std::lock_guard lock(mutex_);
    return icon_message(model_.tray_icon(), model_.tray_icon_version());
  }

  // ServerEvents.
  std::optional<Page> page(const std::string& file, std::string_view host) override {
    // These three names belong to the program's own documents; every other name is looked up among
    // the desktop page's files.
    if (file == "index.html" || file == "app.js" || file == "app.css") {
      auto asset = ui_asset(file);
      if (!asset) return std::nullopt;
      if (file != "index.html")
        return Page{std::string(asset->content_type), std::string(asset->bytes), ""};
      return Page{std::string(asset->content_type), with_token_links(asset->bytes, token_),
                  document_policy(host)};
    }
    auto bytes = embedded_desktop_file(file);
    if (!bytes) return std::nullopt;
    if (file == "desktop.html") {
      return Page{"text/html; charset=utf-8", with_token_links(*bytes, token_),
                  desktop_policy(host)};
    }
    // Whatever is neither desktop.html nor a script is served as a style sheet, so a desktop file
    // of another kind needs a branch of its own here.
    const bool script = file.ends_with(".js");
    return Page{script ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8",
                std::string(*bytes), ""};
  }

  void opened(SessionId session, const std::string& window) override {
    if (window.empty()) {
      // 0 records that this page has no icon yet, and the flush brings it a first picture without
      // waiting for a change.
      desktops_[session] = 0;
      schedule_flush();
    } else {
      documents_[session] = window;
      document_sessions_.store(documents_.size());
    }
  }

  void closed(SessionId session) override {
    // A session is in only one of the two maps; erasing it from the other does nothing.
    desktops_.erase(session);
    documents_.erase(session);
    document_sessions_.store(documents_.size());
  }

  void message(SessionId session, std::string text) override {
    // Text that fails the depth check is not parsed at all. It becomes the same discarded value
    // that parse() returns for malformed text when exceptions are off, so one test below covers
    // both.
    const json m = json_depth_within(text) ? json::parse(text, nullptr, false) : json(json::value_t::discarded);
    // The order matters: operator[] on a const object requires the key to exist, so contains() has
    // to come first. The readers below rely on kind being a string.
    if (m.is_discarded() || !m.is_object() || !m.contains("kind") || !m["kind"].is_string()) {
      kLog.debug("ignoring a message that is not a JSON object with a kind");
      return;
    }
    // How the session was opened decides who reads the frame, whatever kind it names: a document
    // that sends "tray" does not reach desktop_message().
    if (auto document = documents_.find(session); document != documents_.end()) {
      document_message(session, document->second, m);
    } else if (desktops_.contains(session)) {
      desktop_message(m);
    }
  }

  void document_message(SessionId session, const std::string& window, const json& m) {
    const DocumentRequest request = read_document_frame(m);
    if (const auto* call = std::get_if<DocumentCall>(&request)) {
      // The command may finish long after this returns. The weak pointer keeps a pending reply
      // from holding the server alive; a reply that comes after the server is gone is dropped, and
      // send() drops one whose session has closed.
      std::weak_ptr<Server> server = server_;
      commands_->push(document_invocation(*call, window, [server, session](std::string frame) {
        if (auto live = server.lock()) live->send(session, std::move(frame));
      }));
    } else if (const auto* op = std::get_if<WindowOp>(&request)) {
      // The operation applies to the window this session was opened for, and its status is not
      // reported back to the document.
      switch (*op) {
        case WindowOp::Minimize:
          (void)change([&](DesktopModel& model) { return model.minimize(window); });
          break;
        case WindowOp::ToggleMaximize:
          (void)change([&](DesktopModel& model) { return model.toggle_maximize(window); });
          break;
        case WindowOp::Close:
          // Only asks: the model queues an event, the flush passes it to the program, and the
          // window stays until the program closes it.
          change([&](DesktopModel& model) {
            model.request_close(window);
            return 0;
          });
          break;
      }
    }
  }

  // A member of the page's message, or the fallback when it is missing or
  // of another type: what the page sends is never trusted to be well formed.
  static std::string text_of(const json& m, const char* key) {
    const auto found = m.find(key);
    return found != m.end() && found->is_string() ? found->get<std::string>() : std::string();
  }
  static double number_of(const json& m, const char* key) {
    const auto found = m.find(key);
    // NaN stands for a missing number, so the callers' isfinite() tests reject absent and
    // non-numeric values alike.
    return found != m.end() && found->is_number() ? found->get<double>() : std::nan("");
  }

  // Runs on the loop thread and calls the program's tray handlers directly. A kind that matches no
  // branch is ignored.
  void desktop_message(const json& m) {
    const std::string kind = m["kind"].get<std::string>();
    if (kind == "tray") {
      const std::string button = text_of(m, "button");
      const double x = number_of(m, "x");
      const double y = number_of(m, "y");
      if (!std::isfinite(x) || !std::isfinite(y)) return;
      TrayClick click;
      click.position = {x, y};
      if (button == "left") {
        click.button = MouseButton::Left;
      } else if (button == "right") {
        click.button = MouseButton::Right;
      } else if (button == "middle") {
        click.button = MouseButton::Middle;
      } else {
        return;
      }
      // read() has released the lock by the time the program hears of the click, so its handler is
      // free to move or show windows.
      if (read([](const DesktopModel& model) { return model.has_tray(); })) {
        events_.on_tray_click(click);
      }
    } else if (kind == "wheel") {
      const double notches = number_of(m, "notches");
      // The range is checked before the cast, because converting a double that does not fit an int
      // is undefined. The cast drops the fraction: -2.7 scrolls by -2, while 0.5 is below one
      // notch and is ignored.
      if (!std::isfinite(notches) || std::abs(notches) < 1.0 || std::abs(notches) > 100.0) return;
      if (read([](const DesktopModel& model) { return model.has_tray(); })) {
        events_.on_tray_scroll(static_cast<int>(notches));
      }
    } else if (kind == "blur") {
      change([](DesktopModel& model) {
        model.blur();
        return 0;
      });
    } else if (kind == "activate") {
      const std::string window = text_of(m, "window");
      (void)change([&](DesktopModel& model) { return model.focus(window); });
    } else if (kind == "move") {
      const std::string window = text_of(m, "window");
      const auto x = m.find("x");
      const auto y = m.find("y");
      // Only JSON integers count as positions: 10.5 or "10" leaves the window where it is.
      if (x == m.end() || y == m.end() || !x->is_number_integer() || !y->is_number_integer())
        return;
      (void)change([&](DesktopModel& model) {
        return model.set_position(window, x->get<std::int32_t>(), y->get<std::int32_t>());
      });
    }
  }

  // Not owned: the program's event handler has to outlive the framework.
  FrameworkEvents& events_;
  WebOptions options_;
  std::string token_;
  // Mutable so that read(), which is const, can lock it.
  mutable std::mutex mutex_;
  DesktopModel model_;                                         // guarded by mutex_
  std::map<std::string, std::shared_ptr<WebWindow>> handles_;  // guarded by mutex_
  std::map<SessionId, std::string> documents_;   // loop thread only: session → window label
  std::map<SessionId, std::uint64_t> desktops_;  // loop thread only: session → icon version sent
  // documents_.size(), for other threads: no event is built or posted for
  // nobody.
  std::atomic<std::size_t> document_sessions_{0};
  std::atomic<bool> flush_pending_{false};
  std::atomic<int> exit_code_{0};
  std::unique_ptr<CommandThread> commands_;
  // Kept only for its lifetime: destroying it removes the redirect page early.
  std::unique_ptr<OpenedBrowser> browser_;  // main thread only (run)
  // Last, so it goes first: its handlers point into this object.
  std::shared_ptr<Server> server_;
};

// This and the other changing operations return the model's status as it is, including the failure
// for a window that is gone.
Status WebWindow::show() {
  return owner_.change([&](DesktopModel& m) { return m.show(label_); });
}
Status WebWindow::hide() {
  return owner_.change([&](DesktopModel& m) { return m.hide(label_); });
}
Status WebWindow::focus() {
  return owner_.change([&](DesktopModel& m) { return m.focus(label_); });
}
Status WebWindow::unminimize() {
  return owner_.change([&](DesktopModel& m) { return m.unminimize(label_); });
}
Status WebWindow::close() {
  return owner_.change([&](DesktopModel& m) { return m.close(label_); });
}
Result<bool> WebWindow::visible() {
  return owner_.read([&](const DesktopModel& m) -> Result<bool> {
    const WindowState* w = m.find(label_);
    // find() returns null for a closed window; the text matches what the model's own operations
    // report.
    if (!w) return fail("the window " + label_ + " is gone");
    return w->visible;
  });
}
Result<Size> WebWindow::outer_size() {
  return owner_.read([&](const DesktopModel& m) -> Result<Size> {
    const WindowState* w = m.find(label_);
    if (!w) return fail("the window " + label_ + " is gone");
    // Copied out while the lock is held, in physical pixels, whereas set_size() takes logical
    // ones.
    return Size{w->rect.width, w->rect.height};
  });
}
Status WebWindow::set_size(double width, double height) {
  return owner_.change([&](DesktopModel& m) { return m.set_size(label_, width, height); });
}
Status WebWindow::set_physical_size(Size size) {
  return owner_.change([&](DesktopModel& m) { return m.set_physical_size(label_, size); });
}
Status WebWindow::set_position(std::int32_t x, std::int32_t y) {
  return owner_.change([&](DesktopModel& m) { return m.set_position(label_, x, y); });
}
Result<double> WebWindow::scale_factor() {
  return owner_.read([&](const DesktopModel& m) { return m.scale_factor(label_); });
}
Result<std::optional<Monitor>> WebWindow::current_monitor() {
  return owner_.read([&](const DesktopModel& m) { return m.current_monitor(label_); });
}
Status WebWindow::set_ignore_mouse(bool ignore) {
  return owner_.change([&](DesktopModel& m) { return m.set_ignore_mouse(label_, ignore); });
}
Status WebWindow::emit(std::string_view event, std::string_view payload) {
  // Only a missing window is a failure. If the window exists but no document of it is connected,
  // the event goes to nobody and the call still succeeds.
  if (!owner_.read([&](const DesktopModel& m) { return m.exists(label_); })) {
    return fail("the window " + label_ + " is gone");
  }
  owner_.emit_to(label_, event, payload);
  return {};
}

}  // namespace

Result<std::unique_ptr<WebFramework>> make_web_framework(FrameworkEvents& events,
                                                         WebOptions options) {
  // Checked before the options are moved into the framework, whose model takes the layout as
  // given. With two screens, primary may be 0 or 1; 2 is refused.
  if (options.layout.screens.empty() || options.layout.primary >= options.layout.screens.size()) {
    return fail("the desktop layout has no primary screen");
  }
  std::string token = options.token;
  // An empty token in the options asks for a random one; a given token is used as it is.
  if (token.empty()) {
    auto random = random_token();
    if (!random) return fail(random.error());
    token = std::move(*random);
  }
  auto framework = std::make_unique<WebFrameworkImpl>(events, std::move(options), std::move(token));
  // The framework is handed out only once it listens, so its users find server_ set. On failure it
  // is destroyed here and the caller gets just the error.
  if (auto listening = framework->listen(); !listening) return fail(listening.error());
  return std::unique_ptr<WebFramework>(std::move(framework));
}

}  // namespace ambrelle::web
