#pragma once
// A dbus-daemon of the test's own, for code that talks to a bus: no
// activatable services (so that nothing of the machine starts on it), every
// name free to take, every message allowed. Linux only.

#include <optional>
#include <string>

#include "testing/environment.hpp"

namespace ambrelle::testing {

class PrivateBus {
 public:
  // Starts the daemon; address() is empty when it could not.
  PrivateBus();
  // Ends the daemon, which closes every connection to it.
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // Ends the daemon now, as a bus that goes away.
  void stop();

 private:
  std::string folder_;
  std::string address_;
  int pid_ = -1;
};

// A PrivateBus set as the session bus while it lives.
class PrivateSessionBus : public PrivateBus {
 public:
  PrivateSessionBus() : env_("DBUS_SESSION_BUS_ADDRESS", address()) {}

 private:
  ScopedEnv env_;
};

}  // namespace ambrelle::testing
