#pragma once
// The update flow as the commands see it (check_for_updates,
// install_update); the Updater (updater.hpp) is the program's one.
//
// Threading: both calls block on the network; callers run them on a
// command's task thread.

#include <optional>
#include <string>

#include "support/result.hpp"

namespace ambrelle {

class UpdateFlow {
 public:
  // One check: the offered version, none, or the error text in the user's
  // language.
  virtual Result<std::optional<std::string>> check() = 0;
  // Downloads, verifies and hands over to the installer. Returns only when
  // the hand-over did not happen (the error text) or after a restart was
  // requested.
  virtual Status install() = 0;

 protected:
  ~UpdateFlow() = default;
};

}  // namespace ambrelle
