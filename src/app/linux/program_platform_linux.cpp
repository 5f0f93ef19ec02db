#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/program_platform.hpp"
#include "framework/web/web_framework.hpp"
#include "support/thread_name.hpp"

namespace ambrelle {

// The simulated desktop tells the tray of a click before any focus moves.
const std::chrono::milliseconds kTrayClickAfterFocusLoss{0};

Result<std::unique_ptr<Framework>> make_program_framework(FrameworkEvents& events,
                                                          const std::vector<std::string>& args) {
  auto layout = web::layout_from_environment();
  if (!layout) return fail(layout.error());
  web::WebOptions options;
  options.layout = std::move(*layout);
  options.open_browser = std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--open") != args.end();
  auto made = web::make_web_framework(events, std::move(options));
  if (!made) return fail(made.error());
  return std::unique_ptr<Framework>(std::move(*made));
}

namespace {

// Every thread started after this one inherits the blocked mask, so only
// this one takes SIGINT and SIGTERM. The destructor wakes it with a SIGTERM
// of its own, aimed at this thread alone, after saying it should end.
class SignalWatcher final : public StopRequests {
 public:
  explicit SignalWatcher(std::function<void()> stop) {
    sigemptyset(&requests_);
    sigaddset(&requests_, SIGINT);
    sigaddset(&requests_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &requests_, nullptr);
    thread_ = std::thread([this, stop = std::move(stop)] {
      set_current_thread_name("lumo-stop");
      for (;;) {
        int received = 0;
        if (sigwait(&requests_, &received) != 0) continue;
        if (ending_.load()) return;
        stop();
      }
    });
  }
  ~SignalWatcher() override {
    ending_.store(true);
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

 private:
  sigset_t requests_{};
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<StopRequests> StopRequests::watch(std::function<void()> stop) {
  return std::make_unique<SignalWatcher>(std::move(stop));
}

}  // namespace ambrelle
