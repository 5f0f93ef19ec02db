/*
 * Loads libddcutil at run time and fills a table of function pointers to call it through. load()
 * hands the table out only when every name was found, so write_spacing(), status_text() and the
 * inline set_level() use their pointers without a null check.
 */
#include "libddcutil.hpp"

#include <cmath>
#include <utility>

#include <fmt/core.h>

#include "ddc.hpp"
#include "support/linux/shared_library.hpp"

namespace hw_display::linux_display {
ambrelle::Result<std::unique_ptr<Libddcutil>> Libddcutil::load(const std::string& library) {
  ambrelle::SharedLibrary loaded;
  std::string why;
  if (!loaded.open(library.c_str(), why)) return ambrelle::fail(std::move(why));
  auto api = std::make_unique<Libddcutil>();
  loaded.bind("ddca_get_display_info_list2", api->get_display_info_list2);
  loaded.bind("ddca_free_display_info_list", api->free_display_info_list);
  loaded.bind("ddca_redetect_displays", api->redetect_displays);
  loaded.bind("ddca_open_display2", api->open_display2);
  loaded.bind("ddca_close_display", api->close_display);
  loaded.bind("ddca_get_non_table_vcp_value", api->get_non_table_vcp_value);
  loaded.bind("ddca_set_non_table_vcp_value", api->set_non_table_vcp_value);
  loaded.bind("ddca_enable_verify", api->enable_verify);
  loaded.bind("ddca_get_sleep_multiplier", api->get_sleep_multiplier);
  loaded.bind("ddca_rc_name", api->rc_name);
  // One absent name refuses the whole library: a half-filled table would end in a call through a
  // null pointer.
  if (!loaded.missing().empty()) {
    return ambrelle::fail(fmt::format("{} lacks {}", library, loaded.missing()));
  }
  return api;
}

std::chrono::milliseconds Libddcutil::write_spacing() const {
  const double multiplier = get_sleep_multiplier();
  // At most 10 by libddcutil's own rule; anything else is not believed.
  if (!(multiplier > 1.0 && multiplier <= 10.0)) return kDdcSetDelay;
  // Rounded up so that the wait is not cut short: a delay of 50 ms, say, times 1.25 is 62.5 and
  // becomes 63. NaN fails the range test above and gets the plain delay.
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(std::ceil(static_cast<double>(kDdcSetDelay.count()) * multiplier)));
}

std::string Libddcutil::status_text(DDCA_Status status) const {
  const char* name = rc_name(status);
  return name != nullptr ? std::string(name) : fmt::format("status {}", status);
}

}  // namespace hw_display::linux_display
