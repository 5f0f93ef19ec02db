// The real Windows location query (WinRT Geolocator), under Wine. Wine 8 has
// no Windows.Devices.Geolocation.Geolocator, so what is checked here is that
// its absence is a clean "nothing": within the wait, no crash, the reason in
// the log, and the next query free to start.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "location/location.hpp"
#include "location/os_location_query.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

TEST(OsLocationWindowsTest, WithoutAGeolocatorTheQueryGivesNothingWithinTheWait) {
  LogCapture log;
  OsLocationQueries queries(os_geolocation_api());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(queries.query(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - before, OS_LOCATION_WAIT + 1s);
  for (int i = 0; i < 100 && os_query_pending.load(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(os_query_pending.load());
  // Wine 8 registers no Geolocator class: its activation factory answers
  // REGDB_E_CLASSNOTREG, so the query ends at the access request.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[ambrelle_lib::location::platform_windows][DEBUG] "
                                      "RequestAccessAsync failed: 0x80040154"}));
}

}  // namespace
}  // namespace ambrelle
