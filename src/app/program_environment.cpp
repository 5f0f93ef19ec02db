/*
 * Copies the switches out of the process environment into one value, so later changes to the
 * environment do not reach it.
 */
#include "app/program_environment.hpp"

#include <cstdlib>

#include "hw_display/fake_display_backend.hpp"

namespace ambrelle {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

ProgramEnvironment ProgramEnvironment::read() {
  ProgramEnvironment environment;
  environment.log_level = variable("LUMO_LOG");
  environment.pin_panel = variable("LUMO_PIN_PANEL");
  // Set but empty counts as unset here, while the two above keep an empty string.
  if (auto fake = variable(hw_display::kFakeDisplaysVariable); fake && !fake->empty())
    environment.fake_displays = std::move(fake);
  return environment;
}

}  // namespace ambrelle
