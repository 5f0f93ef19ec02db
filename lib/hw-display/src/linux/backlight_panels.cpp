/*
 * Reads a panel's brightness from sysfs files and writes it through logind, converting between
 * percent and raw steps on the way. list() drops backlights without a usable range, and open()
 * wraps one in a control. The control reads the files itself but hands writes back to its
 * BacklightPanels, so the controls opened from one object share its bus connection. They ignore
 * the Metric argument and treat every request as brightness.
 */
#include "backlight_panels.hpp"

#include <utility>

#include <fmt/core.h>

#include "dbus/connection.hpp"
#include "ddc.hpp"
#include "support/log.hpp"

namespace hw_display::linux_display {
namespace {

namespace fs = std::filesystem;

constexpr ambrelle::log::Target kLog{"hw_display::platform_linux::panel"};

constexpr const char* kReadOperation = "backlight";
constexpr const char* kWriteOperation = "SetBrightness";

// logind answers within milliseconds; a bus that does not answer must not
// hold the display worker for long.
constexpr std::chrono::milliseconds kCallTimeout{5000};

// Raw 0 switches many backlights off altogether (a black screen the user
// cannot see to undo), so percent 0 is the dimmest lit step, 1.
VcpRange range_of(std::int64_t maximum) {
  // Callers pass only a maximum above 0, so the cast cannot wrap a negative number. A maximum of 1
  // keeps 0 as its minimum, since 1..1 would be an empty range with nothing to map percent onto.
  const auto top = static_cast<std::uint32_t>(maximum);
  return VcpRange{top > 1 ? 1u : 0u, top};
}

class BacklightControl final : public DisplayControl {
 public:
  BacklightControl(BacklightPanels& panels, fs::path folder)
      : panels_(panels), folder_(std::move(folder)), name_(folder_.filename().string()) {}

  Result<std::uint8_t> read_level(Metric) override {
    auto maximum = read_number(folder_ / "max_brightness");
    auto current = read_number(folder_ / "brightness");
    if (!maximum || !current) {
      return ambrelle::fail(DisplayError::failed(
          kReadOperation, fmt::format("cannot read the brightness of {}; it disappeared", name_)));
    }
    // Also keeps negative numbers away from the unsigned casts below. A maximum of 0 reads as 0
    // percent here, while write_level reports it as an error.
    if (*maximum <= 0 || *current < 0) return std::uint8_t{0};
    // With a maximum of 255 the range is 1..255, so a current value of 128 gives 127/254, or 50
    // percent.
    return percent_from_raw(static_cast<std::uint32_t>(std::min(*current, *maximum)),
                            range_of(*maximum));
  }

  Result<void> write_level(Metric, std::uint8_t percent) override {
    auto maximum = read_number(folder_ / "max_brightness");
    if (!maximum || *maximum <= 0) {
      return ambrelle::fail(DisplayError::failed(
          kWriteOperation, fmt::format("cannot read the range of {}; it disappeared", name_)));
    }
    // The maximum was read again just above, so the range is never a stored one. For 1..255, 50
    // percent gives 1 + 127 = 128.
    const std::uint32_t raw = raw_from_percent(percent, range_of(*maximum));
    if (auto set = panels_.set_brightness(name_, raw); !set) {
      return ambrelle::fail(DisplayError::failed(kWriteOperation, set.error()));
    }
    return {};
  }

 private:
  BacklightPanels& panels_;
  fs::path folder_;
  // Declared after folder_ because it is initialised from it, and members are initialised in
  // declaration order.
  std::string name_;
};

}  // namespace

BacklightPanels::BacklightPanels(fs::path sysfs_root) : root_(std::move(sysfs_root)) {}

// Defined here because the header only forward-declares Connection, and unique_ptr needs the
// complete type to delete it.
BacklightPanels::~BacklightPanels() = default;

std::vector<Backlight> BacklightPanels::list(const std::vector<Connector>& connectors) const {
  std::vector<Backlight> usable;
  for (Backlight& backlight : list_backlights(root_, connectors)) {
    auto maximum = read_number(backlight.folder / "max_brightness");
    if (!maximum || *maximum <= 0) {
      kLog.debug("{} reports no brightness range; leaving it out", backlight.name);
      continue;
    }
    usable.push_back(std::move(backlight));
  }
  return usable;
}

std::unique_ptr<DisplayControl> BacklightPanels::open(const PanelEntry& panel) {
  return std::make_unique<BacklightControl>(*this, fs::path(panel.path));
}

ambrelle::Status BacklightPanels::set_brightness(const std::string& name, std::uint32_t raw) {
  namespace dbus = ambrelle::dbus;
  // Whatever came since the last write is answered; a connection the bus
  // closed is opened again.
  if (bus_ != nullptr && !bus_->process()) bus_.reset();
  if (bus_ == nullptr) {
    auto bus = dbus::Connection::open_system(kCallTimeout);
    if (!bus) return ambrelle::fail("cannot reach the system bus: " + bus.error());
    bus_ = std::move(*bus);
  }
  // SetBrightness takes two strings and an unsigned 32-bit number, so raw must keep its type to
  // match the method's signature.
  auto reply = bus_->call(
      dbus::Message::method_call("org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                 "org.freedesktop.login1.Session", "SetBrightness")
          .append({dbus::Value("backlight"), dbus::Value(name), dbus::Value(raw)}),
      kCallTimeout);
  if (reply) return {};
  const dbus::Error& error = reply.error();
  // An error without a name is taken as no reply at all, so this test comes before the names are
  // compared. The connection is kept, and the next write's process() call decides whether to
  // reopen it.
  if (error.name.empty()) {
    return ambrelle::fail(fmt::format("logind did not answer: {}", error.message));
  }
  if (error.name == dbus::kErrorServiceUnknown || error.name == dbus::kErrorNameHasNoOwner) {
    return ambrelle::fail(fmt::format("logind is not on the system bus: {}", error.message));
  }
  return ambrelle::fail(fmt::format("logind refused: {} ({})", error.message, error.name));
}

}  // namespace hw_display::linux_display
