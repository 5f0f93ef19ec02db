// The update flow; the threading model and the stage-as-lock rule are in
// updater.hpp.

#include "updates/updater.hpp"

#include <algorithm>
#include <utility>

#include "messages/messages.hpp"
#include "support/log.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::updates"};

using Stage = UpdateStatus::Stage;

// Wraps an English cause in the message shown to the user; the busy and withdrawn texts are
// rendered without it.
std::string fetch_failed(std::string_view cause) {
  return render(Message::UpdateFetchFailed, cause);
}

}  // namespace

// ---------------------------------------------------------------- source --

ServiceUpdateSource::ServiceUpdateSource(UpdateService& service, std::string running_version,
                                         Launch launch, std::function<Status()> installs)
    : service_(service),
      running_version_(std::move(running_version)),
      launch_(std::move(launch)),
      installs_(std::move(installs)) {}

Status ServiceUpdateSource::installable() {
  return installs_();
}

Result<std::optional<UpdateOffer>> ServiceUpdateSource::check() {
  return service_.check(running_version_);
}

Result<std::filesystem::path> ServiceUpdateSource::download(
    const UpdateOffer& offer, const UpdateService::Progress& on_progress) {
  return service_.download(offer, on_progress);
}

Status ServiceUpdateSource::verify(const UpdateOffer& offer, const std::filesystem::path& package) {
  return service_.verify(offer, package, running_version_);
}

Status ServiceUpdateSource::install(const std::filesystem::path& package) {
  return launch_(package);
}

// --------------------------------------------------------------- updater --

Updater::Updater(Guarded<EngineStatus>& status, ExitState& exit, StatePublisher& publisher,
                 EngineControl& engine, UpdateSource& source, TaskPool& background,
                 UpdaterHost& host)
    : status_(status),
      exit_(exit),
      publisher_(publisher),
      engine_(engine),
      source_(source),
      background_(background),
      host_(host) {}

// Test and change happen under one hold of the status, so of two callers that arrive while it is
// Idle only one gets true. After true the caller has to go on to run_check() or run_install(),
// which see the stage through; after false nothing was changed or published.
bool Updater::begin(Stage stage) {
  {
    auto status = status_.lock();
    if (!status || (*status)->updates().stage != Stage::Idle) return false;
    UpdateStatus updates = (*status)->updates();
    updates.stage = stage;
    updates.progress.reset();
    updates.error.reset();
    (*status)->set_updates(std::move(updates));
  }
  publisher_.publish();
  return true;
}

// Edits a copy and stores it under one hold of the lock, then publishes once the inner scope has
// let go. When the status cannot be locked, the edit does not run at all.
void Updater::change(const std::function<void(UpdateStatus&)>& edit) {
  {
    auto status = status_.lock();
    if (!status) return;
    UpdateStatus updates = (*status)->updates();
    edit(updates);
    (*status)->set_updates(std::move(updates));
  }
  publisher_.publish();
}

Result<std::optional<std::string>> Updater::check() {
  if (!begin(Stage::Checking)) return fail(render(Message::UpdateBusy));
  return run_check();
}

// Expects the Checking stage to be held already. The request runs without the status lock; a
// single edit then frees the stage and stores the result, so the two change together.
Result<std::optional<std::string>> Updater::run_check() {
  auto found = source_.check();
  const Instant now = host_.now();
  Result<std::optional<std::string>> outcome = std::optional<std::string>();
  change([&](UpdateStatus& updates) {
    updates.stage = Stage::Idle;
    updates.progress.reset();
    updates.last_checked = now;
    if (!found) {
      // What was offered before stays offered.
      updates.error = fetch_failed(found.error());
      outcome = fail(*updates.error);
    } else if (*found) {
      updates.available = (*found)->version;
      updates.notes = (*found)->notes;
      updates.error.reset();
      outcome = std::optional<std::string>((*found)->version);
    } else {
      updates.available.reset();
      updates.notes.reset();
      updates.error.reset();
    }
  });
  return outcome;
}

Status Updater::install() {
  if (!begin(Stage::Downloading)) return fail(render(Message::UpdateBusy));
  return run_install();
}

// Expects the Downloading stage to be held. Each failure leaves through install_failed(), which
// frees the stage; success keeps it at Installing, so begin() goes on refusing while the program
// leaves.
Status Updater::run_install() {
  // Where the package manager installs updates, nothing is downloaded and
  // the screens keep their colour.
  if (Status installable = source_.installable(); !installable) {
    return install_failed(fetch_failed(installable.error()));
  }
  // The offer may have changed since it was shown.
  auto found = source_.check();
  if (!found) return install_failed(fetch_failed(found.error()));
  if (!*found) return install_failed(render(Message::VersionWithdrawn));
  const UpdateOffer& offer = **found;

  kLog.info("downloading version {}", offer.version);
  // The last percent published; it is local, so the next install starts afresh.
  std::optional<std::uint8_t> shown;
  auto package =
      source_.download(offer, [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        on_progress(received, total, shown);
      });
  if (!package) return install_failed(fetch_failed(package.error()));
  kLog.info("the update has been downloaded");
  if (Status verified = source_.verify(offer, *package); !verified) {
    return install_failed(fetch_failed(verified.error()));
  }

  change([](UpdateStatus& updates) { updates.stage = Stage::Installing; });

  // The installer gets screens in their own colour, and the guard must not
  // put ours back while it runs.
  exit_.hand_to_installer();
  // Only a verified package gets this far, so a failed download or signature leaves the screens
  // alone.
  engine_.restore_all();
  kLog.info("handing over to the installer; the app will restart");
  Status handed = source_.install(*package);
  if (handed) {
    kLog.info("the update is installed; restarting");
    host_.leave_for_installer();
    return {};
  }
  // This run goes on: the colour comes back through the engine's next step.
  host_.forget_guarded_colour();
  exit_.take_back();  // not when the program began to leave meanwhile
  // Woken last, after the guarded colour was forgotten and the hand-over taken back, so the
  // engine's next step starts from that state.
  engine_.wake();
  return install_failed(fetch_failed(handed.error()));
}

void Updater::on_progress(std::uint64_t received, std::optional<std::uint64_t> total,
                          std::optional<std::uint8_t>& shown) {
  if (!total) return;  // without a length there is no percent to show
  // Rounded down and capped: 999 of 1000 bytes gives 99, 1200 of 1000 gives 100, and a length of 0
  // gives 100 without dividing. The cap also keeps the value within the eight bits of shown.
  const std::uint64_t percent =
      *total == 0 ? 100 : std::min<std::uint64_t>(100, received * 100 / *total);
  // Publishes only when the percent moves, so a download of thousands of pieces causes at most 101
  // updates.
  if (shown && *shown == percent) return;
  shown = static_cast<std::uint8_t>(percent);
  change([&](UpdateStatus& updates) { updates.progress = shown; });
}

// Unlike a failed check, a failed install withdraws the offer: available stays empty until a later
// check finds the release again.
Status Updater::install_failed(std::string error) {
  const Instant now = host_.now();
  change([&](UpdateStatus& updates) {
    updates.stage = Stage::Idle;
    updates.progress.reset();
    // Copied, because the same text is moved into the return value below.
    updates.error = error;
    updates.available.reset();
    updates.notes.reset();
    updates.last_checked = now;
  });
  return fail(std::move(error));
}

void Updater::start_background_check() {
  // The stage is taken on the calling thread, before the task is queued, so a second call is
  // refused even while the first task still waits. The task uses this, so the updater has to
  // outlive it.
  if (!begin(Stage::Checking)) return;  // a command got there first
  background_.run([this] {
    auto outcome = run_check();
    if (!outcome) {
      kLog.warn("the update check did not finish: {}", outcome.error());
    } else if (*outcome) {
      kLog.info("version {} is available", **outcome);
    } else {
      kLog.debug("this is the latest version");
    }
  });
}

void Updater::start_automatic_install() {
  // The user may be looking at the offer; the install waits until every
  // window is hidden again.
  if (host_.window_visible()) return;
  // Comes after the window test, so a visible window leaves the stage and the published state
  // untouched.
  if (!begin(Stage::Downloading)) return;
  background_.run([this] {
    if (Status installed = run_install(); !installed) {
      kLog.warn("the update could not be installed: {}", installed.error());
    }
  });
}

}  // namespace ambrelle
