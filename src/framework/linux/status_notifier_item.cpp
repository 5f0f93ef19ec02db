// Threading model: see status_notifier_item.hpp. Everything of the bus (the
// connection, the values the hosts read, the watcher's state) belongs to the
// tray thread, which opens nothing itself: start() opens the connection,
// takes the name and serves the object before the thread exists, and the
// thread closes it when it ends. Only the pending icon and tooltip cross
// threads, under mutex_.

#include "framework/linux/status_notifier_item.hpp"

#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "dbus/connection.hpp"
#include "framework/linux/tray_menu.hpp"
#include "framework/linux/tray_pixmaps.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/worker.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_framework::linux::tray"};

constexpr const char* kObjectPath = "/StatusNotifierItem";
constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The D-Bus menu is served at both and the Menu property names one of them.
// Naming the other makes a host drop the menu it shows: xfce4-panel pops it
// down and builds a new one only when the path changes.
constexpr const char* kMenuPaths[] = {"/MenuBar", "/MenuBar/Next"};

// Only the watcher's own comings and goings: every other client of the
// session bus changes owners too, and would wake the thread for nothing.
dbus::MatchRule watcher_owner_rule() {
  return {.sender = "org.freedesktop.DBus",
          .path = "/org/freedesktop/DBus",
          .interface = "org.freedesktop.DBus",
          .member = "NameOwnerChanged",
          .arg0 = kWatcher};
}

// What hosts learn from Introspect. No "Menu" property unless the item has
// a D-Bus menu (Options::menu): without one, hosts send ContextMenu on a
// right click and the program opens its own menu window.
constexpr const char* kIntrospection =
    " <interface name=\"org.kde.StatusNotifierItem\">\n"
    "  <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
    "  <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
    "  <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "  <property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "  <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
    "  <property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
    "  <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
    "  <method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" "
    "type=\"i\" direction=\"in\"/></method>\n"
    "  <method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg "
    "name=\"y\" type=\"i\" direction=\"in\"/></method>\n"
    "  <method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" "
    "type=\"i\" direction=\"in\"/></method>\n"
    "  <method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/><arg "
    "name=\"orientation\" type=\"s\" direction=\"in\"/></method>\n"
    "  <signal name=\"NewTitle\"/>\n"
    "  <signal name=\"NewIcon\"/>\n"
    "  <signal name=\"NewToolTip\"/>\n"
    "  <signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>\n"
    " </interface>\n";
// What the item adds to it when it has a D-Bus menu.
constexpr const char* kMenuIntrospection =
    "  <property name=\"Menu\" type=\"o\" access=\"read\"/>\n";

// Several items in one process (tests, a later second icon) each need a name.
std::atomic<unsigned> items_made{0};


bool same_image(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

dbus::Value pixmap_array(const std::vector<tray::Pixmap>& pixmaps) {
  std::vector<dbus::Value> items;
  items.reserve(pixmaps.size());
  for (const tray::Pixmap& pixmap : pixmaps) {
    items.push_back(dbus::Value::structure(
        {dbus::Value(pixmap.width), dbus::Value(pixmap.height), dbus::Value::bytes(pixmap.argb)}));
  }
  return dbus::Value::array("(iiay)", std::move(items));
}

}  // namespace

class StatusNotifierItem::Impl {
 public:
  Impl(TrayIconEvents& events, Options options) : events_(events), options_(std::move(options)) {}

  ~Impl() {
    worker_.stop();
    bus_.reset();  // the thread never ran
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  Status open();
  Status run() {
    return worker_.start(
        "lumo-tray", [this](Worker::Context& context) { serve(context); }, [this] { wake(); });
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
  void wake() {
    const std::uint64_t one = 1;
    // A full counter (2^64 - 2 rings unread) still wakes the poll.
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  }

  void serve(Worker::Context& context);
  void publish_changes();
  void register_with_watcher();
  dbus::Interface item_interface();

  // Bus handlers, on the tray thread.
  void on_registered(const dbus::Reply& reply);
  void on_watcher_owner(const dbus::Message& signal);
  dbus::MethodResult on_click(void (TrayIconEvents::*event)(Point), const dbus::Message& call);
  dbus::MethodResult on_scroll(const dbus::Message& call);
  void on_menu_opened(int path);
  dbus::Value tooltip() const;

  TrayIconEvents& events_;
  std::string name_;  // set by open(), fixed from then on
  int wake_fd_ = -1;  // an eventfd, written by any thread, read by the tray thread
  std::atomic<bool> registered_{false};

  // The tray thread's (open()'s before the thread starts).
  std::unique_ptr<dbus::Connection> bus_;
  Options options_;  // icon and tooltip: what the hosts were last told
  std::vector<tray::Pixmap> pixmaps_;
  bool told_no_watcher_ = false;
  int menu_path_ = 0;  // of kMenuPaths, the one the Menu property names

  std::mutex mutex_;
  std::optional<Image> pending_icon_;           // guarded by mutex_
  std::optional<std::string> pending_tooltip_;  // guarded by mutex_

  Worker worker_;  // last: stopped first, while everything it uses is there
};

Status StatusNotifierItem::Impl::open() {
  pixmaps_ = tray::pixmaps_of(options_.icon);
  if (pixmaps_.empty()) return fail("the tray image is empty or its pixels do not fill its size");

  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0)
    return fail(fmt::format("cannot make the tray's wake-up: {}", std::strerror(errno)));

  const std::string address = dbus::session_bus_address();
  if (address.empty()) return fail("neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set");
  auto bus = dbus::Connection::open(address);
  if (!bus) return fail(fmt::format("cannot reach the session bus: {}", bus.error()));
  bus_ = std::move(*bus);
  name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++items_made);
  if (auto taken = bus_->request_name(name_); !taken) {
    return fail(fmt::format("the session bus refused the name {}: {}", name_, taken.error()));
  }
  bus_->serve(kObjectPath, {item_interface()});
  if (options_.menu) {
    for (int i = 0; i < 2; ++i) {
      bus_->serve(kMenuPaths[i], {tray::menu_interface([this, i] { on_menu_opened(i); })});
    }
  }
  // Before the first registration, so that a watcher starting in between is heard.
  auto followed = bus_->add_match(
      watcher_owner_rule(), [this](const dbus::Message& signal) { on_watcher_owner(signal); });
  if (!followed)
    return fail(
        fmt::format("cannot follow the StatusNotifierWatcher: {}", followed.error().message));
  kLog.debug("the tray icon is on the session bus as {}", name_);
  return {};
}

// The item's object: what hosts read and call. The overlay and attention
// icons are empty (the badge is drawn into the icon), and so are the icon
// names: we send pixmaps only.
dbus::Interface StatusNotifierItem::Impl::item_interface() {
  const auto text = [](std::function<std::string()> value) {
    return [value = std::move(value)] { return dbus::Value(value()); };
  };
  const auto click = [this](void (TrayIconEvents::*event)(Point)) {
    return [this, event](const dbus::Message& call) { return on_click(event, call); };
  };
  dbus::Interface item;
  item.name = kInterface;
  item.properties = {
      {"Category", "s", text([] { return "ApplicationStatus"; })},
      {"Id", "s", text([this] { return options_.id; })},
      {"Title", "s", text([this] { return options_.title; })},
      {"Status", "s", text([] { return "Active"; })},
      // No window of ours stands for the item.
      {"WindowId", "i", [] { return dbus::Value(std::int32_t{0}); }},
      // A left click activates instead of opening a menu.
      {"ItemIsMenu", "b", [] { return dbus::Value(false); }},
      {"IconName", "s", text([] { return ""; })},
      {"IconPixmap", "a(iiay)", [this] { return pixmap_array(pixmaps_); }},
      {"OverlayIconName", "s", text([] { return ""; })},
      {"OverlayIconPixmap", "a(iiay)", [] { return pixmap_array({}); }},
      {"AttentionIconName", "s", text([] { return ""; })},
      {"AttentionIconPixmap", "a(iiay)", [] { return pixmap_array({}); }},
      {"ToolTip", "(sa(iiay)ss)", [this] { return tooltip(); }},
  };
  if (options_.menu) {
    item.properties.push_back(
        {"Menu", "o", [this] { return dbus::Value(dbus::ObjectPath{kMenuPaths[menu_path_]}); }});
  }
  item.methods = {
      {"Activate", "ii", click(&TrayIconEvents::on_activate)},
      {"SecondaryActivate", "ii", click(&TrayIconEvents::on_secondary_activate)},
      {"ContextMenu", "ii", click(&TrayIconEvents::on_context_menu)},
      {"Scroll", "is", [this](const dbus::Message& call) { return on_scroll(call); }},
  };
  item.introspection = kIntrospection;
  if (options_.menu) {
    item.introspection.insert(item.introspection.rfind(" </interface>"), kMenuIntrospection);
  }
  return item;
}

void StatusNotifierItem::Impl::serve(Worker::Context& context) {
  register_with_watcher();
  while (!context.stopping()) {
    publish_changes();
    if (auto processed = bus_->process(); !processed) {
      kLog.warn("lost the session bus ({}); the tray icon is gone for this run", processed.error());
      break;
    }
    if (context.stopping()) break;
    // Sleeps until the bus has something, the deadline of its pending calls
    // comes, or the thread is woken.
    if (auto waited = bus_->wait(std::nullopt, wake_fd_); !waited) {
      kLog.warn("cannot wait on the session bus ({}); the tray icon is gone for this run",
                waited.error());
      break;
    }
    std::uint64_t rings = 0;
    [[maybe_unused]] const auto read = ::read(wake_fd_, &rings, sizeof rings);
  }
  registered_ = false;
  // Leaving the bus gives up the name; every host drops the icon on that.
  bus_.reset();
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
      kLog.warn(
          "the new tray image is empty or its pixels do not fill its size; the icon stays as it "
          "was");
    } else {
      pixmaps_ = std::move(pixmaps);
      options_.icon = std::move(*icon);
      if (auto sent = bus_->emit_signal(kObjectPath, kInterface, "NewIcon"); !sent) {
        kLog.debug("could not announce the new tray icon: {}", sent.error());
      }
    }
  }
  if (tooltip && *tooltip != options_.tooltip) {
    options_.tooltip = std::move(*tooltip);
    if (auto sent = bus_->emit_signal(kObjectPath, kInterface, "NewToolTip"); !sent) {
      kLog.debug("could not announce the new tray tooltip: {}", sent.error());
    }
  }
}

void StatusNotifierItem::Impl::register_with_watcher() {
  auto sent = bus_->call_async(
      dbus::Message::method_call(kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem")
          .append(dbus::Value(name_)),
      [this](const dbus::Reply& reply) { on_registered(reply); });
  if (!sent)
    kLog.warn("could not ask the StatusNotifierWatcher to take the tray icon: {}", sent.error());
}

void StatusNotifierItem::Impl::on_registered(const dbus::Reply& reply) {
  if (reply) {
    registered_ = true;
    told_no_watcher_ = false;
    kLog.info("the StatusNotifierWatcher took the tray icon");
    return;
  }
  registered_ = false;
  const dbus::Error& error = reply.error();
  if (error.name == dbus::kErrorServiceUnknown || error.name == dbus::kErrorNameHasNoOwner) {
    // Normal on a desktop without a tray, and until the panel starts.
    if (!told_no_watcher_) {
      kLog.info(
          "no StatusNotifierWatcher on the session bus; the tray icon appears when a panel with a "
          "tray starts");
    }
    told_no_watcher_ = true;
  } else {
    kLog.warn("the StatusNotifierWatcher refused the tray icon: {} ({})", error.message,
              error.name);
  }
}

void StatusNotifierItem::Impl::on_watcher_owner(const dbus::Message& signal) {
  std::string name;
  std::string old_owner;
  std::string new_owner;
  if (!signal.read(name, old_owner, new_owner)) return;
  if (!new_owner.empty()) {
    kLog.debug("a StatusNotifierWatcher appeared; registering the tray icon with it");
    register_with_watcher();
  } else if (registered_.exchange(false)) {
    kLog.info("the StatusNotifierWatcher left; the tray icon returns with the next one");
  }
}

dbus::MethodResult StatusNotifierItem::Impl::on_click(void (TrayIconEvents::*event)(Point),
                                                      const dbus::Message& call) {
  std::int32_t x = 0;
  std::int32_t y = 0;
  call.read(x, y);  // "ii", as the method declares
  // The host waits for nothing the program does with the click: the
  // receiver posts it on, and the answer follows at once.
  (events_.*event)(Point{static_cast<double>(x), static_cast<double>(y)});
  return std::vector<dbus::Value>{};
}

// Hosts tell of one showing more than once (AboutToShow, then the "opened"
// event); what comes for the menu the Menu property no longer names is of a
// showing already taken.
void StatusNotifierItem::Impl::on_menu_opened(int path) {
  if (path != menu_path_) return;
  kLog.debug("the tray's host showed the menu; the program opens its own instead");
  menu_path_ = 1 - path;
  // The protocol has no signal for a new menu, and xfce4-panel re-reads the
  // properties only on those it has (not on the "NewMenu" some items send).
  if (auto sent = bus_->emit_signal(kObjectPath, kInterface, "NewToolTip"); !sent) {
    kLog.debug("could not tell the tray's host to drop its menu: {}", sent.error());
  }
  events_.on_menu_shown();
}

dbus::MethodResult StatusNotifierItem::Impl::on_scroll(const dbus::Message& call) {
  std::int32_t delta = 0;
  std::string orientation;
  call.read(delta, orientation);  // "is", as the method declares
  // Lower case by the protocol; some hosts capitalise.
  bool vertical = false;
  if (::strcasecmp(orientation.c_str(), "vertical") == 0) {
    vertical = true;
  } else if (::strcasecmp(orientation.c_str(), "horizontal") != 0) {
    return fail(dbus::Error{std::string(dbus::kErrorInvalidArgs),
                            "the orientation is vertical or horizontal"});
  }
  events_.on_scroll(delta, vertical);
  return std::vector<dbus::Value>{};
}

dbus::Value StatusNotifierItem::Impl::tooltip() const {
  const std::string& text = options_.tooltip;
  const std::size_t end = text.find('\n');
  std::string title = text.substr(0, end);
  std::string body =
      end == std::string::npos ? std::string() : escape_html(std::string_view(text).substr(end + 1));
  // No icon of its own (empty name and pixmaps): hosts show the item's.
  return dbus::Value::structure({dbus::Value(""), pixmap_array({}), dbus::Value(std::move(title)),
                                 dbus::Value(std::move(body))});
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusNotifierItem::~StatusNotifierItem() = default;

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::start(Options options,
                                                                      TrayIconEvents& events) {
  auto impl = std::make_unique<Impl>(events, std::move(options));
  if (auto opened = impl->open(); !opened)
    return fail("cannot show the tray icon: " + opened.error());
  if (auto running = impl->run(); !running)
    return fail("cannot show the tray icon: " + running.error());
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

void StatusNotifierItem::set_icon(const Image& icon) {
  impl_->set_icon(icon);
}
void StatusNotifierItem::set_tooltip(std::string_view text) {
  impl_->set_tooltip(text);
}
bool StatusNotifierItem::registered() const {
  return impl_->registered();
}
const std::string& StatusNotifierItem::bus_name() const {
  return impl_->bus_name();
}

}  // namespace ambrelle
