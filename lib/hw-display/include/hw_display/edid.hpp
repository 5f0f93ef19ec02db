#pragma once
// A monitor's identity from its EDID, for the platforms where the system gives
// us the EDID bytes rather than a device instance path (Linux: the RandR
// output property "EDID", the DRM connector's edid file, libddcutil). Both
// hardware libraries build ids with the rule below, so that the brightness
// record and the colour record of one monitor carry the same id, and a
// monitor keeps its id (and with it its per-display settings) when it is
// unplugged and plugged back, on any connector if it reports a serial.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hw_display/display.hpp"

namespace hw_display {

// What the EDID's base block says about who made the monitor.
struct EdidIdentity {
  // The three-letter PNP manufacturer id, "DEL", "GSM"; letters outside A-Z
  // read as '?'.
  std::string manufacturer;
  std::uint16_t product_code = 0;
  // The 32-bit serial number of the base block; 0 when the maker left it out.
  std::uint32_t serial_number = 0;
  // The serial number descriptor (0xFF), trimmed; empty when there is none.
  std::string serial_text;
  // The monitor name descriptor (0xFC), trimmed; empty when there is none.
  std::string monitor_name;

  friend bool operator==(const EdidIdentity&, const EdidIdentity&) = default;
};

// The identity in an EDID, or nothing when the bytes are not one: shorter
// than its 128-byte base block, without the fixed header, or with a base block
// whose checksum is wrong (an id from damaged bytes would not be stable).
// Extension blocks are ignored. Descriptor texts keep printable ASCII; other
// bytes read as '?'.
std::optional<EdidIdentity> parse_edid(std::span<const std::uint8_t> bytes);

// The id of a monitor with this identity, shaped like the Windows device
// instance path and unchanged by hardware_key:
//   DISPLAY\<manufacturer><product code, 4 upper-case hex digits>\<serial>
// where the serial is the serial descriptor's text if there is one, else the
// 32-bit serial number as 8 upper-case hex digits if it is not 0; a monitor
// with neither has no third part (see make_ids_distinct). Letters are upper
// case and characters other than letters, digits, '-' and '.' become '-'.
DisplayId edid_display_id(const EdidIdentity& identity);

// The id of a monitor the system shows without an EDID, from the name of the
// connector it hangs on ("DP-1", "HDMI-A-0"): OUTPUT\<name>, in the same
// character set as above.
DisplayId connector_display_id(std::string_view connector);

// Two monitors of one model that report no serial would share an id: in
// enumeration order the second gets "\2" appended, the third "\3" and so on.
// Both libraries enumerate connectors in the same order, so they agree.
void make_ids_distinct(std::vector<DisplayId>& ids);

}  // namespace hw_display
