// The update flow against a scripted update service, in simulated time: the
// stages it publishes, what it keeps of an offer, progress, the colour around
// the hand-over, and one operation at a time.

#include "updates/updater.hpp"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messages/messages.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using Stage = UpdateStatus::Stage;
// now_ starts here and moves when a test adds to it, so last_checked can be compared for exact
// equality.
constexpr Instant kStart = 1781000000;

UpdateOffer offer(std::string version) {
  return UpdateOffer{.version = std::move(version),
                     .notes = "Warmer evenings",
                     .pub_date = std::nullopt,
                     .url = "https://site.test/package",
                     .signature = "signature"};
}

// The update service as a script. A check can be held until the test lets
// it go, to have an operation in progress.
class ScriptedSource final : public UpdateSource {
 public:
  // An empty string in the script means success; download(), verify() and install() read their
  // error strings the same way.
  Status installable() override {
    if (!s.not_installable.empty()) return fail(s.not_installable);
    return {};
  }
  Result<std::optional<UpdateOffer>> check() override {
    // The wait below gives up the mutex while a check is held, which lets the test thread enter
    // wait_until_checking() and release(). With hold_checks false the wait returns at once, so an
    // unheld check runs straight through.
    std::unique_lock lock(mutex_);
    ++s.checks;
    checking = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_checks; });
    checking = false;
    return s.found;
  }
  Result<std::filesystem::path> download(const UpdateOffer& wanted,
                                         const UpdateService::Progress& on_progress) override {
    // Recorded before a scripted failure is returned, so a failed download still shows which
    // version was asked for.
    s.downloaded = wanted.version;
    for (auto [received, total] : s.chunks) on_progress(received, total);
    if (!s.download_error.empty()) return fail(s.download_error);
    return std::filesystem::path("package");
  }
  Status verify(const UpdateOffer&, const std::filesystem::path&) override {
    if (!s.verify_error.empty()) return fail(s.verify_error);
    return {};
  }
  Status install(const std::filesystem::path& package) override {
    // The package is noted before the hook and the error, so an installer that fails to start
    // still counts as reached. An empty list means the flow stopped earlier.
    s.installed.push_back(package.string());
    if (s.on_install) s.on_install();
    if (!s.install_error.empty()) return fail(s.install_error);
    return {};
  }

  // Must come before the check starts; a check that has already passed its wait is not stopped.
  void hold() {
    std::lock_guard lock(mutex_);
    hold_checks = true;
  }
  // Needs hold() first. Without it, check() sets and clears `checking` under one lock, and this
  // wait would not see it true.
  void wait_until_checking() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return checking; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_checks = false;
    changed_.notify_all();
  }

  // What the service answers, and what was asked of it.
  struct Script {
    // A default Script is a run that succeeds: 1.2.0 is offered and no step fails. Assigning {} to
    // s goes back to that and also clears what was recorded.
    Result<std::optional<UpdateOffer>> found = std::optional<UpdateOffer>(offer("1.2.0"));
    // Received bytes and the total, in call order; a total of nullopt is a download of unknown
    // length.
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
    std::string not_installable, download_error, verify_error, install_error;
    std::function<void()> on_install;
    // Counted under mutex_ but read by the tests without it, so a test with a background thread
    // must end that thread's work before reading.
    int checks = 0;
    std::optional<std::string> downloaded;
    std::vector<std::string> installed;
  } s;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_checks = false;  // guarded by mutex_
  bool checking = false;     // guarded by mutex_
};

// The fixture plays the updater's publisher, engine and host at once. What the updater asks of
// them ends up in counters and lists here, which a test compares after the call returns.
class UpdaterTest : public ::testing::Test,
                    public StatePublisher,
                    public EngineControl,
                    public UpdaterHost {
 protected:
  // The inline pool runs work on the calling thread, so a start_ call has finished its work when
  // it returns.
  UpdaterTest() { rebuild(TaskPool::inline_pool()); }
  ~UpdaterTest() override {
    background_.reset();  // background work ends before the updater goes
    // The language outlives the fixture; without this the Polish test would change the texts
    // expected by tests run after it.
    set_current_language(Language::English);
  }

  void rebuild(std::unique_ptr<TaskPool> background) {
    // The old pool goes first, so its work ends while the updater it uses still exists. The
    // updater is built on *background_, so a new pool needs a new updater. status_ and source_
    // stay, and results can be read after a rebuild.
    background_.reset();
    background_ = std::move(background);
    updater_ = std::make_unique<Updater>(status_, exit_, *this, *this, source_, *background_, *this);
  }

  // UpdaterHost.
  Instant now() override { return now_; }
  bool window_visible() override { return window_visible_; }
  void forget_guarded_colour() override { ++guard_forgotten_; }
  void leave_for_installer() override { ++restarts_; }

  // StatePublisher: every publication is kept as the record it showed.
  void publish() override {
    // Takes mutex_ and then status_, so the updater has to call this without holding the status
    // lock. The record is copied, and later stages don't alter what was kept.
    std::lock_guard lock(mutex_);
    published_.push_back((*status_.lock())->updates());
  }
  void emit_state() override {}
  // EngineControl: the parts the flow uses.
  void wake() override { ++wakes_; }
  bool rescan() override { return true; }
  // Keeps the exit flag as it was at the call: true shows that the flag was raised before the
  // colour was restored.
  void restore_all() override { restored_while_exiting_.push_back(exit_.exiting()); }
  void record_colour(const DisplayId&, std::uint16_t, ColorOutcome) override {}
  void forget_colour(const DisplayId&) override {}
  void forget_all_colours() override {}

  UpdateStatus updates() { return (*status_.lock())->updates(); }
  // Writes the record directly and publishes nothing, so a test's preparation doesn't show up in
  // published_.
  void set_updates(UpdateStatus updates) { (*status_.lock())->set_updates(std::move(updates)); }
  std::vector<Stage> published_stages() {
    std::lock_guard lock(mutex_);
    std::vector<Stage> stages;
    for (const auto& u : published_) stages.push_back(u.stage);
    return stages;
  }
  // Progress of the Downloading publications alone; nullopt is one without a percent.
  std::vector<std::optional<std::uint8_t>> published_progress() {
    std::lock_guard lock(mutex_);
    std::vector<std::optional<std::uint8_t>> progress;
    for (const auto& u : published_) {
      if (u.stage == Stage::Downloading) progress.push_back(u.progress);
    }
    return progress;
  }

  Guarded<EngineStatus> status_;
  ExitState exit_;
  ScriptedSource source_;
  Instant now_ = kStart;
  bool window_visible_ = false;
  int guard_forgotten_ = 0, restarts_ = 0;
  std::atomic<int> wakes_{0};
  std::vector<bool> restored_while_exiting_;
  std::mutex mutex_;
  std::vector<UpdateStatus> published_;  // guarded by mutex_
  // Members are destroyed in reverse order, which would take updater_ before the pool; the
  // destructor therefore resets the pool itself.
  std::unique_ptr<TaskPool> background_;
  std::unique_ptr<Updater> updater_;
};

TEST_F(UpdaterTest, ACheckPublishesItsStagesAndKeepsWhatItFound) {
  const std::string fetch_failed = "the update could not be fetched: could not resolve host";
  struct Case {
    const char* name;
    Result<std::optional<UpdateOffer>> found;
    std::optional<std::string> answer;  // the version, or none
    std::optional<std::string> error;   // instead of an answer
    std::optional<std::string> available_after;
  };
  const Case cases[] = {
      {"newer", std::optional<UpdateOffer>(offer("1.2.0")), "1.2.0", std::nullopt, "1.2.0"},
      {"none newer", std::optional<UpdateOffer>(), std::nullopt, std::nullopt, std::nullopt},
      // A failed check leaves an earlier offer as it was.
      {"failed", fail(std::string("could not resolve host")), std::nullopt, fetch_failed, "1.1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An older offer and an old error are in place beforehand, so the cases can tell replaced,
    // cleared and kept apart.
    set_updates({.available = "1.1.0", .notes = "Older notes", .error = "an old error"});
    published_.clear();
    source_.s.found = c.found;
    // The clock moves per case, so a last_checked equal to now_ must come from this check and not
    // the one before.
    now_ += 100;

    auto answer = updater_->check();
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, c.answer);
    }
    // Two publications and no more, for a failed check as well.
    EXPECT_EQ(published_stages(), (std::vector{Stage::Checking, Stage::Idle}));
    EXPECT_EQ(published_.front().error, std::nullopt);  // begin clears the old error
    const UpdateStatus after = updates();
    EXPECT_EQ(after.stage, Stage::Idle);
    EXPECT_EQ(after.available, c.available_after);
    // The notes go with the version: both replaced, both gone, or both kept.
    EXPECT_EQ(after.notes,
              c.available_after == "1.2.0"   ? std::optional<std::string>("Warmer evenings")
              : c.available_after == "1.1.0" ? std::optional<std::string>("Older notes")
                                             : std::nullopt);
    EXPECT_EQ(after.error, c.error);
    // A failed check counts as a check and stamps the time too.
    EXPECT_EQ(after.last_checked, now_);
  }
}

TEST_F(UpdaterTest, AnInstallShowsProgressRestoresTheColourAndHandsOver) {
  set_updates({.available = "1.2.0", .notes = "Warmer evenings"});
  // Pieces of a 1000-byte package; the percent is published when it changes.
  source_.s.chunks = {{10, 1000}, {15, 1000}, {500, 1000}, {999, 1000}, {1000, 1000}, {1200, 1000}};
  // Runs in the middle of the hand-over, where the exit flag and the Installing stage must already
  // be set.
  source_.s.on_install = [&] {
    EXPECT_TRUE(exit_.exiting()) << "the guard would put colour back under the installer";
    EXPECT_EQ(updates().stage, Stage::Installing);
  };
  testing::LogCapture log;

  ASSERT_TRUE(updater_->install());
  EXPECT_EQ(source_.s.downloaded, "1.2.0");
  EXPECT_EQ(source_.s.installed, std::vector<std::string>{"package"});
  EXPECT_EQ(restored_while_exiting_, std::vector<bool>{true});
  EXPECT_EQ(restarts_, 1);
  // Success doesn't go back to Idle: the program is about to restart.
  EXPECT_EQ(published_stages().back(), Stage::Installing);
  EXPECT_EQ(published_progress(),
            (std::vector<std::optional<std::uint8_t>>{std::nullopt, 1, 50, 99, 100}));
  for (const char* line : {"downloading version 1.2.0", "the update has been downloaded",
                           "handing over to the installer; the app will restart",
                           "the update is installed; restarting"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
}

TEST_F(UpdaterTest, WithoutAContentLengthNoPercentIsShown) {
  // No offer was set beforehand: install() makes its own check and takes the version from that
  // answer.
  source_.s.chunks = {{4096, std::nullopt}, {8192, std::nullopt}};
  ASSERT_TRUE(updater_->install());
  // Two chunks arrive, but the percent stays unknown, so nothing follows the first Downloading
  // publication.
  EXPECT_EQ(published_progress(), (std::vector<std::optional<std::uint8_t>>{std::nullopt}));
}

TEST_F(UpdaterTest, AFailedInstallForgetsTheOfferAndKeepsTheProgramRunning) {
  struct Case {
    const char* name;
    std::function<void(ScriptedSource::Script&)> script;
    std::string error;
    bool handed_over;  // the colour was restored for the installer
  };
  const Case cases[] = {
      {"not installed by the program",
       [](ScriptedSource::Script& s) {
         s.not_installable = "the package manager installs updates";
       },
       "the update could not be fetched: the package manager installs updates", false},
      {"check fails", [](ScriptedSource::Script& s) { s.found = fail(std::string("status 503")); },
       "the update could not be fetched: status 503", false},
      {"withdrawn", [](ScriptedSource::Script& s) { s.found = std::optional<UpdateOffer>(); },
       "that version is no longer being offered", false},
      {"download fails",
       [](ScriptedSource::Script& s) {
         s.download_error = "Download request failed with status: 404";
       },
       "the update could not be fetched: Download request failed with status: 404", false},
      {"tampered",
       [](ScriptedSource::Script& s) { s.verify_error = "the signature does not match"; },
       "the update could not be fetched: the signature does not match", false},
      {"installer does not start",
       [](ScriptedSource::Script& s) { s.install_error = "cannot start the installer"; },
       "the update could not be fetched: cannot start the installer", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also resets checks and installed, which the expectations below read per case.
    source_.s = {};
    c.script(source_.s);
    restored_while_exiting_.clear();
    guard_forgotten_ = wakes_ = 0;
    set_updates({.available = "1.2.0", .notes = "Warmer evenings"});
    now_ += 100;

    auto installed = updater_->install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    // Compares the whole record: offer, notes and progress are gone. last_checked is this
    // attempt's time even where installable() refused before the server was asked.
    EXPECT_EQ(updates(),
              (UpdateStatus{.stage = Stage::Idle, .last_checked = now_, .error = c.error}));
    // After a failed hand-over this shows the flag was lowered again; otherwise the colour would
    // stay off in a program that keeps running.
    EXPECT_FALSE(exit_.exiting());
    EXPECT_EQ(restarts_, 0);
    if (c.handed_over) {
      // The colour comes back: the guard starts afresh and the engine looks.
      EXPECT_EQ(restored_while_exiting_, std::vector<bool>{true});
      EXPECT_EQ(guard_forgotten_, 1);
      EXPECT_EQ(wakes_, 1);
    } else {
      EXPECT_TRUE(restored_while_exiting_.empty()) << "the colour was touched";
      EXPECT_TRUE(source_.s.installed.empty()) << "an unverified package was started";
      // installable() comes before check(), so a refusal there costs no request.
      if (!source_.s.not_installable.empty()) {
        EXPECT_EQ(source_.s.checks, 0) << "the server was asked for nothing";
      }
    }
  }
}

TEST_F(UpdaterTest, AHandOverThatFailsWhileTheProgramLeavesKeepsTheColourStopped) {
  source_.s.install_error = "cannot start the installer";
  // The user quits while the installer is being started: leaving restores
  // the screens' own colour for good.
  source_.s.on_install = [this] { exit_.leave_for_good(); };
  // The hook runs before the scripted error is returned, so the quit falls between raising the
  // exit flag and the failure that would normally lower it.
  set_updates({.available = "1.2.0", .notes = "Warmer evenings"});
  ASSERT_FALSE(updater_->install());
  EXPECT_TRUE(exit_.exiting()) << "our colour would come back after the quit took it away";
}

TEST_F(UpdaterTest, ErrorTextsFollowTheLanguage) {
  set_current_language(Language::Polish);
  source_.s.found = std::optional<UpdateOffer>();
  EXPECT_EQ(updater_->install().error(), "ta wersja nie jest już udostępniana");
  // The sentence around it is translated; the source's own text is passed on as it is.
  source_.s.found = fail(std::string("timeout"));
  EXPECT_EQ(updater_->check().error(), "nie udało się pobrać aktualizacji: timeout");
  // Setting the stage by hand is enough to be refused as busy, with no operation running.
  set_updates({.stage = Stage::Checking});
  EXPECT_EQ(updater_->check().error(), "aktualizacja jest już sprawdzana lub instalowana");
}

TEST_F(UpdaterTest, OneOperationAtATime) {
  // Needs a real thread: on the inline pool the held check would block this test before it could
  // call release().
  rebuild(TaskPool::start("test-updates", 1).value());
  source_.hold();
  updater_->start_background_check();
  // Past this point the check is known to be under way, so the refusals below don't depend on
  // thread timing.
  source_.wait_until_checking();

  const std::string busy = "an update is already being checked or installed";
  EXPECT_EQ(updater_->check().error(), busy);
  EXPECT_EQ(updater_->install().error(), busy);
  updater_->start_background_check();  // refused quietly
  EXPECT_EQ(updates().stage, Stage::Checking);
  EXPECT_EQ(updates().error, std::nullopt) << "a refused operation leaves the running one's record";

  // Created before release(), so the line logged by the finishing check is captured.
  testing::LogCapture log;
  source_.release();
  // Must follow release(): ending the pool waits for the check, and a held one would not finish.
  rebuild(TaskPool::inline_pool());  // waits for the background check
  EXPECT_EQ(source_.s.checks, 1);
  EXPECT_EQ(updates().stage, Stage::Idle);
  EXPECT_EQ(updates().available, "1.2.0");
  EXPECT_TRUE(log.contains("version 1.2.0 is available"));

  // A status lock left poisoned refuses like a busy stage.
  try {
    // The exception unwinds through `held`, which poisons the lock. The stage is Idle by now, so
    // the refusal below comes from the lock and not from a running operation.
    auto held = status_.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(updater_->check().error(), busy);
}

TEST_F(UpdaterTest, BackgroundWorkLogsItsOutcome) {
  struct Case {
    Result<std::optional<UpdateOffer>> found;
    const char* line;
  };
  // Finding nothing newer is a DEBUG line, a failure a WARN; with no caller to take the error, the
  // log carries it.
  const Case cases[] = {
      {std::optional<UpdateOffer>(), "[ambrelle_lib::updates][DEBUG] this is the latest version"},
      {fail(std::string("offline")),
       "[ambrelle_lib::updates][WARN] the update check did not finish: the update could not be "
       "fetched: offline"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    source_.s.found = c.found;
    updater_->start_background_check();
    EXPECT_TRUE(log.contains(c.line)) << c.line;
  }

  testing::LogCapture log;
  // Drops the "offline" answer left by the loop, so the install fails because the offer was
  // withdrawn.
  source_.s = {};
  source_.s.found = std::optional<UpdateOffer>();
  set_updates({.available = "1.2.0"});
  updater_->start_automatic_install();
  EXPECT_TRUE(
      log.contains("[WARN] the update could not be installed: that version is no longer "
                   "being offered"));
}

TEST_F(UpdaterTest, TheAutomaticInstallWaitsWhileAWindowIsVisible) {
  set_updates({.available = "1.2.0"});
  window_visible_ = true;
  // Repeated attempts neither ask the server nor publish a stage, so an open window sees no
  // change.
  for (int tick = 0; tick < 3; ++tick) updater_->start_automatic_install();
  EXPECT_EQ(source_.s.checks, 0);
  EXPECT_TRUE(published_.empty());

  window_visible_ = false;  // the settings window was closed
  // The offer survived the refused attempts, and the same call now goes through, starting the
  // installer once.
  updater_->start_automatic_install();
  EXPECT_EQ(source_.s.installed, std::vector<std::string>{"package"});
}

}  // namespace
}  // namespace ambrelle
