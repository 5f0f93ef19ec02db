#pragma once
// libddcutil, loaded when the first scan needs it rather than linked: the
// program then runs where it is not installed (and says so once), and a run
// that never scans real monitors (simulated displays) never maps it or its
// dependencies. The types are those of Debian's libddcutil-dev header; only
// the functions below are looked up.
//
// Threading: libddcutil's display handles belong to the thread that opened
// them; the display worker alone calls these.

#include <ddcutil_c_api.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "hw_display/display.hpp"
#include "support/result.hpp"

namespace hw_display::linux_display {

// The soname of the library this build was written against (Debian 12's libddcutil4).
inline constexpr const char* kLibddcutil = "libddcutil.so.4";

// The VCP code of a metric: brightness 0x10, contrast 0x12, and nothing
// else whatever value the enumeration holds.
constexpr DDCA_Vcp_Feature_Code vcp_code(Metric metric) {
  return metric == Metric::Brightness ? 0x10 : 0x12;
}
static_assert(vcp_code(Metric::Brightness) == 0x10 && vcp_code(Metric::Contrast) == 0x12);
static_assert(
    [] {
      for (int value = 0; value < 256; ++value) {
        const auto code = vcp_code(static_cast<Metric>(value));
        if (code != 0x10 && code != 0x12) return false;
      }
      return true;
    }(),
    "a level write reaches no VCP code but brightness and contrast");

class Libddcutil {
 public:
  DDCA_Status (*get_display_info_list2)(bool, DDCA_Display_Info_List**) = nullptr;
  void (*free_display_info_list)(DDCA_Display_Info_List*) = nullptr;
  DDCA_Status (*redetect_displays)() = nullptr;
  DDCA_Status (*open_display2)(DDCA_Display_Ref, bool, DDCA_Display_Handle*) = nullptr;
  DDCA_Status (*close_display)(DDCA_Display_Handle) = nullptr;
  DDCA_Status (*get_non_table_vcp_value)(DDCA_Display_Handle, DDCA_Vcp_Feature_Code,
                                         DDCA_Non_Table_Vcp_Value*) = nullptr;
  bool (*enable_verify)(bool) = nullptr;
  double (*get_sleep_multiplier)() = nullptr;
  const char* (*rc_name)(DDCA_Status) = nullptr;

  // Loads `library` (a soname searched the usual way, or a path) and looks
  // every function up; the loader's message when it cannot. The library
  // stays loaded until the process ends: it keeps threads and handlers of
  // its own that unloading would cut off.
  static ambrelle::Result<std::unique_ptr<Libddcutil>> load(const std::string& library);

  // A status as text: its symbolic name, or its number.
  std::string status_text(DDCA_Status status) const;

  // The one way to write to a monitor: a level, to the metric's VCP code.
  DDCA_Status set_level(DDCA_Display_Handle handle, Metric metric, std::uint16_t value) const {
    return set_non_table_vcp_value(handle, vcp_code(metric), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value & 0xFF));
  }

  // The least time to leave a monitor alone after a write: DDC/CI's delay,
  // stretched by this thread's sleep multiplier (libddcutil's setting for
  // monitors that need more) when it is above 1.
  std::chrono::milliseconds write_spacing() const;

 private:
  // Private so that nothing but set_level() can send a VCP code.
  DDCA_Status (*set_non_table_vcp_value)(DDCA_Display_Handle, DDCA_Vcp_Feature_Code, uint8_t,
                                         uint8_t) = nullptr;
};

}  // namespace hw_display::linux_display
