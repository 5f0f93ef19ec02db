#pragma once
// The desktop side of the StatusNotifierItem protocol, for the tray icon's
// tests (on a session bus of the test's own, testing/private_bus.hpp): a
// StatusNotifierWatcher that can come, go and come back, and a host that
// hears the items' signals and reads their properties. They speak sd-bus,
// linked here only: an implementation other than the program's own.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "testing/private_bus.hpp"

namespace ambrelle::testing {

// A connection to the session bus, processed on a thread of its own.
class ServedConnection {
 public:
  ServedConnection();
  virtual ~ServedConnection();
  ServedConnection(const ServedConnection&) = delete;
  ServedConnection& operator=(const ServedConnection&) = delete;

 protected:
  // Call from the subclass's constructor, once its matches and objects are in.
  void serve();
  // Ends the thread and leaves the bus (call first in a subclass's destructor).
  void leave();

  sd_bus* bus_ = nullptr;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// org.kde.StatusNotifierWatcher: records the items registered with it.
// `answers` false leaves every registration unanswered, as a hung watcher does.
class Watcher : public ServedConnection {
 public:
  explicit Watcher(bool answers = true);
  ~Watcher() override;
  std::vector<std::string> items() const;

 private:
  static int on_register(sd_bus_message* call, void* data, sd_bus_error* error);

  bool answers_;
  mutable std::mutex mutex_;
  std::vector<std::string> items_;  // guarded by mutex_
};

// A host: counts the items' change signals and sees names leave the bus.
class Host : public ServedConnection {
 public:
  Host();
  ~Host() override;
  int signals(const std::string& member) const;
  bool gone(const std::string& name) const;

 private:
  static int on_item_signal(sd_bus_message* signal, void* data, sd_bus_error* error);
  static int on_owner_changed(sd_bus_message* signal, void* data, sd_bus_error* error);

  mutable std::mutex mutex_;
  std::map<std::string, int> signals_;  // guarded by mutex_
  std::set<std::string> gone_;           // guarded by mutex_
};

// One pixmap of an IconPixmap property.
struct ReadPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
};

struct ReadToolTip {
  std::string icon_name;
  std::size_t icon_pixmaps = 0;
  std::string title;
  std::string description;
};

// What the StatusNotifierWatcher on the session bus says, whoever serves it
// (a panel's own); nothing when none answers.
struct WatcherView {
  std::vector<std::string> items;
  bool host_registered = false;
};
std::optional<WatcherView> read_watcher();

// Synchronous calls to an item, from the test's thread.
class Client {
 public:
  explicit Client(std::string item);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The property's value, or the error's name prefixed with "error: ".
  std::string text(const char* property);
  std::int64_t number(const char* property, char type);
  std::vector<ReadPixmap> pixmaps(const char* property);
  ReadToolTip tooltip();
  // Calls a method with two arguments; empty on success, else the error's name.
  std::string click(const char* method, std::int32_t x, std::int32_t y);
  std::string scroll(std::int32_t delta, const char* orientation);
  bool has_owner(const std::string& name);

  // Any call to the item's connection, its arguments as sd-bus takes them
  // after `types`: the reply to read, or the error's name.
  struct Answer {
    std::string error;  // "error: NAME" when the call failed
    std::unique_ptr<sd_bus_message, sd_bus_message* (*)(sd_bus_message*)> reply{
        nullptr, sd_bus_message_unref};
  };
  Answer call(const char* path, const char* interface, const char* member, const char* types, ...);

 private:
  std::string item_;
  sd_bus* bus_ = nullptr;
};

}  // namespace ambrelle::testing
