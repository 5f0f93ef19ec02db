#include "libddcutil.hpp"

#include <dlfcn.h>

#include <fmt/core.h>

namespace hw_display::linux_display {
namespace {

template <typename Function>
bool resolve(void* handle, const char* name, Function& function, std::string& missing) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    missing = name;
    return false;
  }
  // POSIX guarantees that a function's address survives the trip through void*.
  function = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace

ambrelle::Result<std::unique_ptr<Libddcutil>> Libddcutil::load(const std::string& library) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return ambrelle::fail(std::string(error != nullptr ? error : "dlopen failed"));
  }
  auto api = std::make_unique<Libddcutil>();
  std::string missing;
  const bool complete =
      resolve(handle, "ddca_get_display_info_list2", api->get_display_info_list2, missing) &&
      resolve(handle, "ddca_free_display_info_list", api->free_display_info_list, missing) &&
      resolve(handle, "ddca_redetect_displays", api->redetect_displays, missing) &&
      resolve(handle, "ddca_open_display2", api->open_display2, missing) &&
      resolve(handle, "ddca_close_display", api->close_display, missing) &&
      resolve(handle, "ddca_get_non_table_vcp_value", api->get_non_table_vcp_value, missing) &&
      resolve(handle, "ddca_set_non_table_vcp_value", api->set_non_table_vcp_value, missing) &&
      resolve(handle, "ddca_enable_verify", api->enable_verify, missing) &&
      resolve(handle, "ddca_rc_name", api->rc_name, missing);
  if (!complete) {
    // Left loaded: its constructors have run, and unloading is what is unsafe.
    return ambrelle::fail(fmt::format("{} lacks {}", library, missing));
  }
  return api;
}

std::string Libddcutil::status_text(DDCA_Status status) const {
  const char* name = rc_name(status);
  return name != nullptr ? std::string(name) : fmt::format("status {}", status);
}

}  // namespace hw_display::linux_display
