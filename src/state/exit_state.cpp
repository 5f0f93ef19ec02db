/*
 * Sets and clears the exit flag; after leave_for_good() has run, take_back() no longer clears it.
 */
#include "state/exit_state.hpp"

namespace ambrelle {

void ExitState::hand_to_installer() {
  exiting_.store(true);
}

void ExitState::take_back() {
  std::lock_guard lock(mutex_);
  if (!leaving_) exiting_.store(false);
}

void ExitState::leave_for_good() {
  std::lock_guard lock(mutex_);
  leaving_ = true;
  exiting_.store(true);
}

}  // namespace ambrelle
