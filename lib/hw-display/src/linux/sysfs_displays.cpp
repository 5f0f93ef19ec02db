/*
 * Reads connectors, I2C buses and backlights out of a sysfs tree whose root the caller passes in.
 * connected_connectors() comes first: it gives each connected connector its id, and
 * list_backlights() takes that list to put a backlight under the id of the panel it lights.
 * Nothing is kept between calls, and a file or folder that cannot be read counts as empty instead
 * of raising an error.
 */
#include "sysfs_displays.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "hw_display/edid.hpp"
#include "hw_display/hardware_key.hpp"
#include "support/log.hpp"

namespace hw_display::linux_display {
namespace {

namespace fs = std::filesystem;

constexpr ambrelle::log::Target kLog{"hw_display::platform_linux::panel"};

// A file's bytes as they are (an EDID).
std::string read_bytes(const fs::path& file) {
  // Read to the end of the stream, since the size sysfs reports for a file does not tell how much
  // it holds. A file that cannot be opened gives an empty string.
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& file) {
  std::string text = read_bytes(file);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Folder names in a directory, sorted; none when it cannot be listed.
std::vector<std::string> entries(const fs::path& folder) {
  // Plain files are listed too, so callers pick what they want by name. Sorting matters because
  // directory order is unspecified, and the order here decides which of several equal ids gets a
  // suffix.
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Falls back to the path as given when it does not exist, so a missing link simply matches no
// connector folder later on.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

// "card0-DP-1" is a connector of card0; "card0" and "renderD128" are not.
bool is_connector(std::string_view name) {
  if (!name.starts_with("card")) return false;
  const auto dash = name.find('-');
  // At least one digit must stand between "card" and the dash: in "card0-DP-1" the dash is at 5,
  // while "card-DP-1" has it at 4 and is refused.
  return dash != std::string_view::npos && dash > 4 &&
         std::all_of(name.begin() + 4, name.begin() + static_cast<std::ptrdiff_t>(dash),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool is_internal(std::string_view connector) {
  return connector.starts_with("eDP") || connector.starts_with("LVDS") ||
         connector.starts_with("DSI");
}

std::optional<int> bus_number(std::string_view name) {
  if (!name.starts_with("i2c-")) return std::nullopt;
  int bus = 0;
  auto [end, error] = std::from_chars(name.data() + 4, name.data() + name.size(), bus);
  // The number must run to the end of the name: "i2c-7" gives 7, "i2c-7a" and "i2c-" give nothing.
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return bus;
}

int type_rank(std::string_view type) {
  // Documentation/ABI/stable/sysfs-class-backlight: firmware control is
  // preferred to platform control, which is preferred to raw control.
  if (type == "firmware") return 0;
  if (type == "platform") return 1;
  if (type == "raw") return 2;
  // An unknown or unreadable type sorts last, so it wins a panel only when no better backlight
  // claims the same id.
  return 3;
}

}  // namespace

std::optional<std::int64_t> read_number(const fs::path& file) {
  const std::string text = read_text(file);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be one number: "400" with its newline trimmed gives 400, while "400 x",
  // an empty file or a value beyond 64 bits gives nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<Connector> connected_connectors(const fs::path& root) {
  const fs::path drm = root / "class" / "drm";
  std::vector<Connector> connectors;
  for (const std::string& entry : entries(drm)) {
    if (!is_connector(entry)) continue;
    if (read_text(drm / entry / "status") != "connected") continue;
    Connector connector;
    // Cut at the first dash only, so "card0-HDMI-A-1" becomes "HDMI-A-1". The card number is lost,
    // and connectors of two cards can end up with the same name.
    connector.name = entry.substr(entry.find('-') + 1);
    // Kept as a resolved path because list_backlights() compares it with other resolved paths;
    // class/drm holds links.
    connector.folder = resolved(drm / entry);
    const std::string edid = read_bytes(connector.folder / "edid");
    connector.edid.assign(edid.begin(), edid.end());
    connector.internal = is_internal(connector.name);
    if (auto identity = parse_edid(connector.edid)) {
      connector.id = edid_display_id(*identity);
      connector.monitor_name = identity->monitor_name;
    } else {
      // Without a usable EDID the id follows the port, not the monitor plugged into it.
      connector.id = connector_display_id(connector.name);
    }
    connectors.push_back(std::move(connector));
  }
  // Two identical monitors can yield the same id. The ids are made distinct in connector order and
  // written back by position.
  std::vector<DisplayId> ids;
  for (const Connector& connector : connectors) ids.push_back(connector.id);
  make_ids_distinct(ids);
  for (std::size_t i = 0; i < ids.size(); ++i) connectors[i].id = ids[i];
  return connectors;
}

std::vector<int> connector_buses(const Connector& connector) {
  std::vector<int> buses;
  std::error_code error;
  // Only the last component of the link's target is needed, so the link is read without being
  // followed. A connector without it still has its subfolders searched below.
  const fs::path ddc = fs::read_symlink(connector.folder / "ddc", error);
  if (!error) {
    if (auto bus = bus_number(ddc.filename().string())) buses.push_back(*bus);
  }
  for (const std::string& entry : entries(connector.folder)) {
    if (auto bus = bus_number(entry)) buses.push_back(*bus);
  }
  return buses;
}

bool has_graphics_card(const fs::path& root) {
  auto names = entries(root / "class" / "drm");
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return name.starts_with("card"); });
}

bool has_i2c_devices(const fs::path& root) {
  return !entries(root / "class" / "i2c-dev").empty();
}

std::vector<Backlight> list_backlights(const fs::path& root,
                                       const std::vector<Connector>& connectors) {
  const fs::path folder = root / "class" / "backlight";
  std::vector<std::string> names = entries(folder);
  // A stable sort keeps backlights of equal rank in name order. The best type comes first, which
  // is what lets the duplicate check below keep the preferred one.
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return type_rank(read_text(folder / a / "type")) < type_rank(read_text(folder / b / "type"));
  });

  const Connector* only_internal = nullptr;
  int internal_with_edid = 0;
  for (const Connector& connector : connectors) {
    if (connector.internal && !connector.edid.empty()) {
      only_internal = &connector;
      ++internal_with_edid;
    }
  }
  // With two such panels there is no telling which one an unattached backlight belongs to, so
  // neither is taken.
  if (internal_with_edid != 1) only_internal = nullptr;
  // A laptop whose panel connector is there but not connected has its lid
  // closed (or its panel off): its backlights light nothing now.
  bool panel_off = false;
  if (internal_with_edid == 0) {
    for (const std::string& entry : entries(root / "class" / "drm")) {
      if (is_connector(entry) && is_internal(entry.substr(entry.find('-') + 1))) panel_off = true;
    }
  }

  std::vector<Backlight> backlights;
  for (const std::string& name : names) {
    Backlight backlight{name, folder / name, {}, {}};
    // A GPU's own backlight sits under its connector (card0-eDP-1/intel_backlight)
    // and links to it as its device.
    const fs::path self = resolved(backlight.folder);
    const fs::path device = resolved(backlight.folder / "device");
    auto owner = std::find_if(connectors.begin(), connectors.end(), [&](const Connector& c) {
      // The first test matches a backlight lying directly in the connector's folder, the second
      // one whose device link leads there.
      return c.folder == self.parent_path() || c.folder == device;
    });
    // A backlight whose own connector is in the list is kept whatever panel_off says.
    if (owner == connectors.end() && panel_off) {
      kLog.debug("{} lights a panel that is not connected; leaving it out", name);
      continue;
    }
    if (owner != connectors.end()) {
      backlight.id = owner->id;
      backlight.connector = owner->name;
    } else if (only_internal != nullptr) {
      backlight.id = only_internal->id;
      backlight.connector = only_internal->name;
    } else {
      // With no panel to tie it to, the id comes from the backlight's name and connector stays
      // empty, which marks it as a display of its own.
      backlight.id = hardware_key("BACKLIGHT\\" + name);
    }
    auto same = std::find_if(backlights.begin(), backlights.end(),
                             [&](const Backlight& b) { return b.id == backlight.id; });
    // A firmware and a raw backlight on a laptop's only panel both get that panel's id; the
    // firmware one was sorted first and stays.
    if (same != backlights.end()) {
      kLog.debug("{} lights the same panel as {}; driving {} only", name, same->name, same->name);
      continue;
    }
    backlights.push_back(std::move(backlight));
  }
  return backlights;
}

}  // namespace hw_display::linux_display
