#include "app/main_thread_watch.hpp"

#include <future>
#include <memory>
#include <thread>

#include <fmt/core.h>

#include "support/log.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib"};

// Drops trailing zeros (and the point) from a fixed-point text.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

WatchClock WatchClock::system() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::duration pause) { std::this_thread::sleep_for(pause); }};
}

std::string duration_text(std::chrono::steady_clock::duration elapsed) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  if (micros >= 1'000'000) return trimmed(fmt::format("{:.3f}", static_cast<double>(micros) / 1e6)) + "s";
  return trimmed(fmt::format("{:.3f}", static_cast<double>(micros) / 1e3)) + "ms";
}

void watch_main_thread(const PostToMainThread& post, const WatchClock& clock) {
  for (;;) {
    clock.sleep(std::chrono::seconds(1));
    const auto sent = clock.now();
    // The promise travels with the task: a loop that drops the task unrun
    // breaks it, which ends the watch like a failed post.
    auto answer = std::make_shared<std::promise<void>>();
    auto answered = answer->get_future();
    if (!post([answer = std::move(answer)] { answer->set_value(); })) return;
    try {
      answered.get();
    } catch (const std::future_error&) {
      return;
    }
    const auto took = clock.now() - sent;
    if (took >= kMainThreadPatience) {
      kLog.warn(
          "the main thread took {} to answer; the tray icon and every window were unresponsive for "
          "that long",
          duration_text(took));
    }
  }
}

}  // namespace ambrelle
