/*
 * Warns when work handed to the main thread waited too long before starting, and formats that wait
 * for the log. starting() remembers when it last reported, so work that queued up during one stall
 * gives one warning.
 */
#include "support/main_loop_watch.hpp"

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

// From one second up the unit is s, below it ms: 1,500,000 microseconds give "1.5s" and 20,000
// give "20ms". The three fixed decimals matter, as the point stops trimmed() from eating the zero
// of 20.
std::string duration_text(std::chrono::steady_clock::duration elapsed) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  if (micros >= 1'000'000) return trimmed(fmt::format("{:.3f}", static_cast<double>(micros) / 1e6)) + "s";
  return trimmed(fmt::format("{:.3f}", static_cast<double>(micros) / 1e3)) + "ms";
}

void warn_main_thread_late(std::chrono::steady_clock::duration waited) {
  kLog.warn(
      "the main thread took {} to answer; the tray icon and every window were unresponsive for "
      "that long",
      duration_text(waited));
}

void MainLoopWatch::starting(TimePoint handed, TimePoint now) {
  // Work handed over before the last report waited through the same stall.
  if (now - handed < kMainThreadPatience || handed < reported_until_) return;
  reported_until_ = now;
  warn_main_thread_late(now - handed);
}

}  // namespace ambrelle
