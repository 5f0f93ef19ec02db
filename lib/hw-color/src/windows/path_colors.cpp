// Threading model: see path_colors.hpp.

#include "path_colors.hpp"

#include <windows.h>

#include <cstddef>
#include <optional>

#include <fmt/core.h>

#include "support/windows/wide_text.hpp"

namespace hw_color {
namespace {

// Windows 11 24H2's DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO_2, which
// mingw-w64's wingdi.h does not declare: the older record's fields with the
// bit field renamed, then the active colour mode
// (DISPLAYCONFIG_ADVANCED_COLOR_MODE: SDR 0, WCG 1, HDR 2).
struct AdvancedColorInfo2 {
  DISPLAYCONFIG_DEVICE_INFO_HEADER header;
  UINT32 flags;
  DISPLAYCONFIG_COLOR_ENCODING color_encoding;
  UINT32 bits_per_color_channel;
  UINT32 active_color_mode;
};
// DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO_2.
constexpr auto kGetAdvancedColorInfo2 = static_cast<DISPLAYCONFIG_DEVICE_INFO_TYPE>(15);

// These records go to the system as raw memory, so their layout must match what it expects; a
// header that lays them out differently stops the build here instead of yielding shifted fields.
// For the hand-written record, 20 bytes of header and three 4-byte fields put active_color_mode at
// 32, and its own 4 bytes make 36.
static_assert(sizeof(DISPLAYCONFIG_DEVICE_INFO_HEADER) == 20);
static_assert(sizeof(DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO) == 32);
static_assert(offsetof(DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO, value) == 20);
static_assert(sizeof(AdvancedColorInfo2) == 36);
static_assert(offsetof(AdvancedColorInfo2, flags) == 20);
static_assert(offsetof(AdvancedColorInfo2, active_color_mode) == 32);
static_assert(sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME) == 20 + 2 * CCHDEVICENAME);
static_assert(DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO == 9);
static_assert(DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME == 1);

// Packet must begin with its header member: the call gets a pointer to the header alone and learns
// from header.size how much room follows it for the answer. False covers every error alike,
// including a query type this system does not know.
template <typename Packet>
bool ask(Packet& packet, DISPLAYCONFIG_DEVICE_INFO_TYPE type, const LUID& adapter, UINT32 id) {
  packet.header.type = type;
  packet.header.size = sizeof(Packet);
  packet.header.adapterId = adapter;
  packet.header.id = id;
  return DisplayConfigGetDeviceInfo(&packet.header) == ERROR_SUCCESS;
}

// Empty when the system does not give the name; the path is still reported, only without one.
std::string source_name(const DISPLAYCONFIG_PATH_INFO& path) {
  DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
  if (!ask(source, DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME, path.sourceInfo.adapterId,
           path.sourceInfo.id)) {
    return {};
  }
  // narrow gets a bare pointer, so a terminator is forced into the last element to keep the read
  // inside the array.
  source.viewGdiDeviceName[CCHDEVICENAME - 1] = L'\0';
  return ambrelle::win::narrow(source.viewGdiDeviceName);
}

}  // namespace

ambrelle::Result<std::vector<PathColor>, std::string> query_path_colors() {
  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  std::vector<DISPLAYCONFIG_MODE_INFO> modes;
  // This starting value lets the loop run its first round; afterwards it means that the
  // configuration grew between the two calls.
  LONG status = ERROR_INSUFFICIENT_BUFFER;
  // The configuration can change between asking for the sizes and the
  // query: then the sizes are asked again.
  for (int attempt = 0; attempt < 3 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    UINT32 path_count = 0;
    UINT32 mode_count = 0;
    status = GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count);
    if (status != ERROR_SUCCESS) {
      return ambrelle::fail(fmt::format("GetDisplayConfigBufferSizes failed with {}", status));
    }
    paths.assign(path_count, {});
    modes.assign(mode_count, {});
    status = QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count,
                                modes.data(), nullptr);
    // The query writes back how many paths it filled in, which can be fewer than were allocated.
    // Without the trim, the zeroed entries left over would be reported as paths.
    if (status == ERROR_SUCCESS) paths.resize(path_count);
  }
  // Reached after three rounds with too small a buffer, or at once on any other error, since only
  // a short buffer repeats the loop.
  if (status != ERROR_SUCCESS) {
    return ambrelle::fail(fmt::format("QueryDisplayConfig failed with {}", status));
  }

  std::vector<PathColor> colours;
  colours.reserve(paths.size());
  for (const DISPLAYCONFIG_PATH_INFO& path : paths) {
    PathColor colour;
    colour.source_name = source_name(path);
    // The name belongs to the source side of the path, the colour state to its target, hence the
    // different adapter and id from those source_name uses.
    const LUID& adapter = path.targetInfo.adapterId;
    const UINT32 target = path.targetInfo.id;
    if (AdvancedColorInfo2 info2{}; ask(info2, kGetAdvancedColorInfo2, adapter, target)) {
      colour.color_mode = info2.active_color_mode;
    } else if (DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO info{};
               ask(info, DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO, adapter, target)) {
      colour.color_flags = info.value;
    }
    // A path is added even when neither query was answered, so the result has one entry per active
    // path, in the order of the listing.
    colours.push_back(std::move(colour));
  }
  return colours;
}

}  // namespace hw_color
