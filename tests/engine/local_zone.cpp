/*
 * Points the whole process at another zone through TZ and puts the old value back on destruction;
 * on Windows it merely compares names.
 */
#include "local_zone.hpp"

#include <cstdlib>
#include <ctime>
#include <utility>

namespace ambrelle::testing {
namespace {

const std::string& zone_at_start() {
  // Read once, on the first call, so later TZ switches don't alter it.
  static const std::string zone = [] {
    const char* value = std::getenv("TZ");
    return std::string(value != nullptr ? value : "");
  }();
  return zone;
}

}  // namespace

std::string starting_zone() { return zone_at_start(); }

#ifdef _WIN32

LocalZone::LocalZone(std::string zone) : zone_(std::move(zone)) {
  active_ = zone_at_start() == zone_;
}

LocalZone::~LocalZone() = default;

#else

LocalZone::LocalZone(std::string zone) : zone_(std::move(zone)) {
  zone_at_start();  // remember the starting zone before the first switch
  // An unset TZ leaves previous_ empty, unlike one set to "", so the destructor knows to unset it.
  if (const char* value = std::getenv("TZ")) previous_ = value;
  setenv("TZ", zone_.c_str(), 1);
  tzset();
  active_ = true;
  switched_ = true;
}

LocalZone::~LocalZone() {
  if (!switched_) return;
  if (previous_) {
    setenv("TZ", previous_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

#endif

}  // namespace ambrelle::testing
