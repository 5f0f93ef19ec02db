// The real Linux location query (GeoClue2 over our D-Bus client) end to end
// against a GeoClue stand-in on a private bus given as the system bus.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "geoclue_standin.hpp"
#include "location/location.hpp"
#include "location/os_location_query.hpp"
#include "testing/environment.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::GeoClueStandin;
using testing::LogCapture;
using testing::ScopedEnv;

// The location module's lines only (not the D-Bus client's).
std::vector<std::string> location_lines(const LogCapture& log) {
  return log.matching("[ambrelle_lib::location");
}

OsLocationQueries queries_over(std::atomic<bool>& pending, std::chrono::milliseconds wait) {
  return OsLocationQueries(os_geolocation_api(), {}, wait, pending, os_geolocation_platform());
}

TEST(OsLocationLinuxTest, GeoClueGivesItsPlaceAndIsStoppedAfterwards) {
  GeoClueStandin geoclue;
  ASSERT_FALSE(geoclue.address().empty());
  geoclue.place(-33.87, 151.21);
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", geoclue.address());
  std::atomic<bool> pending{false};
  auto queries = queries_over(pending, OS_LOCATION_WAIT);
  LogCapture log;

  EXPECT_EQ(queries.query(),
            (DetectedLocation{-33.87, 151.21, std::nullopt, "GeoClue location service"}));
  EXPECT_TRUE(location_lines(log).empty());
  queries.stop();
  const GeoClueStandin::Seen seen = geoclue.seen();
  EXPECT_EQ(seen.desktop_id, "app.ambrelle");
  EXPECT_EQ(seen.accuracy, 4u);
  EXPECT_TRUE(seen.desktop_id_before_start);
  EXPECT_EQ(seen.starts, 1);
  EXPECT_EQ(seen.stops, 1);
  EXPECT_FALSE(pending.load());
}

// Each way of getting no location ends the query with nothing and one line
// saying why; the caller then goes on to the IP lookup.
TEST(OsLocationLinuxTest, EveryMissingOrRefusingServiceGivesNothingWithOneLine) {
  struct Case {
    const char* name;
    bool serve;
    std::optional<std::string> bus;  // DBUS_SYSTEM_BUS_ADDRESS; the stand-in's when absent
    GeoClueStandin::Start start;
    std::string line;
  };
  const Case cases[] = {
      {"no GeoClue on the bus", false, std::nullopt, GeoClueStandin::Start::Locates,
       "[ambrelle_lib::location::platform_linux][DEBUG] GeoClue gave no client: GeoClue is not on "
       "the system bus (org.freedesktop.DBus.Error.ServiceUnknown)"},
      {"no system bus", false, "unix:path=/nonexistent/system_bus_socket",
       GeoClueStandin::Start::Locates,
       "[ambrelle_lib::location::platform_linux][DEBUG] GeoClue gave no client: cannot reach the "
       "system bus: No such file or directory"},
      {"the agent refuses", true, std::nullopt, GeoClueStandin::Start::Refuses,
       "[ambrelle_lib::location::platform_linux][INFO] the OS declined location access (GeoClue: "
       "'app.ambrelle' disallowed, no agent or not allowed by the user); falling back to IP "
       "lookup"},
      {"no location within the wait", true, std::nullopt, GeoClueStandin::Start::StaysSilent,
       "[ambrelle_lib::location::platform_linux][INFO] the OS location service did not answer "
       "within 300ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeoClueStandin geoclue(c.serve);
    ASSERT_FALSE(geoclue.address().empty());
    geoclue.on_start(c.start);
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", c.bus.value_or(geoclue.address()));
    std::atomic<bool> pending{false};
    auto queries = queries_over(pending, 300ms);
    LogCapture log;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(queries.query(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // Before the stop, which ends a query still waiting with a line of its own.
    EXPECT_EQ(location_lines(log), std::vector<std::string>{c.line});
    queries.stop();
    EXPECT_FALSE(pending.load());
  }
}

// The program's teardown stops a query that GeoClue keeps waiting, whether
// it never sends a location or never even answers the client request: the
// caller's wait and the query's thread end at once, long before the wait
// would have run out.
TEST(OsLocationLinuxTest, StoppingEndsAWaitForGeoClue) {
  for (const bool hang : {false, true}) {
    SCOPED_TRACE(hang ? "GetClient never answered" : "no LocationUpdated");
    GeoClueStandin geoclue;
    ASSERT_FALSE(geoclue.address().empty());
    geoclue.on_start(GeoClueStandin::Start::StaysSilent);
    if (hang) geoclue.hang_get_client();
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", geoclue.address());
    std::atomic<bool> pending{false};
    auto queries = queries_over(pending, OS_LOCATION_WAIT);

    std::optional<DetectedLocation> answer{DetectedLocation{}};
    std::thread caller([&] { answer = queries.query(); });
    // Until the query is under way on the bus.
    for (int i = 0; i < 200 && !pending.load(); ++i) std::this_thread::sleep_for(5ms);
    if (!hang) {
      for (int i = 0; i < 400 && geoclue.seen().starts == 0; ++i) std::this_thread::sleep_for(5ms);
      ASSERT_EQ(geoclue.seen().starts, 1);
    } else {
      std::this_thread::sleep_for(200ms);
    }
    const auto before = std::chrono::steady_clock::now();
    queries.stop();
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_FALSE(pending.load());
    EXPECT_EQ(queries.query(), std::nullopt) << "no query after a stop";
  }
}

}  // namespace
}  // namespace ambrelle
