#pragma once
// The update flow: when to check, the shared update status, the order of the
// steps from an offer to the installer, progress and every message.
//
// The stage in EngineStatus's UpdateStatus is the lock on the machinery:
// begin() claims it under the engine-status lock (refused unless Idle), and
// only the holder changes the record until it puts the stage back to Idle.
// Every change of the record is made under that lock and followed by a state
// publication outside it.
//
// Threading: check() and install() block on the network and are called on a
// command's task thread. The background starters are called by the engine
// thread at its display checks: they claim the stage there and then run the
// network part on the background pool, not awaited. Nothing here holds a lock
// while it waits for the network, the engine or the framework.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "state/engine_interfaces.hpp"
#include "state/engine_status.hpp"
#include "state/exit_state.hpp"
#include "engine/instant.hpp"
#include "support/guarded.hpp"
#include "support/result.hpp"
#include "support/task_pool.hpp"
#include "updates/update_flow.hpp"
#include "updates/update_service.hpp"

namespace ambrelle {

// The update service as the flow uses it; its error texts go to the user
// unchanged inside "the update could not be fetched: {}".
class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // Whether this program installs updates at all (on Linux the package
  // manager does: the reason); asked before anything is downloaded.
  virtual Status installable() = 0;
  // The release offered above the running version, or none.
  virtual Result<std::optional<UpdateOffer>> check() = 0;
  // The package, downloaded; nothing about it is trusted yet.
  virtual Result<std::filesystem::path> download(const UpdateOffer& offer,
                                                 const UpdateService::Progress& on_progress) = 0;
  // Checks the package's signature; a package that fails is deleted.
  virtual Status verify(const UpdateOffer& offer, const std::filesystem::path& package) = 0;
  // Starts the verified installer quietly. On Windows a success ends this
  // process; a return means it failed, or that nothing more is needed here
  // than a restart.
  virtual Status install(const std::filesystem::path& package) = 0;
};

// The real service for the running version; `launch` starts the installer
// and `installs` says whether this build does (launch_installer and
// installs_updates; tests record instead).
class ServiceUpdateSource final : public UpdateSource {
 public:
  using Launch = std::function<Status(const std::filesystem::path&)>;
  ServiceUpdateSource(UpdateService& service, std::string running_version,
                      Launch launch = launch_installer,
                      std::function<Status()> installs = installs_updates);

  Status installable() override;
  Result<std::optional<UpdateOffer>> check() override;
  Result<std::filesystem::path> download(const UpdateOffer& offer,
                                         const UpdateService::Progress& on_progress) override;
  Status verify(const UpdateOffer& offer, const std::filesystem::path& package) override;
  Status install(const std::filesystem::path& package) override;

 private:
  UpdateService& service_;
  const std::string running_version_;
  const Launch launch_;
  const std::function<Status()> installs_;
};

// What the flow asks of the program around it. Each may be called from any
// thread with no program lock held.
class UpdaterHost {
 public:
  virtual Instant now() = 0;
  // Some window of the program is visible (a failed answer counts as not).
  virtual bool window_visible() = 0;
  // The colour guard forgets the ramps it keeps on screen, so that nothing
  // it remembered from before the hand-over is put back by itself.
  virtual void forget_guarded_colour() = 0;
  // The installer runs: this run ends the way a quit does (the tray icon
  // goes, every thread ends), and the installer, which waits for that,
  // starts the new version with this run's arguments.
  virtual void leave_for_installer() = 0;

 protected:
  ~UpdaterHost() = default;
};

class Updater final : public UpdateFlow {
 public:
  // All references must outlive the updater; `background` runs the
  // background checks and automatic installs. The installer gets the
  // screens through `exit`, and they come back when the hand-over fails.
  Updater(Guarded<EngineStatus>& status, ExitState& exit, StatePublisher& publisher,
          EngineControl& engine, UpdateSource& source, TaskPool& background, UpdaterHost& host);

  Result<std::optional<std::string>> check() override;
  Status install() override;

  // The engine's background scheduling decided on a check, or on the
  // automatic install of the version found (which waits while a window is
  // visible). Both log their outcome; neither is awaited.
  void start_background_check();
  void start_automatic_install();

 private:
  // Claims the machinery for `stage` (Checking or Downloading): refused while
  // another operation holds it or the status lock is poisoned. On success
  // the progress and error are cleared and the state is published.
  bool begin(UpdateStatus::Stage stage);
  // The check and the install after begin(); each ends with the stage Idle
  // (or the process handed over).
  Result<std::optional<std::string>> run_check();
  Status run_install();
  // Install step 9: the offer is forgotten and the error kept.
  Status install_failed(std::string error);
  void on_progress(std::uint64_t received, std::optional<std::uint64_t> total,
                   std::optional<std::uint8_t>& shown);
  // Changes the record under the lock, then publishes.
  void change(const std::function<void(UpdateStatus&)>& edit);

  Guarded<EngineStatus>& status_;
  ExitState& exit_;
  StatePublisher& publisher_;
  EngineControl& engine_;
  UpdateSource& source_;
  TaskPool& background_;
  UpdaterHost& host_;
};

}  // namespace ambrelle
