/*
 * Logs a line at info level when the previous scan did not have it, otherwise at debug; finish()
 * ends a scan and makes its lines the previous ones.
 */
#include "hw_display/scan_log.hpp"

#include <utility>

#include "support/log.hpp"

namespace hw_display {
namespace {
constexpr ambrelle::log::Target kLog{"hw_display::scan_log"};
}  // namespace

void ScanLog::record(std::string line) {
  if (previous_.contains(line)) {
    kLog.debug("{}", line);
  } else {
    kLog.info("{}", line);
  }
  current_.insert(std::move(line));
}

void ScanLog::finish() {
  previous_ = std::move(current_);
  current_.clear();
}

}  // namespace hw_display
