/*
 * Tests the lookup of a location over HTTP, the label made for a place, and the step that stores a
 * result in the settings. No network is used: a scripted client maps URLs to prepared results, and
 * a factory hands it to ip_location, which tries ipapi.co before ipwho.is. The storing tests use
 * the same factory, with a scripted OS source ahead of it. Log lines are checked along with
 * results, since they tell why a provider was passed over.
 */
#include "location/location.hpp"

#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

constexpr const char* kFirst = "https://ipapi.co/json/";
constexpr const char* kSecond = "https://ipwho.is/";

// Answers each URL with what the test set up; a URL without an answer fails
// like a network that is down.
class ScriptedClient : public HttpClient {
 public:
  explicit ScriptedClient(std::map<std::string, Result<HttpResponse>> answers)
      : answers_(std::move(answers)) {}
  Result<HttpResponse> get(const std::string& url) override {
    asked.push_back(url);
    auto found = answers_.find(url);
    if (found == answers_.end()) return fail("could not resolve host");
    return found->second;
  }
  std::vector<std::string> asked;

 private:
  std::map<std::string, Result<HttpResponse>> answers_;
};

Result<HttpResponse> ok(std::string body) {
  return HttpResponse{200, std::move(body), false};
}

// The answers are captured by value and copied into a new client on each call, so the factory can
// outlive the map it was given and be called again.
HttpClientFactory scripted(std::map<std::string, Result<HttpResponse>> answers) {
  return [answers] { return Result<std::unique_ptr<HttpClient>>(std::make_unique<ScriptedClient>(answers)); };
}

TEST(IpLocationTest, ProvidersInOrderWithTheReasonsLogged) {
  struct Case {
    const char* name;
    std::map<std::string, Result<HttpResponse>> answers;
    std::optional<DetectedLocation> expected;
    std::vector<std::string> lines;  // each must be in the log
  };
  // Both country members are present and "Oslo, Norway" is expected, so country_name wins over
  // country.
  const std::string oslo = R"({"latitude": 59.9133, "longitude": 10.7389, "city": "Oslo", "country_name": "Norway", "country": "NO"})";
  // Where the second provider has no entry it fails as unreachable, so rejecting the first leaves
  // no location. Latitude 91 lies outside -90 to 90. In the Warsaw answer asn occurs twice but in
  // different objects, which is allowed; latitude twice in one object is refused. The over-long
  // body is rejected by its flag, as its size alone is within the limit.
  const std::vector<Case> cases = {
      {"the first answers",
       {{kFirst, ok(oslo)}},
       DetectedLocation{59.9133, 10.7389, "Oslo, Norway", "ipapi.co"},
       {"[ambrelle_lib::location][INFO] location from ipapi.co"}},
      {"null island goes on to the second",
       {{kFirst, ok(R"({"latitude": 0, "longitude": 0.0})")},
        {kSecond, ok(R"({"latitude": 52.23, "longitude": 21.01, "city": "Warsaw", "country": "Poland", "connection": {"asn": 1, "org": "x"}, "timezone": {"id": "Europe/Warsaw", "asn": 2}})")}},
       DetectedLocation{52.23, 21.01, "Warsaw, Poland", "ipwho.is"},
       {"[ambrelle_lib::location][DEBUG] ipapi.co returned null island, treating as unknown",
        "[ambrelle_lib::location][WARN] ipapi.co did not return a usable location",
        "[ambrelle_lib::location][INFO] location from ipwho.is"}},
      {"latitude 91 is unusable",
       {{kFirst, ok(R"({"latitude": 91, "longitude": 10})")}, {kSecond, ok(R"({"latitude": 10, "longitude": 10})")}},
       DetectedLocation{10, 10, std::nullopt, "ipwho.is"},
       {"[ambrelle_lib::location][WARN] ipapi.co did not return a usable location"}},
      {"a body past the limit",
       {{kFirst, HttpResponse{200, std::string(kMaxResponseBytes, ' '), true}}},
       std::nullopt,
       {"[ambrelle_lib::location][WARN] ipapi.co sent more than 65536 bytes",
        "[ambrelle_lib::location][DEBUG] ipwho.is request failed: could not resolve host",
        "[ambrelle_lib::location][ERROR] no geolocation provider answered; set a location manually"}},
      {"an error status, then a repeated member",
       {{kFirst, HttpResponse{503, "busy", false}},
        {kSecond, ok(R"({"latitude": 1, "longitude": 2, "latitude": 3})")}},
       std::nullopt,
       {"[ambrelle_lib::location][DEBUG] ipapi.co returned an error: HTTP status 503",
        "[ambrelle_lib::location][DEBUG] ipwho.is sent unexpected JSON: duplicate field `latitude`"}},
      {"a member of another type, then no JSON at all",
       {{kFirst, ok(R"({"latitude": "59.9", "longitude": 10})")}, {kSecond, ok("<html>")}},
       std::nullopt,
       {"[ambrelle_lib::location][DEBUG] ipapi.co sent unexpected JSON: `latitude` is not a number",
        "[ambrelle_lib::location][DEBUG] ipwho.is sent unexpected JSON: "}},
  };
  for (const auto& c : cases) {
    // A new capture per case keeps a line logged by an earlier case from satisfying this one.
    testing::LogCapture log;
    EXPECT_EQ(ip_location(scripted(c.answers)), c.expected) << c.name;
    for (const auto& line : c.lines) EXPECT_TRUE(log.contains(line)) << c.name << ": " << line;
  }
}

TEST(IpLocationTest, NoClientNoLookup) {
  testing::LogCapture log;
  EXPECT_FALSE(ip_location([] { return Result<std::unique_ptr<HttpClient>>(fail("no TLS")); }));
  EXPECT_TRUE(log.contains("[ambrelle_lib::location][ERROR] cannot build an HTTP client: no TLS"));
}

TEST(PlaceLabelTest, CityAndCountryTrimmedAndCut) {
  using L = std::optional<std::string>;
  const std::string hundred = std::string(50, 'a') + std::string(50, 'b');
  // 97 two-byte characters: cut after the 96th, not inside one.
  std::string polish;
  for (int i = 0; i < 97; ++i) polish += "\xC5\x82";  // ł
  // Joining comes before trimming: " Oslo " and " Norway " lose only the outer spaces of the
  // joined text. An empty city still counts as given and yields ", Norway", whereas a label of
  // nothing but spaces becomes no label. The cut counts characters, not bytes: of the 194 bytes in
  // polish, 192 remain, which is 96 letters of two bytes.
  const struct {
    L city, country, expected;
  } cases[] = {
      {"Oslo", "Norway", "Oslo, Norway"},
      {std::nullopt, "NO", "NO"},
      {"Oslo", std::nullopt, "Oslo"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "Norway", ", Norway"},
      {"  ", std::nullopt, std::nullopt},
      {" Oslo ", " Norway ", "Oslo ,  Norway"},
      {hundred, std::nullopt, hundred.substr(0, 96)},
      {polish, std::nullopt, polish.substr(0, 192)},
  };
  for (const auto& c : cases) EXPECT_EQ(place_label(c.city, c.country), c.expected) << c.city.value_or("-");
}

class DetectAndStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  Guarded<SettingsStore> settings_{dir_ / "settings.json"};
  int os_calls_ = 0;
  LocationSources from(std::optional<DetectedLocation> os, std::map<std::string, Result<HttpResponse>> http) {
    // The OS source counts its calls through this, so the returned sources must not outlive the
    // fixture.
    return {[this, os] {
              ++os_calls_;
              return os;
            },
            scripted(std::move(http))};
  }
  // Needs a lock that is not poisoned. The temporary guard lives to the end of the return
  // statement, so the value is copied out while the lock is held.
  std::optional<CachedLocation> cached() { return (*settings_.lock())->settings().cached_location; }
};

TEST_F(DetectAndStoreTest, StoresWhatItFindsAndSavesIt) {
  testing::LogCapture log;
  ASSERT_TRUE(detect_and_store(settings_, from(std::nullopt, {{kFirst, ok(R"({"latitude": 59.9133, "longitude": 10.7389, "city": "Oslo", "country": "NO"})")}}), 1781000000));
  EXPECT_EQ(cached(), (CachedLocation{59.9133, 10.7389, "Oslo, NO", 1781000000, "ipapi.co"}));
  // The log rounds to three decimals, 10.7389 to 10.739, while the stored value keeps them all.
  EXPECT_TRUE(log.contains("[ambrelle_lib::engine][INFO] location set to 59.913, 10.739 (Oslo, NO)"));
  // Loading the file anew shows that the change reached the disk and not just the store in memory.
  EXPECT_TRUE(SettingsStore::load(dir_ / "settings.json").settings().cached_location.has_value());
}

TEST_F(DetectAndStoreTest, TheOsComesFirstAndAnUnnamedPlaceSaysSo) {
  testing::LogCapture log;
  // The negative time -5 is stored as 0. The HTTP map is empty, so success can come only from the
  // OS source.
  ASSERT_TRUE(detect_and_store(settings_, from(DetectedLocation{1.5, 2.5, std::nullopt, "Windows location service"}, {}), -5));
  EXPECT_EQ(cached(), (CachedLocation{1.5, 2.5, std::nullopt, 0, "Windows location service"}));
  EXPECT_TRUE(log.contains("[ambrelle_lib::location][INFO] location from the OS location service"));
  EXPECT_TRUE(log.contains("location set to 1.500, 2.500 (unnamed)"));
}

TEST_F(DetectAndStoreTest, NothingFoundLeavesTheCachedLocation) {
  (void)(*settings_.lock())->update([](Settings& s) { s.cached_location = CachedLocation{1, 2, "Old", 5, "ipwho.is"}; });
  EXPECT_FALSE(detect_and_store(settings_, from(std::nullopt, {}), 1781000000));
  EXPECT_EQ(os_calls_, 1);
  EXPECT_EQ(cached(), (CachedLocation{1, 2, "Old", 5, "ipwho.is"}));
}

TEST_F(DetectAndStoreTest, APoisonedSettingsLockStoresNothing) {
  try {
    // The guard is destroyed while the exception unwinds, and that marks the lock as poisoned.
    auto held = settings_.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  // The OS source has a valid position, so the false result comes from the lock alone.
  EXPECT_FALSE(detect_and_store(settings_, from(DetectedLocation{1, 2, std::nullopt, "x"}, {}), 1));
}

}  // namespace
}  // namespace ambrelle
