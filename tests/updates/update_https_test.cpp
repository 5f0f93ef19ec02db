// The update flow over real HTTPS: this platform's client (libcurl, or
// WinHTTP under Wine) against the local update server of update_server.py,
// whose packages the real minisign tool signed. Whatever the server sends,
// the only process the flow may start is the installer of a package whose
// bytes are the ones signed with the trusted key; the launch seam records
// every start.
//
// Run through with_update_server.sh, which starts the server and names its
// ready file in AMBRELLE_UPDATE_SERVER.

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "messages/messages.hpp"
#include "test_ca.hpp"
#include "testing/temp_dir.hpp"
#include "update_server.hpp"
#include "updates/updater.hpp"

namespace ambrelle {
namespace {

using Stage = UpdateStatus::Stage;
// Passed to the update source as the installed version, so the server's "newer" and "older"
// manifests are newer and older than this.
constexpr const char* kRunning = "1.0.0";

using testing::read_text;

// What the server's ready file says, except that `package` holds the bytes of the package file and
// not its path.
struct Server {
  std::string origin, plain_origin, ca_file, ca_pem, public_key, package, offered;
  std::uint64_t big_limit = 0;
};

// The running server, read once; none outside with_update_server.sh.
const std::optional<Server>& server() {
  // The lambda runs on the first call and its result is kept for the process, including the empty
  // one when there is no server.
  static const std::optional<Server> found = []() -> std::optional<Server> {
    const auto& ready = testing::update_server();
    if (!ready) return std::nullopt;
    const auto& j = *ready;
    // The values are matched to the members of Server by position. Most are strings, so a swapped
    // pair would still compile; keep the order of the declaration.
    return Server{j["origin"], j["plain_origin"], j["ca_file"], j["ca_pem"], j["public_key"],
                  read_text(j["package_file"].get<std::string>()), j["offered"], j["big_limit"]};
  }();
  return found;
}

// The fixture itself plays the publisher, the engine control and the host that the updater is
// given. What the updater does to the rest of the program therefore ends up in published_,
// restores_ and started_, where the tests can look at it.
class UpdateHttpsTest : public ::testing::Test,
                        public StatePublisher,
                        public EngineControl,
                        public UpdaterHost {
 protected:
  static void SetUpTestSuite() {
    // Done once for the suite. The result is stored and asserted in SetUp, so a certificate
    // authority that could not be trusted fails each test with its reason.
    if (server()) trusted_ = trust_test_ca(server()->ca_pem);
  }
  static void TearDownTestSuite() { distrust_test_ca(); }

  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies may use server()
    // without checking it.
    if (!server()) GTEST_SKIP() << "run through tests/updates/with_update_server.sh";
    ASSERT_TRUE(trusted_) << trusted_.error();
  }

  // A flow for one of the server's manifests on the real service, with the
  // installer's start recorded instead of made.
  void use(const std::string& manifest, ServiceUpdateSource::Launch launch = nullptr,
           std::function<Status()> installs = [] { return Status(); }) {
    UpdateConfig config;
    config.endpoints = {server()->origin + "/" + manifest + "/latest.json"};
    config.public_key = server()->public_key;
    // The server's own limit, so that its "big_package" manifests go beyond what the client
    // accepts.
    config.max_package_bytes = server()->big_limit;
    config.download_folder = downloads_.path();
    HttpClientOptions options;
#if !defined(_WIN32)
    options.ca_file = server()->ca_file;
#endif
    options.check_revocation = false;  // the test's authority publishes no revocation list
    // The options are captured by value because the local variable is gone once use() returns.
    service_ = std::make_unique<UpdateService>(config, [options] { return make_http_client(options); });
    if (!launch) {
      launch = [this](const std::filesystem::path& package) -> Status {
        // Reads the package during the call, so the record does not depend on what happens to the
        // file afterwards.
        started_.push_back(read_text(package));
        return {};
      };
    }
    source_ = std::make_unique<ServiceUpdateSource>(*service_, kRunning, std::move(launch),
                                                    std::move(installs));
    updater_ = std::make_unique<Updater>(status_, exit_, *this, *this, *source_, *pool_, *this);
    // A test may call use() for one case after another, so the records start afresh here. started_
    // and status_ are not reset; a test that loops over installs has to clear them itself.
    published_.clear();
    restores_ = 0;
    exit_.take_back();  // a hand-over before leaves it set, as the ended process would
    // An installed package may still be in the folder, and would otherwise count as a leftover of
    // the next case.
    for (const auto& left : std::filesystem::directory_iterator(downloads_.path()))
      std::filesystem::remove(left.path());
  }

  // UpdaterHost.
  Instant now() override { return 1781000000; }
  bool window_visible() override { return false; }
  void forget_guarded_colour() override {}
  void leave_for_installer() override {}

  // Stores a copy of the update status as it is at this moment, so published_ becomes the history
  // of stages and percentages in the order they were shown.
  void publish() override { published_.push_back((*status_.lock())->updates()); }
  void emit_state() override {}
  void wake() override {}
  bool rescan() override { return true; }
  void restore_all() override { ++restores_; }
  void record_colour(const DisplayId&, std::uint16_t, ColorOutcome) override {}
  void forget_colour(const DisplayId&) override {}
  void forget_all_colours() override {}

  // Leaves out other stages and downloads without a percentage, so the result is empty when the
  // size of the package was unknown.
  std::vector<std::optional<std::uint8_t>> progress() const {
    std::vector<std::optional<std::uint8_t>> shown;
    for (const auto& u : published_) {
      if (u.stage == Stage::Downloading && u.progress) shown.push_back(u.progress);
    }
    return shown;
  }
  std::size_t downloads_left() const {
    // A default-made directory_iterator is the end, so the distance is the number of entries in
    // the folder.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(downloads_.path()), {}));
  }

  static inline Status trusted_;
  testing::TempDir downloads_;
  Guarded<EngineStatus> status_;
  ExitState exit_;
  std::unique_ptr<TaskPool> pool_ = TaskPool::inline_pool();
  std::unique_ptr<UpdateService> service_;
  std::unique_ptr<ServiceUpdateSource> source_;
  // Declared after the status, the pool and the source it is built with, so that it is destroyed
  // before them.
  std::unique_ptr<Updater> updater_;
  std::vector<UpdateStatus> published_;
  int restores_ = 0;
  std::vector<std::string> started_;  // the bytes of every package started
};

// A case with neither an offer nor an error expects the check to succeed and find nothing. The 302
// case shows that a redirect is reported as a failure and not followed.
TEST_F(UpdateHttpsTest, ACheckReportsWhatTheServerOffers) {
  const std::string fetch = "the update could not be fetched: ";
  struct Case {
    const char* manifest;
    std::optional<std::string> offered;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"newer", server() ? server()->offered : "", std::nullopt},
      {"same", std::nullopt, std::nullopt},
      {"older", std::nullopt, std::nullopt},  // never a downgrade
      {"no_url", std::nullopt, fetch + "the `url` field was not set on the updater response"},
      {"no_signature", std::nullopt,
       fetch + "the `signature` field was not set on the updater response"},
      {"big_manifest", std::nullopt, fetch + "the updater response is larger than 65536 bytes"},
      {"redirected_manifest", std::nullopt, fetch + "the update server answered with status 302"},
      {"nowhere", std::nullopt, fetch + "the update server answered with status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    use(c.manifest);
    auto found = updater_->check();
    if (c.error) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), *c.error);
    } else {
      ASSERT_TRUE(found) << found.error();
      // The returned offer and the one in the shared status must agree, also when there is none.
      EXPECT_EQ(*found, c.offered);
      EXPECT_EQ((*status_.lock())->updates().available, c.offered);
    }
  }
}

// The check has to succeed with an offer in each case, even where the package or its signature is
// bad, because those faults come to light during install. An accepted package is started once; a
// refused one must leave no start, no colour change, no exit and no file.
TEST_F(UpdateHttpsTest, OnlyThePackageSignedWithTheTrustedKeyIsEverStarted) {
  const std::string fetch = "the update could not be fetched: ";
  const std::string too_large = fetch + download_too_large(server() ? server()->big_limit : 0);
  struct Case {
    std::string manifest;
    std::optional<std::string> error;  // none: installed
    bool percent_shown = true;         // the server sent a content length
  };
  const Case cases[] = {
      {"newer", std::nullopt},
      {"legacy", std::nullopt},
      {"no_length", std::nullopt, false},
      {"tampered", fetch + "the package's signature does not match its contents"},
      {"other_key", fetch + "the package was signed with the key "},  // ... not the trusted one
      {"truncated", fetch + "the signature is not a minisign signature: the signature line is damaged"},
      {"garbage", fetch + "the signature is not a minisign signature: it does not have four lines"},
      {"edited_comment",
       fetch + "the signature's trusted comment does not match its global signature"},
      {"big_package", too_large},
      {"big_package_no_length", too_large},
      {"redirected_package", fetch + "Download request failed with status: 302"},
      {"missing_package", fetch + "Download request failed with status: 404"},
      {"withdrawn-" + std::to_string(std::rand()), "that version is no longer being offered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    use(c.manifest);
    started_.clear();
    auto offered = updater_->check();
    // Two conditions in one: the check did not fail, and it found an offer. The message tells
    // which of them was missing.
    ASSERT_TRUE(offered && *offered) << (offered ? "nothing offered" : offered.error());

    Status installed = updater_->install();
    if (!c.error) {
      ASSERT_TRUE(installed) << installed.error();
      ASSERT_EQ(started_.size(), 1u);
      // Compared inside EXPECT_TRUE, so that a mismatch prints the short message and not the bytes
      // of both packages.
      EXPECT_TRUE(started_[0] == server()->package) << "a package other than the signed one";
      EXPECT_EQ(restores_, 1);
      EXPECT_EQ(published_.back().stage, Stage::Installing);
      auto shown = progress();
      if (c.percent_shown) {
        ASSERT_FALSE(shown.empty());
        // The percentages may repeat but not fall, and the last one shown must be 100.
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
        EXPECT_EQ(shown.back(), 100);
      } else {
        EXPECT_TRUE(shown.empty());
      }
    } else {
      ASSERT_FALSE(installed);
      // Compares just the beginning, as the message for "other_key" goes on with the key ids. For
      // the other cases the expected text is likewise a prefix.
      EXPECT_EQ(installed.error().substr(0, c.error->size()), *c.error);
      EXPECT_TRUE(started_.empty()) << "an unverified package was started";
      EXPECT_EQ(restores_, 0) << "the colour was touched";
      EXPECT_FALSE(exit_.exiting());
      // After the refusal the version is no longer shown as available.
      EXPECT_EQ((*status_.lock())->updates().available, std::nullopt);
      EXPECT_EQ(downloads_left(), 0u) << "a rejected package was left behind";
    }
    (*status_.lock())->set_updates({});
  }
}

#if !defined(_WIN32)
TEST_F(UpdateHttpsTest, OnLinuxInstallingIsLeftToThePackageManager) {
  // Passes the platform's real functions in place of the recorder and the default that permits
  // installing. started_ would stay empty here whatever happened, so the test looks at the error,
  // the exit state and the folder.
  use("newer", launch_installer, installs_updates);
  ASSERT_TRUE(updater_->check());
  Status installed = updater_->install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "the update could not be fetched: updates on Linux are installed by the package "
            "manager, not by Ambrelle");
  EXPECT_FALSE(exit_.exiting());
  EXPECT_EQ(restores_, 0) << "the screens' colour was touched";
  EXPECT_EQ(downloads_left(), 0u) << "a package was downloaded for nothing";
  // Compares the whole status: fields not named here must have their defaults, so the offer is
  // gone too. The time is the fixed value that now() returns.
  EXPECT_EQ((*status_.lock())->updates(),
            (UpdateStatus{.last_checked = 1781000000, .error = installed.error()}));
}
#endif

}  // namespace
}  // namespace ambrelle
