#pragma once
// Runs a test in a named time zone (an IANA name such as "Europe/Warsaw").
//
// Linux: sets TZ and calls tzset for the life of the object, then restores
// the previous zone. Windows under Wine: a process keeps the zone that TZ
// named when it started, so the object only reports whether the process runs
// in the zone; CMake starts the zone tests once per zone.

#include <optional>
#include <string>

namespace ambrelle::testing {

class LocalZone {
 public:
  explicit LocalZone(std::string zone);
  ~LocalZone();
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

  // Whether local time follows the zone now; skip the case when it does not.
  bool active() const { return active_; }

 private:
  std::string zone_;
  std::optional<std::string> previous_;
  bool active_ = false;
  bool switched_ = false;
};

// The zone the process started in (TZ), or empty.
std::string starting_zone();

}  // namespace ambrelle::testing
