#pragma once
// What the Linux display tests build in place of hardware: EDIDs, a sysfs
// folder with DRM connectors and backlights, the libddcutil stand-in's
// monitors, and logind on a message bus of the test's own.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>
#include <nlohmann/json.hpp>

#include "hw_display/edid_bytes.hpp"
#include "testing/private_bus.hpp"

namespace ambrelle::testing {

// A valid EDID base block: manufacturer (three letters), product code,
// 32-bit serial number and a monitor name descriptor (none when empty).
inline std::vector<std::uint8_t> make_edid(std::string_view manufacturer, std::uint16_t product,
                                           std::uint32_t serial, std::string_view name) {
  return hw_display::testing::edid_bytes({manufacturer, product, serial, name, {}});
}
std::string hex(const std::vector<std::uint8_t>& bytes);

// A sysfs tree, laid out as the kernel does: devices under devices/, the
// class folders as links into them.
class FakeSysfs {
 public:
  explicit FakeSysfs(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // class/drm/card0 and class/i2c-dev/i2c-0: a graphics card, and i2c-dev loaded.
  void add_card(bool i2c_dev = true);
  // class/drm/card0-<name>, with its EDID (none when empty) and the I2C bus
  // it answers DDC/CI on (a `ddc` link).
  void add_connector(const std::string& name, const std::vector<std::uint8_t>& edid,
                     std::optional<int> ddc_bus = std::nullopt, bool connected = true);
  void set_connected(const std::string& name, bool connected);
  // class/backlight/<name>, under the connector card0-<connector> when given.
  void add_backlight(const std::string& name, std::optional<std::string> connector, int maximum,
                     int current, const std::string& type = "raw");
  std::filesystem::path backlight_folder(const std::string& name) const;
  int brightness(const std::string& name) const;

 private:
  std::filesystem::path root_;
};

// logind's Session.SetBrightness on /org/freedesktop/login1/session/auto,
// on a dbus-daemon of its own, writing the backlight's brightness file under
// `sysfs_root`. Set DBUS_SYSTEM_BUS_ADDRESS to address() for the code under test.
// It speaks sd-bus: an implementation other than the program's own.
class LogindStandin {
 public:
  // Starts the bus; `serve` false leaves logind's name unowned (logind absent).
  explicit LogindStandin(std::filesystem::path sysfs_root, bool serve = true);
  ~LogindStandin();
  LogindStandin(const LogindStandin&) = delete;
  LogindStandin& operator=(const LogindStandin&) = delete;

  const std::string& address() const { return daemon_.address(); }
  bool ready() const { return !address().empty() && (bus_ != nullptr || !serving_); }
  // Answers AccessDenied from now on, as logind does for a caller without a session.
  void refuse() { refuse_ = true; }
  int calls() const { return calls_.load(); }

 private:
  static int set_brightness(sd_bus_message* message, void* self, sd_bus_error* error);
  void serve();

  PrivateBus daemon_;
  std::filesystem::path root_;
  bool serving_ = true;
  sd_bus* bus_ = nullptr;  // the serving thread's once it runs
  std::atomic<bool> stop_{false};
  std::atomic<bool> refuse_{false};
  std::atomic<int> calls_{0};
  std::thread thread_;
};

}  // namespace ambrelle::testing
