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

#include <memory>
#include <string>

#include "support/result.hpp"

namespace hw_display::linux_display {

// The soname of the library this build was written against (Debian 12's libddcutil4).
inline constexpr const char* kLibddcutil = "libddcutil.so.4";

struct Libddcutil {
  DDCA_Status (*get_display_info_list2)(bool, DDCA_Display_Info_List**) = nullptr;
  void (*free_display_info_list)(DDCA_Display_Info_List*) = nullptr;
  DDCA_Status (*redetect_displays)() = nullptr;
  DDCA_Status (*open_display2)(DDCA_Display_Ref, bool, DDCA_Display_Handle*) = nullptr;
  DDCA_Status (*close_display)(DDCA_Display_Handle) = nullptr;
  DDCA_Status (*get_non_table_vcp_value)(DDCA_Display_Handle, DDCA_Vcp_Feature_Code,
                                         DDCA_Non_Table_Vcp_Value*) = nullptr;
  DDCA_Status (*set_non_table_vcp_value)(DDCA_Display_Handle, DDCA_Vcp_Feature_Code, uint8_t,
                                         uint8_t) = nullptr;
  bool (*enable_verify)(bool) = nullptr;
  const char* (*rc_name)(DDCA_Status) = nullptr;

  // Loads `library` (a soname searched the usual way, or a path) and looks
  // every function up; the loader's message when it cannot. The library
  // stays loaded until the process ends: it keeps threads and handlers of
  // its own that unloading would cut off.
  static ambrelle::Result<std::unique_ptr<Libddcutil>> load(const std::string& library);

  // A status as text: its symbolic name, or its number.
  std::string status_text(DDCA_Status status) const;
};

}  // namespace hw_display::linux_display
