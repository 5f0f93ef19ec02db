/*
 * Builds, on disk and on a message bus, what the display tests use in place of hardware. FakeSysfs
 * writes plain files and relative links under its root, and LogindStandin answers SetBrightness
 * from a thread of its own by rewriting a brightness file in such a tree. That file is where the
 * two meet, so both need the same root, and a backlight must be added before a call names it.
 */
#include "linux_fixtures.hpp"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/core.h>

#include "testing/temp_dir.hpp"

namespace ambrelle::testing {
namespace {

namespace fs = std::filesystem;

// The target is stored as given and resolved from the link's own folder: from class/drm,
// "../../devices/card0" leads to devices/card0 under the root. Throws when the link already
// exists.
void link(const fs::path& link, const fs::path& target) {
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(target, link);
}

}  // namespace

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

FakeSysfs::FakeSysfs(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_);
}

void FakeSysfs::add_card(bool i2c_dev) {
  fs::create_directories(root_ / "devices/card0");
  // Lets add_card() be called again, since creating the link a second time would throw.
  if (!fs::is_symlink(root_ / "class/drm/card0"))
    link(root_ / "class/drm/card0", "../../devices/card0");
  if (i2c_dev) fs::create_directories(root_ / "class/i2c-dev/i2c-0");
}

void FakeSysfs::add_connector(const std::string& name, const std::vector<std::uint8_t>& edid,
                              std::optional<int> ddc_bus, bool connected) {
  const fs::path folder = root_ / "devices/card0" / ("card0-" + name);
  fs::create_directories(folder);
  write_text(folder / "status", connected ? "connected\n" : "disconnected\n");
  std::ofstream(folder / "edid", std::ios::binary)
      .write(reinterpret_cast<const char*>(edid.data()), static_cast<std::streamsize>(edid.size()));
  if (ddc_bus) {
    const std::string bus = fmt::format("i2c-{}", *ddc_bus);
    fs::create_directories(root_ / "devices" / bus);
    // Resolved from the connector's folder: for DP-1 on bus 5, devices/card0/card0-DP-1/ddc leads
    // to devices/i2c-5.
    fs::create_directory_symlink("../../" + bus, folder / "ddc");
  }
  link(root_ / "class/drm" / ("card0-" + name), "../../devices/card0/card0-" + name);
}

void FakeSysfs::set_connected(const std::string& name, bool connected) {
  write_text(root_ / "devices/card0" / ("card0-" + name) / "status",
             connected ? "connected\n" : "disconnected\n");
}

void FakeSysfs::add_backlight(const std::string& name, std::optional<std::string> connector,
                              int maximum, int current, const std::string& type) {
  const std::string parent =
      connector ? "devices/card0/card0-" + *connector : "devices/platform/" + name + "-device";
  const fs::path folder = root_ / parent / name;
  fs::create_directories(folder);
  write_text(folder / "max_brightness", fmt::format("{}\n", maximum));
  write_text(folder / "brightness", fmt::format("{}\n", current));
  write_text(folder / "type", type + "\n");
  // Leads to the folder holding the backlight, which is the connector's own when one was given.
  fs::create_directory_symlink("..", folder / "device");
  link(root_ / "class/backlight" / name, "../../" + parent + "/" + name);
}

fs::path FakeSysfs::backlight_folder(const std::string& name) const {
  return root_ / "class/backlight" / name;
}

int FakeSysfs::brightness(const std::string& name) const {
  return std::atoi(read_text(backlight_folder(name) / "brightness").c_str());
}

LogindStandin::LogindStandin(fs::path sysfs_root, bool serve)
    : root_(std::move(sysfs_root)), serving_(serve) {
  // Leaves bus_ null. ready() is then false without an address, and true when only `serve` was
  // false.
  if (!serve || address().empty()) return;

  // Static because the bus dispatches through this table from the serving thread, after the
  // constructor has returned.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("SetBrightness", "ssu", "", &LogindStandin::set_brightness,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address().c_str());
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0 || sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1/session/auto",
                               "org.freedesktop.login1.Session", vtable, this) < 0) {
    sd_bus_flush_close_unref(bus);
    return;
  }
  // Set before the thread starts, as serve() reads it. After a failure above it stays null, which
  // ready() reports.
  bus_ = bus;
  thread_ = std::thread(&LogindStandin::serve, this);
}

LogindStandin::~LogindStandin() {
  stop_ = true;
  // Joined before the bus is closed, so the two threads never use it at once. An idle serve() sees
  // stop_ after a wait of at most 50 ms.
  if (thread_.joinable()) thread_.join();
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

void LogindStandin::serve() {
  while (!stop_) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r > 0) continue;
    if (r < 0) break;
    sd_bus_wait(bus_, 50'000);
  }
}

int LogindStandin::set_brightness(sd_bus_message* message, void* self, sd_bus_error* error) {
  auto* logind = static_cast<LogindStandin*>(self);
  // Counted before any check, so refused and invalid calls show in calls() too.
  ++logind->calls_;
  const char* subsystem = nullptr;
  const char* name = nullptr;
  std::uint32_t value = 0;
  if (int r = sd_bus_message_read(message, "ssu", &subsystem, &name, &value); r < 0) return r;
  if (logind->refuse_) {
    return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                            "Not allowed to change the brightness of this device");
  }
  const fs::path file = logind->root_ / "class" / subsystem / name / "brightness";
  if (std::string_view(subsystem) != "backlight" || !fs::exists(file)) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no device %s", name);
  }
  // Written before the reply, so a caller that has its answer finds the new value in the file.
  write_text(file, fmt::format("{}\n", value));
  return sd_bus_reply_method_return(message, "");
}

}  // namespace ambrelle::testing
