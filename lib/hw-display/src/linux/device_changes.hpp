#pragma once
// The kernel's word that a display may have come or gone: its device events
// (uevents, the ones udev itself listens to) for the DRM connectors, the
// backlights and the I2C buses, read from a netlink socket without a thread
// of its own.
//
// The engine asks what is attached every few seconds; walking sysfs for the
// answer each time costs dozens of system calls on a desktop whose displays
// have not changed in hours. With this the walk is done again only when the
// kernel said something that may change it. Where its events do not reach the
// program (a container whose network namespace is not the host's hears none)
// nothing can tell silence from calm, so the caller still walks sysfs now and
// then.
//
// Threading: one thread at a time; the caller serialises.

#include <string_view>

namespace hw_display::linux_display {

class DeviceChanges {
 public:
  // Opens the socket; without one, changed() is always true.
  DeviceChanges();
  ~DeviceChanges();
  DeviceChanges(const DeviceChanges&) = delete;
  DeviceChanges& operator=(const DeviceChanges&) = delete;

  // Whether an event that may change the attached displays arrived since the
  // last call (or events were lost, or none can be heard). Reads every event
  // waiting; never blocks.
  bool changed();

 private:
  int socket_ = -1;
};

// Whether one kernel event ("ACTION@DEVPATH", then NUL-separated KEY=VALUE
// lines) concerns a display: a DRM connector's hot-plug, a backlight, an I2C
// bus that a monitor's DDC/CI may sit on.
bool concerns_displays(std::string_view event);

}  // namespace hw_display::linux_display
