#pragma once
// The hardware claim: another process takes the screens by holding an
// exclusive lock on "ambrelle-hardware.lock" in the user's own temporary
// folder. We never hold that lock while running; we only probe it, once at
// start-up and then every second on "lumo-claim-watch".
//
// Threading: the flag is written by the starting thread (once) and by the
// watcher (atomic exchange, so each change is seen and logged once), and read
// by the engine, both hardware workers and the colour guard.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "support/result.hpp"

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

class HardwareClaim {
 public:
  using Probe = std::function<bool()>;

  // `flag` is the process-wide claim flag; it must outlive the claim. Probes
  // `lock_file` (or nothing when the path could not be found: then every
  // probe warns and counts as held).
  HardwareClaim(std::atomic<bool>& flag, Result<std::filesystem::path> lock_file);
  HardwareClaim(std::atomic<bool>& flag, Probe probe);
  // Stops the watcher and waits for it (the program itself never does).
  ~HardwareClaim();
  HardwareClaim(const HardwareClaim&) = delete;
  HardwareClaim& operator=(const HardwareClaim&) = delete;

  // True while another process holds the screens.
  bool held_elsewhere() const { return held_.load(); }

  // The first probe, at start-up.
  void probe_at_startup();

  // Starts "lumo-claim-watch": every `period`, probe; when the screens come
  // back, `on_free` runs on the watcher (rescan, wake the engine, publish).
  Status start_watcher(std::function<void()> on_free,
                       std::chrono::milliseconds period = std::chrono::seconds(1));

 private:
  void watch(std::function<void()> on_free, std::chrono::milliseconds period);

  Probe probe_;
  std::atomic<bool>& held_;
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread watcher_;
};

}  // namespace ambrelle
