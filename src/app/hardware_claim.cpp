#include "app/hardware_claim.hpp"

#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace ambrelle {
namespace {
constexpr log::Target kLog{"ambrelle_lib::claim"};
}

HardwareClaim::HardwareClaim(std::atomic<bool>& flag, Result<std::filesystem::path> lock_file)
    : held_(flag) {
  if (lock_file) {
    probe_ = [path = *lock_file] { return probe_claim(path); };
  } else {
    probe_ = [why = lock_file.error()] {
      kLog.warn("could not open {}: {}", kClaimLockName, why);
      return true;
    };
  }
}

HardwareClaim::HardwareClaim(std::atomic<bool>& flag, Probe probe)
    : probe_(std::move(probe)), held_(flag) {}

HardwareClaim::~HardwareClaim() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void HardwareClaim::probe_at_startup() {
  bool held = probe_();
  held_.store(held);
  if (held) kLog.info("another instance holds the screen; leaving it alone");
}

Status HardwareClaim::start_watcher(std::function<void()> on_free, std::chrono::milliseconds period) {
  try {
    watcher_ = std::thread([this, on_free = std::move(on_free), period]() mutable {
      set_current_thread_name("lumo-claim-watch");
      watch(std::move(on_free), period);
    });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return {};
}

void HardwareClaim::watch(std::function<void()> on_free, std::chrono::milliseconds period) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (stop_signal_.wait_for(lock, period, [this] { return stopping_; })) return;
    }
    bool held = probe_();
    bool was_held = held_.exchange(held);
    if (held == was_held) continue;
    if (held) {
      kLog.info("another instance took the screen; leaving it alone");
    } else {
      kLog.info("the screen is ours again");
      if (on_free) on_free();
    }
  }
}

}  // namespace ambrelle
