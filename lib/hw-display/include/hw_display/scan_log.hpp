#pragma once
// The scan log: a scan's description of each display goes to the log at info
// the first time it is seen and whenever it changes, and at debug while it
// stays the same. Both hardware libraries keep one per backend; a backend is
// used by one thread only, so there is no lock.

#include <string>
#include <unordered_set>

namespace hw_display {

class ScanLog {
 public:
  // Logs `line` (target hw_display::scan_log): at debug when the previous scan
  // recorded the same line, otherwise at info.
  void record(std::string line);
  // Ends the current scan: its lines become the ones the next scan compares with.
  void finish();

 private:
  std::unordered_set<std::string> previous_;
  std::unordered_set<std::string> current_;
};

}  // namespace hw_display
