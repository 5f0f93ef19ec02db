#pragma once
// How the display worker paces its requests: which queued request may go
// next, and when the next one will be allowed to. Pure bookkeeping with the
// time passed in; the worker owns one and is its only user.
//
// The rules: a monitor is left alone for its write spacing after each write
// (DDC/CI's own delay, or longer where the platform or the monitor's own
// slowness says so); requests to one display keep their order, so a read
// after a write sees it; a request that may touch every display (a scan)
// waits for everything before it and for every monitor to be quiet, and
// nothing behind it passes it. Requests to a monitor that is quiet go ahead
// of earlier ones to a monitor that is not: one slow monitor holds up only
// its own requests.

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace ambrelle {

class WritePacing {
 public:
  using Clock = std::chrono::steady_clock;

  // The longest pause kept after one write, however slow the write was.
  static constexpr std::chrono::milliseconds kLongestSpacing{1000};

  // A write to `display` ended at `end` after taking `took`; `spacing` is
  // what the display needs after a write (zero: no pacing). The display is
  // left alone for the longer of `spacing` and `took`, at most
  // kLongestSpacing: a monitor that is slow to answer is slow to take the
  // next one too.
  void wrote(const std::string& display, Clock::time_point end, std::chrono::milliseconds spacing,
             Clock::duration took);

  // When a request to `display` may go; an empty display means every display.
  Clock::time_point quiet_at(const std::string& display) const;

  struct Pick {
    std::optional<std::size_t> index;      // the request to run now
    std::optional<Clock::time_point> due;  // else, when the next may go
  };
  // The first request of `queued` (the displays of the queued requests in
  // order, empty for one that may touch every display) that may go at `now`.
  // Forgets the pauses that are over.
  Pick pick(std::span<const std::string> queued, Clock::time_point now);

 private:
  std::map<std::string, Clock::time_point> quiet_until_;
};

}  // namespace ambrelle
