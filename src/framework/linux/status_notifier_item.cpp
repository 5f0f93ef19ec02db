// Threading model: see status_notifier_item.hpp. Everything of the bus (the
// connection, the values the hosts read, the watcher's state) belongs to the
// tray thread, which opens nothing itself: start() opens the connection,
// takes the name and serves the object before the thread exists, and the
// thread closes it when it ends. Only the pending icon and tooltip cross
// threads, under mutex_.

#include "framework/linux/status_notifier_item.hpp"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "framework/linux/tray_pixmaps.hpp"
#include "support/linux/sd_bus_runtime.hpp"
#include "support/log.hpp"
#include "support/worker.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_framework::linux::tray"};

constexpr const char* kObjectPath = "/StatusNotifierItem";
constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Only the watcher's own comings and goings: every other client of the
// session bus changes owners too, and would wake the thread for nothing.
constexpr const char* kWatcherOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";

// Several items in one process (tests, a later second icon) each need a name.
std::atomic<unsigned> items_made{0};

// The tooltip's body is markup to the hosts (a subset of HTML); our text is
// plain, so a place named "A & B" must not turn into a broken tag.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

bool same_image(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

std::uint64_t monotonic_microseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

class StatusNotifierItem::Impl {
 public:
  Impl(const sd_bus_runtime::Api& api, TrayIconEvents& events, Options options)
      : api_(api), events_(events), options_(std::move(options)) {}

  ~Impl() {
    worker_.stop();
    if (bus_ != nullptr) api_.flush_close_unref(bus_);  // the thread never ran
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  Status open();
  Status run() {
    return worker_.start("lumo-tray", [this](Worker::Context& context) { serve(context); },
                         [this] { wake(); });
  }

  void set_icon(const Image& icon) {
    {
      std::lock_guard lock(mutex_);
      pending_icon_ = icon;
    }
    wake();
  }
  void set_tooltip(std::string_view text) {
    {
      std::lock_guard lock(mutex_);
      pending_tooltip_ = std::string(text);
    }
    wake();
  }

  bool registered() const { return registered_.load(); }
  const std::string& bus_name() const { return name_; }

 private:
  static const sd_bus_vtable kVtable[];

  void wake() {
    const std::uint64_t one = 1;
    // A full counter (2^64 - 2 rings unread) still wakes the poll.
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  }

  void serve(Worker::Context& context);
  bool wait_for_bus();
  void publish_changes();
  void register_with_watcher();

  // Bus callbacks, on the tray thread; `data` is the Impl.
  static int on_registered(sd_bus_message* reply, void* data, sd_bus_error* error);
  static int on_watcher_owner(sd_bus_message* signal, void* data, sd_bus_error* error);
  template <void (TrayIconEvents::*event)(Point)>
  static int on_click(sd_bus_message* call, void* data, sd_bus_error* error);
  static int on_scroll(sd_bus_message* call, void* data, sd_bus_error* error);
  static int get_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                      void* data, sd_bus_error*);
  static int get_number(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                        void* data, sd_bus_error*);
  static int get_pixmaps(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                         void* data, sd_bus_error*);
  static int get_tooltip(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                         void* data, sd_bus_error*);

  const sd_bus_runtime::Api& api_;
  TrayIconEvents& events_;
  std::string name_;  // set by open(), fixed from then on
  int wake_fd_ = -1;  // an eventfd, written by any thread, read by the tray thread
  std::atomic<bool> registered_{false};

  // The tray thread's (open()'s before the thread starts).
  sd_bus* bus_ = nullptr;
  Options options_;  // icon and tooltip: what the hosts were last told
  std::vector<tray::Pixmap> pixmaps_;
  bool told_no_watcher_ = false;

  std::mutex mutex_;
  std::optional<Image> pending_icon_;         // guarded by mutex_
  std::optional<std::string> pending_tooltip_;  // guarded by mutex_

  Worker worker_;  // last: stopped first, while everything it uses is there
};

// SD_BUS_VTABLE_START refers to libsystemd's sd_bus_object_vtable_format, a
// data symbol that would link the library into the program. sd-bus reads
// that reference only to learn whether the members carry parameter names
// for introspection; ours go without, and the reference stays null.
constexpr sd_bus_vtable vtable_start() {
  sd_bus_vtable start{};
  start.type = _SD_BUS_VTABLE_START;
  start.x.start = {sizeof(sd_bus_vtable), 0, nullptr};
  return start;
}

// The item's object. No "Menu" property: without one, hosts send ContextMenu
// on a right click and the program opens its own menu window.
const sd_bus_vtable StatusNotifierItem::Impl::kVtable[] = {
    vtable_start(),
    SD_BUS_PROPERTY("Category", "s", &Impl::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", &Impl::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", &Impl::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &Impl::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", &Impl::get_number, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", &Impl::get_number, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", &Impl::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &Impl::get_pixmaps, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", &Impl::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", &Impl::get_pixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", &Impl::get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", &Impl::get_pixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &Impl::get_tooltip, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", &Impl::on_click<&TrayIconEvents::on_activate>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", &Impl::on_click<&TrayIconEvents::on_secondary_activate>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", &Impl::on_click<&TrayIconEvents::on_context_menu>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", &Impl::on_scroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

Status StatusNotifierItem::Impl::open() {
  pixmaps_ = tray::pixmaps_of(options_.icon);
  if (pixmaps_.empty()) return fail("the tray image is empty or its pixels do not fill its size");

  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return fail(fmt::format("cannot make the tray's wake-up: {}", std::strerror(errno)));

  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if ((address == nullptr || *address == '\0') && (runtime == nullptr || *runtime == '\0')) {
    // What sd-bus would say ("No medium found") tells the user nothing.
    return fail("there is no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set");
  }
  if (const int r = api_.open_user(&bus_); r < 0) {
    bus_ = nullptr;
    return fail(fmt::format("cannot reach the session bus: {}", std::strerror(-r)));
  }
  name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++items_made);
  if (const int r = api_.request_name(bus_, name_.c_str(), 0); r < 0) {
    return fail(fmt::format("the session bus refused the name {}: {}", name_, std::strerror(-r)));
  }
  if (const int r = api_.add_object_vtable(bus_, nullptr, kObjectPath, kInterface, kVtable, this); r < 0) {
    return fail(fmt::format("cannot serve the tray icon: {}", std::strerror(-r)));
  }
  // Before the first registration, so that a watcher starting in between is heard.
  if (const int r = api_.add_match(bus_, nullptr, kWatcherOwnerRule, &Impl::on_watcher_owner, this); r < 0) {
    return fail(fmt::format("cannot follow the StatusNotifierWatcher: {}", std::strerror(-r)));
  }
  kLog.debug("the tray icon is on the session bus as {}", name_);
  return {};
}

void StatusNotifierItem::Impl::serve(Worker::Context& context) {
  register_with_watcher();
  while (!context.stopping()) {
    publish_changes();
    int r = 0;
    while ((r = api_.process(bus_, nullptr)) > 0 && !context.stopping()) {
    }
    if (r < 0) {
      kLog.warn("lost the session bus ({}); the tray icon is gone for this run", std::strerror(-r));
      break;
    }
    if (context.stopping() || !wait_for_bus()) break;
  }
  registered_ = false;
  // Leaving the bus gives up the name; every host drops the icon on that.
  bus_ = api_.flush_close_unref(bus_);
}

// Sleeps until the bus has something, the deadline of its pending calls
// comes, or the thread is woken. False when the bus cannot be waited on.
bool StatusNotifierItem::Impl::wait_for_bus() {
  const int fd = api_.get_fd(bus_);
  const int events = api_.get_events(bus_);
  std::uint64_t until = 0;
  const int timeout = api_.get_timeout(bus_, &until);
  if (fd < 0 || events < 0 || timeout < 0) {
    const int r = fd < 0 ? fd : events < 0 ? events : timeout;
    kLog.warn("cannot wait on the session bus ({}); the tray icon is gone for this run", std::strerror(-r));
    return false;
  }
  int wait_ms = -1;  // nothing pending: sleep until the bus or a wake-up
  if (until != UINT64_MAX) {
    const std::uint64_t now = monotonic_microseconds();
    const std::uint64_t left = until > now ? (until - now + 999) / 1000 : 0;
    wait_ms = static_cast<int>(std::min<std::uint64_t>(left, INT_MAX));
  }
  pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {wake_fd_, POLLIN, 0}};
  if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) {
    kLog.warn("cannot wait on the session bus ({}); the tray icon is gone for this run", std::strerror(errno));
    return false;
  }
  if ((fds[1].revents & POLLIN) != 0) {
    std::uint64_t rings = 0;
    [[maybe_unused]] const auto read = ::read(wake_fd_, &rings, sizeof rings);
  }
  return true;
}

// Takes what the callers left and tells the hosts what changed.
void StatusNotifierItem::Impl::publish_changes() {
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  {
    std::lock_guard lock(mutex_);
    icon.swap(pending_icon_);
    tooltip.swap(pending_tooltip_);
  }
  if (icon && !same_image(*icon, options_.icon)) {
    auto pixmaps = tray::pixmaps_of(*icon);
    if (pixmaps.empty()) {
      kLog.warn("the new tray image is empty or its pixels do not fill its size; the icon stays as it was");
    } else {
      pixmaps_ = std::move(pixmaps);
      options_.icon = std::move(*icon);
      if (const int r = api_.emit_signal(bus_, kObjectPath, kInterface, "NewIcon", nullptr); r < 0) {
        kLog.debug("could not announce the new tray icon: {}", std::strerror(-r));
      }
    }
  }
  if (tooltip && *tooltip != options_.tooltip) {
    options_.tooltip = std::move(*tooltip);
    if (const int r = api_.emit_signal(bus_, kObjectPath, kInterface, "NewToolTip", nullptr); r < 0) {
      kLog.debug("could not announce the new tray tooltip: {}", std::strerror(-r));
    }
  }
}

void StatusNotifierItem::Impl::register_with_watcher() {
  const int r = api_.call_method_async(bus_, nullptr, kWatcher, kWatcherPath, kWatcher,
                                       "RegisterStatusNotifierItem", &Impl::on_registered, this, "s",
                                       name_.c_str());
  if (r < 0) kLog.warn("could not ask the StatusNotifierWatcher to take the tray icon: {}", std::strerror(-r));
}

int StatusNotifierItem::Impl::on_registered(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto& self = *static_cast<Impl*>(data);
  const sd_bus_runtime::Api& api = self.api_;
  if (api.message_is_method_error(reply, nullptr) <= 0) {
    self.registered_ = true;
    self.told_no_watcher_ = false;
    kLog.info("the StatusNotifierWatcher took the tray icon");
    return 0;
  }
  self.registered_ = false;
  const sd_bus_error* error = api.message_get_error(reply);
  if (api.error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      api.error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    // Normal on a desktop without a tray, and until the panel starts.
    if (!self.told_no_watcher_) {
      kLog.info("no StatusNotifierWatcher on the session bus; the tray icon appears when a panel with a tray starts");
    }
    self.told_no_watcher_ = true;
  } else {
    kLog.warn("the StatusNotifierWatcher refused the tray icon: {} ({})",
              error->message != nullptr ? error->message : "", error->name != nullptr ? error->name : "");
  }
  return 0;
}

int StatusNotifierItem::Impl::on_watcher_owner(sd_bus_message* signal, void* data, sd_bus_error*) {
  auto& self = *static_cast<Impl*>(data);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (self.api_.message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (new_owner != nullptr && *new_owner != '\0') {
    kLog.debug("a StatusNotifierWatcher appeared; registering the tray icon with it");
    self.register_with_watcher();
  } else if (self.registered_.exchange(false)) {
    kLog.info("the StatusNotifierWatcher left; the tray icon returns with the next one");
  }
  return 0;
}

template <void (TrayIconEvents::*event)(Point)>
int StatusNotifierItem::Impl::on_click(sd_bus_message* call, void* data, sd_bus_error*) {
  auto& self = *static_cast<Impl*>(data);
  std::int32_t x = 0;
  std::int32_t y = 0;
  if (const int r = self.api_.message_read(call, "ii", &x, &y); r < 0) return r;
  // Answer first: the host waits for nothing the program does with the click.
  const int r = self.api_.reply_method_return(call, "");
  (self.events_.*event)(Point{static_cast<double>(x), static_cast<double>(y)});
  return r;
}

int StatusNotifierItem::Impl::on_scroll(sd_bus_message* call, void* data, sd_bus_error* error) {
  auto& self = *static_cast<Impl*>(data);
  std::int32_t delta = 0;
  const char* orientation = nullptr;
  if (const int r = self.api_.message_read(call, "is", &delta, &orientation); r < 0) return r;
  // Lower case by the protocol; some hosts capitalise.
  bool vertical = false;
  if (::strcasecmp(orientation, "vertical") == 0) {
    vertical = true;
  } else if (::strcasecmp(orientation, "horizontal") != 0) {
    self.api_.error_set_const(error, SD_BUS_ERROR_INVALID_ARGS, "the orientation is vertical or horizontal");
    return -EINVAL;
  }
  const int r = self.api_.reply_method_return(call, "");
  self.events_.on_scroll(delta, vertical);
  return r;
}

int StatusNotifierItem::Impl::get_text(sd_bus*, const char*, const char*, const char* property,
                                       sd_bus_message* reply, void* data, sd_bus_error*) {
  const auto& self = *static_cast<const Impl*>(data);
  const std::string_view name = property;
  const char* text = "";  // the icon names: we send pixmaps only
  if (name == "Category") {
    text = "ApplicationStatus";
  } else if (name == "Id") {
    text = self.options_.id.c_str();
  } else if (name == "Title") {
    text = self.options_.title.c_str();
  } else if (name == "Status") {
    text = "Active";
  }
  return self.api_.message_append(reply, "s", text);
}

int StatusNotifierItem::Impl::get_number(sd_bus*, const char*, const char*, const char* property,
                                         sd_bus_message* reply, void* data, sd_bus_error*) {
  const auto& self = *static_cast<const Impl*>(data);
  // WindowId 0: no window of ours stands for the item. ItemIsMenu false:
  // a left click activates instead of opening a menu.
  return self.api_.message_append(reply, std::string_view(property) == "WindowId" ? "i" : "b", 0);
}

int StatusNotifierItem::Impl::get_pixmaps(sd_bus*, const char*, const char*, const char* property,
                                          sd_bus_message* reply, void* data, sd_bus_error*) {
  const auto& self = *static_cast<const Impl*>(data);
  const sd_bus_runtime::Api& api = self.api_;
  int r = api.message_open_container(reply, 'a', "(iiay)");
  // The overlay and attention icons are empty: the badge is drawn into the icon.
  if (std::string_view(property) == "IconPixmap") {
    for (const tray::Pixmap& pixmap : self.pixmaps_) {
      if (r >= 0) r = api.message_open_container(reply, 'r', "iiay");
      if (r >= 0) r = api.message_append(reply, "ii", pixmap.width, pixmap.height);
      if (r >= 0) r = api.message_append_array(reply, 'y', pixmap.argb.data(), pixmap.argb.size());
      if (r >= 0) r = api.message_close_container(reply);
    }
  }
  if (r >= 0) r = api.message_close_container(reply);
  return r;
}

int StatusNotifierItem::Impl::get_tooltip(sd_bus*, const char*, const char*, const char*,
                                          sd_bus_message* reply, void* data, sd_bus_error*) {
  const auto& self = *static_cast<const Impl*>(data);
  const std::string& text = self.options_.tooltip;
  const std::size_t end = text.find('\n');
  const std::string title = text.substr(0, end);
  const std::string body = end == std::string::npos ? std::string() : escaped(std::string_view(text).substr(end + 1));
  // No icon of its own (empty name and pixmaps): hosts show the item's.
  return self.api_.message_append(reply, "(sa(iiay)ss)", "", 0u, title.c_str(), body.c_str());
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusNotifierItem::~StatusNotifierItem() = default;

namespace {

// Where no session bus can be, libsystemd (and the libraries it brings) is
// not loaded to find that out: an address names one, else the runtime
// folder's "bus" socket must be there, as sd-bus would look.
Status session_bus_possible() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return {};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') {
    return fail("neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set");
  }
  struct stat info {};
  if (::stat((std::string(runtime) + "/bus").c_str(), &info) != 0) {
    return fail(std::string("cannot reach the session bus: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::start(Options options, TrayIconEvents& events) {
  if (auto possible = session_bus_possible(); !possible) {
    return fail("cannot show the tray icon: " + possible.error());
  }
  std::string why;
  const sd_bus_runtime::Api* api = sd_bus_runtime::load_library(why);
  if (api == nullptr) return fail("cannot show the tray icon: " + why);
  auto impl = std::make_unique<Impl>(*api, events, std::move(options));
  if (auto opened = impl->open(); !opened) return fail("cannot show the tray icon: " + opened.error());
  if (auto running = impl->run(); !running) return fail("cannot show the tray icon: " + running.error());
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

void StatusNotifierItem::set_icon(const Image& icon) { impl_->set_icon(icon); }
void StatusNotifierItem::set_tooltip(std::string_view text) { impl_->set_tooltip(text); }
bool StatusNotifierItem::registered() const { return impl_->registered(); }
const std::string& StatusNotifierItem::bus_name() const { return impl_->bus_name(); }

}  // namespace ambrelle
