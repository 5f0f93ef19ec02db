#pragma once
// Start at login follows the setting: at every start and after a factory
// reset the registration is compared with the setting and put right.

#include "config/settings_store.hpp"
#include "framework/framework.hpp"
#include "support/guarded.hpp"
#include "support/result.hpp"

namespace ambrelle {

// Registers or unregisters when the registration and the setting differ
// (registers when the setting is on and the system cannot tell), and logs
// the outcome. Does nothing when the settings lock is poisoned.
void reconcile_start_at_login(Guarded<SettingsStore>& settings, Autostart& autostart);

}  // namespace ambrelle
