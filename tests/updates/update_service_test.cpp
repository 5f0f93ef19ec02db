// The update service against a scripted HTTP client: which endpoint decides,
// which manifests offer what, and what becomes of a downloaded package.

#include "updates/update_service.hpp"

#include <map>

#include <gtest/gtest.h>

#include "minisign_fixtures.hpp"
#include "package.hpp"
#include "testing/temp_dir.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"

namespace ambrelle {
namespace {

// The two endpoints in the order service() configures them, and the package address the manifests
// name. ScriptedClient uses them as map keys and opens no connection.
constexpr const char* kSite = "https://site.test/download/latest.json";
constexpr const char* kBucket = "https://bucket.test/latest.json";
constexpr const char* kPackageUrl = "https://site.test/Ambrelle-1.1.0-setup.exe";

// One scripted download. The tests fill it by position, as in {404, "not here"}, so the order of
// the fields matters.
struct Served {
  long status = 200;
  std::string body;
  bool announce_length = true;
};

// Answers each URL with what the test set up; a URL without an answer fails
// like a network that is down. Downloads arrive in pieces of 4096 bytes.
class ScriptedClient : public HttpClient {
 public:
  // The pages and files are the client's own, but `asked` is held by reference: the list must
  // outlive the client and goes on collecting across several clients.
  ScriptedClient(std::map<std::string, HttpResponse> pages, std::map<std::string, Served> files,
                 std::vector<std::string>& asked)
      : pages_(std::move(pages)), files_(std::move(files)), asked_(asked) {}

  Result<HttpResponse> get(const std::string& url) override {
    // Recorded before the lookup, so that an endpoint that is down counts as asked too.
    asked_.push_back(url);
    auto found = pages_.find(url);
    if (found == pages_.end()) return fail("could not resolve host");
    return found->second;
  }

  // Calls the sink as a transfer would: begin once with status and length, then the pieces in
  // order. An error status is handed on as it is, so refusing a 404 is left to the caller's side.
  // False from the sink ends the download with kDownloadStopped.
  Status download(const std::string& url, std::uint64_t max_bytes, DownloadSink& sink) override {
    asked_.push_back(url);
    auto found = files_.find(url);
    if (found == files_.end()) return fail("could not resolve host");
    const Served& served = found->second;
    // Stays empty when the length is not announced, like an answer without Content-Length.
    std::optional<std::uint64_t> length;
    if (served.announce_length) length = served.body.size();
    if (!sink.begin(served.status, length)) return fail(std::string(kDownloadStopped));
    for (std::size_t at = 0; at < served.body.size(); at += 4096) {
      // With a limit of 100000, 24 pieces (98304 bytes) pass; the 25th would end at 102400 and is
      // refused before the sink gets it.
      if (at + 4096 > max_bytes) return fail(download_too_large(max_bytes));
      // substr stops at the end of the body, so the last piece may be short: of 150001 bytes, 36
      // full pieces leave 2545.
      if (!sink.chunk(std::string_view(served.body).substr(at, 4096)))
        return fail(std::string(kDownloadStopped));
    }
    return {};
  }

 private:
  std::map<std::string, HttpResponse> pages_;
  std::map<std::string, Served> files_;
  std::vector<std::string>& asked_;
};

// Builds the JSON by joining text, so version and signature must not hold quotes or backslashes.
// The package is listed under kUpdatePlatform, the platform the tests were built for.
std::string manifest(const std::string& version,
                     const char* signature = fixtures::kPrehashedSignature) {
  // A signature spans several lines, and JSON allows no raw line break within a string, so each
  // becomes the two characters \n.
  std::string escaped;
  for (char c : std::string(signature))
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return R"({"version": ")" + version +
         R"(", "notes": "Warmer evenings", "pub_date": "2026-12-01T12:00:00Z",
             "platforms": {")" +
         std::string(kUpdatePlatform) + R"(": {"url": ")" + kPackageUrl + R"(", "signature": ")" +
         escaped + R"("}}})";
}

HttpResponse ok(std::string body) {
  return HttpResponse{200, std::move(body), false};
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  // Makes a new service whose factory hands out clients with copies of these pages and files. The
  // factory also captures the fixture, for asked_, so a service must not outlive its test.
  UpdateService service(std::map<std::string, HttpResponse> pages,
                        std::map<std::string, Served> files = {}) {
    UpdateConfig config{.endpoints = {kSite, kBucket},
                        .public_key = fixtures::kKeyABase64,
                        .download_folder = dir_.path()};
    return UpdateService(config, [this, pages, files] {
      return Result<std::unique_ptr<HttpClient>>(
          std::make_unique<ScriptedClient>(pages, files, asked_));
    });
  }
  // Counts the entries directly in the download folder; the {} is the end iterator. Partly written
  // files count as well.
  std::size_t files_left() const {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(dir_.path()), {}));
  }

  testing::TempDir dir_;
  std::vector<std::string> asked_;
};

TEST_F(UpdateServiceTest, OffersOnlyANewerVersion) {
  // The order is that of semantic versioning: a pre-release comes before its release, so
  // 1.0.0-rc.2 may move up to 1.0.0 but 1.0.0 not to 1.0.0-rc.9. What follows a plus sign takes no
  // part, which makes 1.0.0+rebuilt equal to 1.0.0.
  const struct {
    const char* running;
    const char* offered;
    bool offers;
  } cases[] = {
      {"1.0.0", "1.1.0", true},  {"1.0.0", "1.0.1-rc.1", true},     {"1.0.0-rc.2", "1.0.0", true},
      {"1.0.0", "1.0.0", false}, {"1.0.0", "1.0.0+rebuilt", false},  // the running version
      {"1.1.0", "1.0.9", false}, {"1.0.0", "1.0.0-rc.9", false},     // downgrades
  };
  for (const auto& c : cases) {
    // The result has two layers: the outer one fails when the check itself went wrong, the inner
    // one is empty when there is nothing newer. Both are asserted before the offer is read.
    auto found = service({{kSite, ok(manifest(c.offered))}}).check(c.running);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->has_value(), c.offers) << c.running << " -> " << c.offered;
    if (c.offers) {
      EXPECT_EQ((*found)->version, c.offered);
      EXPECT_EQ((*found)->notes, "Warmer evenings");
      EXPECT_EQ((*found)->pub_date, "2026-12-01T12:00:00Z");
      EXPECT_EQ((*found)->url, kPackageUrl);
      EXPECT_EQ((*found)->signature, fixtures::kPrehashedSignature);
    }
  }
}

TEST_F(UpdateServiceTest, UnreadableVersionsAreErrorsNotOffers) {
  // A bad version on either side is an error, first the offered one, then the running one, and the
  // message quotes the one at fault.
  auto found = service({{kSite, ok(manifest("latest"))}}).check("1.0.0");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "`latest` is not a semantic version");
  found = service({{kSite, ok(manifest("2.0.0"))}}).check("dev");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "`dev` is not a semantic version");
}

TEST_F(UpdateServiceTest, AsksTheEndpointsInOrderUntilOneGivesAManifest) {
  // The site answers: the bucket is never asked.
  auto found =
      service({{kSite, ok(manifest("1.0.0"))}, {kBucket, ok(manifest("9.0.0"))}}).check("1.0.0");
  // The site's 1.0.0 is not newer, yet its readable manifest settles the matter: the bucket's
  // 9.0.0 must not become an offer.
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
  EXPECT_EQ(asked_, (std::vector<std::string>{kSite}));

  // Down, an error status or an unreadable manifest: the bucket decides.
  for (auto site : {std::map<std::string, HttpResponse>{},
                    std::map<std::string, HttpResponse>{{kSite, {404, "", false}}},
                    std::map<std::string, HttpResponse>{{kSite, ok("<html>")}}}) {
    // asked_ belongs to the fixture and still holds the URLs of the check before; without this the
    // comparison below would see both rounds.
    asked_.clear();
    site[kBucket] = ok(manifest("1.2.0"));
    found = service(site).check("1.0.0");
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "1.2.0");
    EXPECT_EQ(asked_, (std::vector<std::string>{kSite, kBucket}));
  }

  // Neither: the last reason.
  found = service({{kSite, {500, "", false}}}).check("1.0.0");
  // The site's status 500 is passed over, because the bucket was asked after it and its failure is
  // the one reported. The next check swaps the roles.
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "could not resolve host");
  found = service({{kBucket, {503, "", false}}}).check("1.0.0");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "the update server answered with status 503");
}

TEST_F(UpdateServiceTest, SaysWhatIsWrongWithAManifest) {
  const std::string platform(kUpdatePlatform);
  // An empty signature counts as not set, while a number in place of the address gets a message of
  // its own. The last case expects the size error for a body of nothing but spaces.
  const struct {
    HttpResponse response;
    std::string error;
  } cases[] = {
      {ok(R"({"version": "2.0.0", "platforms": {")" + platform + R"(": {"signature": "s"}}})"),
       "the `url` field was not set on the updater response"},
      {ok(R"({"version": "2.0.0", "platforms": {")" + platform +
          R"(": {"url": "https://x/", "signature": ""}}})"),
       "the `signature` field was not set on the updater response"},
      {ok(R"({"version": "2.0.0", "platforms": {")" + platform +
          R"(": {"url": 5, "signature": "s"}}})"),
       "the `url` field of the updater response is not text"},
      {ok(R"({"platforms": {}})"), "the `version` field was not set on the updater response"},
      {ok(R"({"version": "2.0.0"})"), "the `platforms` field was not set on the updater response"},
      {ok(R"({"version": "2.0.0", "platforms": {"other-os": {}}})"),
       "the platform `" + platform + "` was not found on the updater response"},
      {ok("[1, 2]"), "the updater response is not a JSON object"},
      {HttpResponse{200, std::string(kMaxManifestBytes, ' '), true},
       "the updater response is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    // Served from the bucket, the last endpoint, so that its error is the one reported; the site
    // has no page and fails before it.
    auto found = service({{kBucket, c.response}}).check("1.0.0");
    ASSERT_FALSE(found) << c.response.body;
    EXPECT_EQ(found.error(), c.error);
  }
  // The size limit holds for a manifest handed over whole, too.
  auto oversized =
      parse_manifest(manifest("2.0.0") + std::string(kMaxManifestBytes, ' '), kUpdatePlatform);
  // Spaces after the closing brace are still valid JSON, so only the size can be the reason for
  // refusing this text.
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error(), "the updater response is larger than 65536 bytes");
  auto not_json = parse_manifest("{\"version\": ", kUpdatePlatform);
  ASSERT_FALSE(not_json);
  // Only the beginning is compared, since the rest is the detail of the parse failure. rfind from
  // position 0 can match nowhere but at the start.
  EXPECT_EQ(not_json.error().rfind("the updater response is not JSON: ", 0), 0u)
      << not_json.error();
}

TEST_F(UpdateServiceTest, AWithdrawnReleaseIsNoLongerOffered) {
  auto offered = service({{kSite, ok(manifest("1.1.0"))}}).check("1.0.0");
  ASSERT_TRUE(offered && offered->has_value());
  // A release is withdrawn by publishing the earlier manifest again: with 1.0.0 back in place of
  // 1.1.0, a running 1.0.0 has nothing to move to.
  auto withdrawn = service({{kSite, ok(manifest("1.0.0"))}}).check("1.0.0");
  ASSERT_TRUE(withdrawn);
  EXPECT_FALSE(withdrawn->has_value());
}

// The default signature's trusted comment reads "Ambrelle 1.1.0: Ambrelle-1.1.0-setup.exe", which
// fits this version and the file name in the URL. Changing one of them without the other makes the
// verification fail.
UpdateOffer offer(const char* signature = fixtures::kReleaseSignature) {
  return UpdateOffer{.version = "1.1.0", .url = kPackageUrl, .signature = signature};
}

TEST_F(UpdateServiceTest, DownloadsAndVerifiesWithProgress) {
  // Both rounds use the same folder, so the second download meets the file the first one left
  // there.
  for (bool announce : {true, false}) {
    SCOPED_TRACE(announce);
    const std::string package = fixtures::package_bytes();
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
    auto file = service({}, {{kPackageUrl, {200, package, announce}}})
                    .download_and_verify(
                        offer(), "1.0.0", [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                          progress.emplace_back(received, total);
                        });
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->filename(), kUpdatePlatform == "windows-x86_64" ? "Ambrelle-1.1.0-setup.exe"
                                                                    : "Ambrelle-1.1.0-package");
    EXPECT_EQ(testing::read_text(*file), package);
    // One call for each piece, rounded up: 150001 bytes make 37 calls. The counts are running
    // totals, from 4096 in the first call to the full size in the last.
    ASSERT_EQ(progress.size(), (package.size() + 4095) / 4096);
    EXPECT_EQ(progress.front().first, 4096u);
    EXPECT_EQ(progress.back().first, package.size());
    EXPECT_EQ(progress.back().second,
              announce ? std::optional<std::uint64_t>(package.size()) : std::nullopt);
  }
}

TEST_F(UpdateServiceTest, APackageThatFailsAnyCheckIsDeleted) {
  std::string tampered = fixtures::package_bytes();
  // Flips a single bit and keeps the length, so only the check of the contents can notice.
  tampered[5] = static_cast<char>(tampered[5] ^ 0x40);
  // The fixtures for the older release, the other package and the missing release sign the very
  // same bytes and differ from the good one in the trusted comment, so these cases pass the
  // contents check and fail on the comment alone. `running` stays last, as most cases leave it at
  // its default.
  const struct {
    const char* name;
    Served served;
    const char* signature;
    std::string error;
    const char* running = "1.0.0";
  } cases[] = {
      {"tampered",
       {200, tampered},
       fixtures::kReleaseSignature,
       "the package's signature does not match its contents"},
      // A genuine older release offered as the new one: a rollback.
      {"an older release",
       {200, fixtures::package_bytes()},
       fixtures::kOlderReleaseSignature,
       "the package is signed as \"Ambrelle 1.0.5: Ambrelle-1.0.5-setup.exe\", not as \"Ambrelle 1.1.0: "
       "Ambrelle-1.1.0-setup.exe\""},
      {"another package of the release",
       {200, fixtures::package_bytes()},
       fixtures::kOtherPackageSignature,
       "the package is signed as \"Ambrelle 1.1.0: Ambrelle-1.1.0-debug.exe\", not as \"Ambrelle 1.1.0: "
       "Ambrelle-1.1.0-setup.exe\""},
      {"signed without a release",
       {200, fixtures::package_bytes()},
       fixtures::kPrehashedSignature,
       "the package is signed as \"file:package prehashed\", not as \"Ambrelle 1.1.0: Ambrelle-1.1.0-setup.exe\""},
      {"not newer than the running version",
       {200, fixtures::package_bytes()},
       fixtures::kReleaseSignature,
       "version 1.1.0 is not newer than the running 1.1.0",
       "1.1.0"},
      {"another key",
       {200, fixtures::package_bytes()},
       fixtures::kOtherKeySignature,
       "the package was signed with the key 383EF3D805038CF8, not the trusted key "
       "8E75B9B5499FF914"},
      {"error status",
       {404, "not here"},
       fixtures::kReleaseSignature,
       "Download request failed with status: 404"},
      {"too large",
       {200, fixtures::package_bytes()},
       fixtures::kReleaseSignature,
       "the download is larger than 100000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateConfig config{
        .endpoints = {kSite}, .public_key = fixtures::kKeyABase64, .download_folder = dir_.path()};
    // Below the 150001 bytes of the package; the other cases keep the default limit.
    if (std::string(c.name) == "too large") config.max_package_bytes = 100000;
    // Declared before the service, whose factory captures it by reference. The service is built by
    // hand here because the fixture's helper takes no size limit.
    std::vector<std::string> asked;
    UpdateService service(config, [&] {
      return Result<std::unique_ptr<HttpClient>>(std::make_unique<ScriptedClient>(
          std::map<std::string, HttpResponse>{},
          std::map<std::string, Served>{{kPackageUrl, c.served}}, asked));
    });
    auto file = service.download_and_verify(offer(c.signature), c.running, nullptr);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), c.error);
    // The cases share one folder, so a file left behind by one would also fail those after it.
    EXPECT_EQ(files_left(), 0u);
  }
}

TEST_F(UpdateServiceTest, ADamagedSignatureStopsBeforeTheDownload) {
  // The text has two lines where a signature needs four. A good package is on offer, so nothing
  // but the signature can be the cause of the failure.
  auto file = service({}, {{kPackageUrl, {200, fixtures::package_bytes()}}})
                  .download_and_verify(offer("untrusted comment: x\ngarbage\n"), "1.0.0", nullptr);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "the signature is not a minisign signature: it does not have four lines");
  // No URL was asked for, which shows that the signature is read before the download begins.
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(files_left(), 0u);
}

TEST(UpdateConfigTest, BuiltInSettingsAreUsable) {
  const UpdateConfig config = built_in_update_config();
  // An assertion that ends the test, since the lines below index both endpoints.
  ASSERT_EQ(config.endpoints.size(), 2u);
  EXPECT_TRUE(config.endpoints[0].starts_with("https://") &&
              config.endpoints[0].ends_with("/download/latest.json"));
  EXPECT_TRUE(config.endpoints[1].starts_with("https://") &&
              config.endpoints[1].ends_with("/latest.json"));
  // The key is the base64 form of a whole minisign public key file: a comment line of 56 bytes and
  // a key line of 57 make 113 bytes, which encode to 152 characters.
  EXPECT_EQ(config.public_key.size(), 152u);
  EXPECT_TRUE(minisign::decode_public_key(config.public_key));
}

TEST(LaunchInstallerTest, FailsWithTheReason) {
  testing::TempDir dir;
  // The file does not exist, so no installer can start on either platform.
  Status launched = launch_installer(dir / "missing-setup.exe");
  ASSERT_FALSE(launched);
#if defined(_WIN32)
  EXPECT_EQ(launched.error().rfind("cannot start the installer ", 0), 0u) << launched.error();
#else
  EXPECT_EQ(launched.error(),
            "updates on Linux are installed by the package manager, not by Ambrelle");
#endif
}

}  // namespace
}  // namespace ambrelle
