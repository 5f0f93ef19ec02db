// Threading model: see resume_watch.hpp.

#include "app/linux/resume_watch.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace ambrelle {
namespace {

// Sleep shorter than this is not worth a restore; the two clocks are read
// one after the other, so a few microseconds come and go between them.
constexpr std::chrono::seconds kShortestSleep{1};

std::chrono::nanoseconds read_clock(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

std::chrono::nanoseconds ResumeWatch::time_asleep() {
  return read_clock(CLOCK_BOOTTIME) - read_clock(CLOCK_MONOTONIC);
}

std::unique_ptr<ResumeWatch> ResumeWatch::open(std::string& why, TimeAsleep asleep) {
  const int fd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<ResumeWatch> watch(new ResumeWatch(fd, std::move(asleep)));
  if (!watch->arm()) {
    why = std::strerror(errno);
    return nullptr;
  }
  return watch;
}

ResumeWatch::ResumeWatch(int fd, TimeAsleep asleep)
    : fd_(fd), asleep_(std::move(asleep)), asleep_before_(asleep_()) {}

ResumeWatch::~ResumeWatch() { ::close(fd_); }

// The timer itself never comes due: it is set ten years ahead and only its
// cancellation is of interest.
bool ResumeWatch::arm() {
  itimerspec when{};
  when.it_value.tv_sec = std::time(nullptr) + 10 * 365 * 24 * 3600;
  return ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) == 0;
}

bool ResumeWatch::resumed() {
  std::uint64_t expirations = 0;
  ssize_t got = 0;
  do {
    got = ::read(fd_, &expirations, sizeof expirations);
  } while (got < 0 && errno == EINTR);
  // ECANCELED is the news; a timer that came due after all is armed again.
  if (got >= 0) arm();
  const std::chrono::nanoseconds asleep = asleep_();
  const bool slept = asleep - asleep_before_ >= kShortestSleep;
  asleep_before_ = asleep;
  return slept;
}

}  // namespace ambrelle
