/*
 * Brings the system's registration in line with the setting, writing only when they differ.
 */
#include "app/start_at_login.hpp"

#include "support/log.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib"};

}  // namespace

void reconcile_start_at_login(Guarded<SettingsStore>& settings, Autostart& autostart) {
  bool wanted = false;
  {
    // Held only for this read, so the registration calls below run without the settings lock.
    auto store = settings.lock();
    if (!store) return;
    wanted = (*store)->settings().start_at_login;
  }
  auto registered = autostart.autostart_registered();
  // With the registration unknown, a setting that is off ends here.
  if (registered ? *registered == wanted : !wanted) return;
  if (auto set = autostart.set_autostart(wanted); set) {
    kLog.info("start-at-login set to {}", wanted);
  } else {
    kLog.warn("could not set start-at-login: {}", set.error());
  }
}

}  // namespace ambrelle
