#pragma once
// The hardware claim: another process takes the screens by holding an
// exclusive lock on "ambrelle-hardware.lock" in the user's own temporary
// folder. We never hold that lock while running; we only probe it, once at
// start-up and then on "lumo-claim-watch" whenever the claim may have changed
// hands: on Linux when another process opens or closes the lock file (and
// every second while one has it open or holds it), elsewhere every second.
//
// Threading: the flag is written by the starting thread (once) and by the
// watcher (atomic exchange, so each change is seen and logged once), and read
// by the engine, both hardware workers and the colour guard.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "support/result.hpp"
#include "support/worker.hpp"

namespace ambrelle {

inline constexpr const char* kClaimLockName = "ambrelle-hardware.lock";

// Windows: the temporary folder (GetTempPath2W, else GetTempPathW).
// Linux: $XDG_RUNTIME_DIR, else a 0700 folder of ours under $TMPDIR or /tmp,
// so that no other user can hold the claim.
Result<std::filesystem::path> claim_lock_path();

// Whether another process holds the lock. Never fails: a file that cannot be
// opened or locked counts as held (and is logged).
bool probe_claim(const std::filesystem::path& lock_file);

// Holds the claim for as long as it lives (the `ambrelle claim` command).
class ClaimLock {
 public:
  // Waits for the lock when another process holds it.
  static Result<ClaimLock> acquire(const std::filesystem::path& lock_file);
  ClaimLock(ClaimLock&& other) noexcept;
  ClaimLock& operator=(ClaimLock&&) = delete;
  ClaimLock(const ClaimLock&) = delete;
  ~ClaimLock();

 private:
  explicit ClaimLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // fd on Linux, HANDLE on Windows; -1 when moved from
};

// Probes the claim and says when to probe it again.
class ClaimWatch {
 public:
  virtual ~ClaimWatch() = default;
  // Whether another process holds the claim; the contract of probe_claim.
  virtual bool probe() = 0;
  // Returns once the claim may have changed hands: after `period` when the
  // watch polls, or when another process opens or closes the lock file.
  // `held` is the last probe's answer: a lock can be given up without any
  // sign on the file, so a held claim is always polled. False once stop()
  // was called.
  virtual bool wait(std::chrono::milliseconds period, bool held) = 0;
  // Ends the current and every later wait. Any thread.
  virtual void stop() = 0;
};

// Probes with `probe` and waits a whole period between probes.
std::unique_ptr<ClaimWatch> polling_claim_watch(std::function<bool()> probe);

// The lock file watched the cheapest way the platform offers. Linux keeps the
// file open and sleeps until another process opens or closes it (a claimer
// must open it to lock it), polling only while some other process has it
// open; it falls back to polling when the file cannot be watched. Windows
// polls.
std::unique_ptr<ClaimWatch> watch_claim_file(const std::filesystem::path& lock_file);

class HardwareClaim {
 public:
  using Probe = std::function<bool()>;

  // `flag` is the process-wide claim flag; it must outlive the claim. Watches
  // `lock_file` (or nothing when the path could not be found: then every
  // probe warns and counts as held, once a period).
  HardwareClaim(std::atomic<bool>& flag, Result<std::filesystem::path> lock_file);
  // Polls `probe` once a period.
  HardwareClaim(std::atomic<bool>& flag, Probe probe);
  HardwareClaim(std::atomic<bool>& flag, std::unique_ptr<ClaimWatch> watch);
  ~HardwareClaim() { stop(); }
  HardwareClaim(const HardwareClaim&) = delete;
  HardwareClaim& operator=(const HardwareClaim&) = delete;

  // True while another process holds the screens.
  bool held_elsewhere() const { return held_.load(); }

  // The first probe, at start-up.
  void probe_at_startup();

  // Starts "lumo-claim-watch": probes whenever the watch says the claim may
  // have changed (at most `period` apart while polling); when the screens
  // come back, `on_free` runs on the watcher (rescan, wake the engine,
  // publish).
  Status start_watcher(std::function<void()> on_free,
                       std::chrono::milliseconds period = std::chrono::seconds(1));
  // Ends the watcher and waits for it. Idempotent.
  void stop() { watcher_.stop(); }

 private:
  void watch(std::function<void()> on_free, std::chrono::milliseconds period);

  // Probed by the starting thread, then by the watcher alone.
  std::unique_ptr<ClaimWatch> watch_;
  std::atomic<bool>& held_;
  Worker watcher_;
};

}  // namespace ambrelle
