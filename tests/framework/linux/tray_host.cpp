/*
 * Plays the desktop's part in tray icon tests over sd-bus. Watcher and Host set up their objects
 * and matches on the constructing thread, then hand the connection to a background thread whose
 * callbacks fill mutex-guarded records that the test polls through const getters. Client and
 * read_watcher() have no thread: they make blocking calls on connections of their own. Failures
 * come back as values (text, -1, an empty result or nullopt), not as exceptions.
 */
#include "tray_host.hpp"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace ambrelle::testing {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Opens a new connection on each call, so the caller owns it and must close it. Null means the bus
// could not be reached.
sd_bus* connect() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  return bus;
}

// A failure reported over the bus carries an error name; a local one may have only the negative
// errno in r, so -ENOENT without a name gives "error: No such file or directory".
std::string error_text(const sd_bus_error& error, int r) {
  return std::string("error: ") + (error.name != nullptr ? error.name : std::strerror(-r));
}

}  // namespace

ServedConnection::ServedConnection() : bus_(connect()) {}

ServedConnection::~ServedConnection() { leave(); }

// From here until leave() has joined the thread, only that thread uses bus_, so anything that
// registers on the bus must come earlier. Without a connection no thread starts.
void ServedConnection::serve() {
  if (bus_ == nullptr) return;
  thread_ = std::thread([this] {
    while (!stop_) {
      const int r = sd_bus_process(bus_, nullptr);
      // A positive result means a message was handled and more may be queued, so the loop waits
      // only once the queue is empty.
      if (r > 0) continue;
      if (r < 0) break;
      // The timeout is in microseconds: 20 ms at most pass before stop_ is looked at again, which
      // bounds how long leave() blocks on a quiet bus.
      sd_bus_wait(bus_, 20'000);
    }
  });
}

// The thread must be joined before the connection is closed under it. A second call does nothing,
// as the thread is no longer joinable and bus_ is null; the base destructor relies on this after a
// subclass has already left.
void ServedConnection::leave() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (bus_ != nullptr) bus_ = sd_bus_flush_close_unref(bus_);
}

Watcher::Watcher(bool answers) : answers_(answers) {
  // Static because sd-bus keeps a pointer to the table. It holds no properties, so read_watcher()
  // gets nullopt from this watcher.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &Watcher::on_register, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  // The object goes in before the name is claimed, so whoever sees the name finds the object
  // behind it. If another connection already owns the name the request fails, nothing is served
  // and items() stays empty.
  if (bus_ == nullptr ||
      sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", vtable,
                               this) < 0 ||
      sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) < 0) {
    return;
  }
  serve();
}

// Leaving here, not just in the base destructor, stops the callbacks before mutex_ and items_ are
// destroyed.
Watcher::~Watcher() { leave(); }

std::vector<std::string> Watcher::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

int Watcher::on_register(sd_bus_message* call, void* data, sd_bus_error*) {
  auto& self = *static_cast<Watcher*>(data);
  const char* service = nullptr;
  if (const int r = sd_bus_message_read(call, "s", &service); r < 0) return r;
  {
    // Recorded before the reply is sent, so a caller that has its answer is already in items().
    // Repeated registrations are kept as separate entries.
    std::lock_guard lock(self.mutex_);
    self.items_.emplace_back(service);
  }
  // Returning 0 would let sd-bus go on and answer with an error itself; 1 ends the handling in
  // silence.
  if (!self.answers_) return 1;  // handled, never answered
  return sd_bus_reply_method_return(call, "");
}

Host::Host() {
  // The first match names no sender and no member, so signals from different items add up in one
  // count per member. The second hears owner changes for every name on the bus.
  if (bus_ == nullptr ||
      sd_bus_match_signal(bus_, nullptr, nullptr, kItemPath, kItemInterface, nullptr, &Host::on_item_signal, this) < 0 ||
      sd_bus_match_signal(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameOwnerChanged", &Host::on_owner_changed, this) < 0) {
    return;
  }
  serve();
}

Host::~Host() { leave(); }

int Host::signals(const std::string& member) const {
  std::lock_guard lock(mutex_);
  auto found = signals_.find(member);
  return found == signals_.end() ? 0 : found->second;
}

// Names are never removed: one that left and came back still counts as gone. Client::has_owner()
// tells the present state.
bool Host::gone(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return gone_.count(name) != 0;
}

int Host::on_item_signal(sd_bus_message* signal, void* data, sd_bus_error*) {
  auto& self = *static_cast<Host*>(data);
  std::lock_guard lock(self.mutex_);
  ++self.signals_[sd_bus_message_get_member(signal)];
  return 0;
}

int Host::on_owner_changed(sd_bus_message* signal, void* data, sd_bus_error*) {
  auto& self = *static_cast<Host*>(data);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  // An empty new owner means the name was released. A handover from :1.5 to :1.9 has a new owner
  // and is not recorded.
  if (*new_owner == '\0') {
    std::lock_guard lock(self.mutex_);
    self.gone_.insert(name);
  }
  return 0;
}

Client::Client(std::string item) : item_(std::move(item)), bus_(connect()) {}

Client::~Client() {
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

std::string Client::text(const char* property) {
  sd_bus_error error{};
  char* value = nullptr;
  const int r = sd_bus_get_property_string(bus_, item_.c_str(), kItemPath, kItemInterface, property, &error, &value);
  std::string result = r < 0 ? error_text(error, r) : std::string(value);
  std::free(value);
  sd_bus_error_free(&error);
  return result;
}

// Any type but 'b' is read as a 32-bit integer. A failed read gives -1, which for an integer
// property looks the same as a real -1.
std::int64_t Client::number(const char* property, char type) {
  sd_bus_error error{};
  std::int64_t result = -1;
  if (type == 'b') {
    // sd-bus writes a boolean as a whole int, so a bool here would be overrun.
    int value = 0;
    if (sd_bus_get_property_trivial(bus_, item_.c_str(), kItemPath, kItemInterface, property, &error, 'b', &value) >= 0)
      result = value;
  } else {
    std::int32_t value = 0;
    if (sd_bus_get_property_trivial(bus_, item_.c_str(), kItemPath, kItemInterface, property, &error, 'i', &value) >= 0)
      result = value;
  }
  sd_bus_error_free(&error);
  return result;
}

std::vector<ReadPixmap> Client::pixmaps(const char* property) {
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  std::vector<ReadPixmap> result;
  if (sd_bus_get_property(bus_, item_.c_str(), kItemPath, kItemInterface, property, &error, &reply, "a(iiay)") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(iiay)") >= 0) {
    // Entering returns 0 at the end of the array, which ends the loop. Each struct must be read in
    // wire order and exited before the next can be entered.
    while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
      ReadPixmap pixmap;
      const void* bytes = nullptr;
      std::size_t size = 0;
      sd_bus_message_read(reply, "ii", &pixmap.width, &pixmap.height);
      sd_bus_message_read_array(reply, 'y', &bytes, &size);
      const auto* begin = static_cast<const std::uint8_t*>(bytes);
      // The bytes belong to the reply, so they are copied before it is released.
      pixmap.argb.assign(begin, begin + size);
      sd_bus_message_exit_container(reply);
      result.push_back(std::move(pixmap));
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return result;
}

ReadToolTip Client::tooltip() {
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  ReadToolTip result;
  if (sd_bus_get_property(bus_, item_.c_str(), kItemPath, kItemInterface, "ToolTip", &error, &reply,
                          "(sa(iiay)ss)") >= 0 &&
      sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") >= 0) {
    const char* text = nullptr;
    sd_bus_message_read(reply, "s", &text);
    result.icon_name = text;
    // The pixmaps are only counted, by skipping each one; the array must then be exited before the
    // two strings after it can be read.
    sd_bus_message_enter_container(reply, 'a', "(iiay)");
    while (sd_bus_message_skip(reply, "(iiay)") > 0) ++result.icon_pixmaps;
    sd_bus_message_exit_container(reply);
    const char* title = nullptr;
    const char* description = nullptr;
    sd_bus_message_read(reply, "ss", &title, &description);
    result.title = title;
    result.description = description;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return result;
}

std::string Client::click(const char* method, std::int32_t x, std::int32_t y) {
  sd_bus_error error{};
  // The null reply pointer only discards the answer; the call still waits for it, so errors from
  // the item are seen.
  const int r = sd_bus_call_method(bus_, item_.c_str(), kItemPath, kItemInterface, method, &error, nullptr, "ii", x, y);
  std::string result = r < 0 ? error_text(error, r) : std::string();
  sd_bus_error_free(&error);
  return result;
}

std::string Client::scroll(std::int32_t delta, const char* orientation) {
  sd_bus_error error{};
  const int r = sd_bus_call_method(bus_, item_.c_str(), kItemPath, kItemInterface, "Scroll", &error, nullptr, "is",
                                   delta, orientation);
  std::string result = r < 0 ? error_text(error, r) : std::string();
  sd_bus_error_free(&error);
  return result;
}

Client::Answer Client::call(const char* path, const char* interface, const char* member,
                            const char* types, ...) {
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  va_list args;
  va_start(args, types);
  const int r = sd_bus_call_methodv(bus_, item_.c_str(), path, interface, member, &error, &reply,
                                    types, args);
  va_end(args);
  Answer answer;
  if (r < 0) answer.error = error_text(error, r);
  // The Answer takes over the reply's reference and releases it; strings read from it last only as
  // long as the Answer.
  answer.reply.reset(reply);
  sd_bus_error_free(&error);
  return answer;
}

bool Client::has_owner(const std::string& name) {
  sd_bus_error error{};
  int owned = 0;
  sd_bus_message* reply = nullptr;
  // Asks the bus itself, not the item, so it works after the item has gone. A failed call counts
  // as no owner.
  if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", &error, &reply, "s", name.c_str()) >= 0) {
    sd_bus_message_read(reply, "b", &owned);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return owned != 0;
}

std::optional<WatcherView> read_watcher() {
  sd_bus* bus = connect();
  if (bus == nullptr) return std::nullopt;
  constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
  sd_bus_error error{};
  char** items = nullptr;
  int host = 0;
  std::optional<WatcherView> view;
  // Both reads must succeed for a view. A watcher with no items still gives one, with an empty
  // list.
  if (sd_bus_get_property_strv(bus, kWatcher, "/StatusNotifierWatcher", kWatcher,
                               "RegisteredStatusNotifierItems", &error, &items) >= 0 &&
      sd_bus_get_property_trivial(bus, kWatcher, "/StatusNotifierWatcher", kWatcher,
                                  "IsStatusNotifierHostRegistered", &error, 'b', &host) >= 0) {
    view.emplace();
    view->host_registered = host != 0;
    for (char** item = items; item != nullptr && *item != nullptr; ++item)
      view->items.emplace_back(*item);
  }
  // Outside the branch above because the list may have been read although the second property
  // failed. The caller owns each string as well as the array.
  if (items != nullptr) {
    for (char** item = items; *item != nullptr; ++item) std::free(*item);
    std::free(items);
  }
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return view;
}

}  // namespace ambrelle::testing
