// On Linux the program comes from the distribution's package manager, which
// also updates it.

#include "updates/update_service.hpp"

namespace ambrelle {

Status installs_updates() {
  return fail("updates on Linux are installed by the package manager, not by Ambrelle");
}

Status launch_installer(const std::filesystem::path& installer) {
  (void)installer;
  return installs_updates();
}

}  // namespace ambrelle
