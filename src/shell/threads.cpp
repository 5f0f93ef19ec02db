#include "shell/threads.hpp"

#include <system_error>
#include <thread>

#include "support/thread_name.hpp"

namespace ambrelle {
namespace {

class SystemThreads final : public Threads {
 public:
  Status start(std::string name, std::function<void()> body) override {
    try {
      std::thread([name = std::move(name), body = std::move(body)] {
        set_current_thread_name(name);
        body();
      }).detach();
    } catch (const std::system_error& error) {
      return fail(std::string(error.what()));
    }
    return {};
  }

  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

std::shared_ptr<Threads> system_threads() {
  static const auto threads = std::make_shared<SystemThreads>();
  return threads;
}

}  // namespace ambrelle
