#pragma once
// Laptop panels and monitor names through the WMI classes of root\WMI:
// WmiMonitorID (friendly names), WmiMonitorBrightnessMethods (the panels, and
// WmiSetBrightness) and WmiMonitorBrightness (the current level).
//
// Portable: the COM calls come through WmiApi, so the connection rule, the row
// handling and the error paths are tested with scripted answers;
// windows/wmi_api.cpp makes the real calls. Threading: the display worker
// alone uses these objects (COM in its multithreaded apartment).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hw_display/cached_display_backend.hpp"
#include "support/result.hpp"

namespace hw_display {

// An array of integers, one element per array element; nullopt for an element
// that is not an integer.
using WmiIntegers = std::vector<std::optional<std::int64_t>>;
// A property value, as far as these classes need one; monostate for null and
// for every other type.
using WmiValue = std::variant<std::monostate, std::string, std::int64_t, WmiIntegers>;
// WMI property names ignore ASCII case ("__PATH" is "__Path").
struct WmiNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
// One result row: property name to value.
using WmiRow = std::map<std::string, WmiValue, WmiNameLess>;

// The WMI calls; failures carry the error's text.
class WmiApi {
 public:
  virtual ~WmiApi() = default;
  // Connects to root\WMI (locator, context, ConnectServer, proxy blanket).
  virtual ambrelle::Status connect() = 0;
  // A WQL query on the connection, forward-only and returning immediately.
  virtual ambrelle::Result<std::vector<WmiRow>> query(std::string_view wql) = 0;
  // WmiMonitorBrightnessMethods.WmiSetBrightness on the object `path`, with
  // Timeout 0 and Brightness `percent`.
  virtual ambrelle::Status set_brightness(const std::string& path, std::uint8_t percent) = 0;
};

class WmiPanels {
 public:
  explicit WmiPanels(std::unique_ptr<WmiApi> api);

  // Whether there is a connection. The first call makes the one attempt of
  // this object's lifetime; a failure is logged once and never retried.
  bool connected();
  // Friendly names from WmiMonitorID; empty without a connection.
  FriendlyNames friendly_names();
  // The panels that WmiMonitorBrightnessMethods lists; empty without a connection.
  std::vector<PanelEntry> list_panels();
  // The brightness control of a listed panel. This object must outlive it.
  std::unique_ptr<DisplayControl> open_panel(const PanelEntry& panel);

  WmiApi& api() { return *api_; }

 private:
  std::unique_ptr<WmiApi> api_;
  bool attempted_ = false;
  bool connected_ = false;
};

}  // namespace hw_display
