#pragma once
// A thread sleeping until another rings, or until a deadline. On Linux the
// wait and the ring are one system call each (a futex on a counter), where a
// condition variable costs two for every wake-up: the wait, and the wake-up
// its mutex then sends to nobody once the sleeper has it again. Workers that
// wake every few seconds for as long as the program runs pay that second
// call every time.
//
// The sleeper reads rings() under the lock that guards what it waits for,
// decides to sleep, lets the lock go and waits; a ringer changes that state
// under the same lock, lets it go and rings. A ring between the sleeper's
// look and its wait makes the wait return at once, so none is lost. A wait
// may also return for no reason, as a condition variable's may.
//
// On Linux a sleeper may also wait for a file descriptor (a reply from a
// server) at the same time. The first such wait gives the doorbell an
// eventfd, which every ring from then on writes as well: one more system
// call per ring, for the doorbells that need it only.

#include <atomic>
#include <chrono>
#include <cstdint>
#ifdef _WIN32
#include <condition_variable>
#include <mutex>
#endif

namespace ambrelle {

class Doorbell {
 public:
  std::uint32_t rings() const { return rings_.load(); }
  // Sleeps while no ring came after `seen` was read from rings().
  void wait(std::uint32_t seen);
  // The same, until `due`; false once `due` has come.
  bool wait(std::uint32_t seen, std::chrono::steady_clock::time_point due);
  // Wakes the sleeper. Any thread.
  void ring();

#ifndef _WIN32
  enum class Woke : std::uint8_t { Rung, Readable, Due };
  // Sleeps like wait(seen, due), and also until `descriptor` is readable.
  // Readable wins over a ring that came at the same time. Rung covers the
  // waits that returned for no reason.
  Woke wait(std::uint32_t seen, std::chrono::steady_clock::time_point due, int descriptor);
  ~Doorbell();
#endif

 private:
  std::atomic<std::uint32_t> rings_{0};
#ifndef _WIN32
  // -1 until the first wait for a descriptor; then rung with the futex.
  std::atomic<int> event_fd_{-1};
#endif
#ifdef _WIN32
  // Windows has no futex that mingw-w64's runtime declares for us: a
  // condition variable of the doorbell's own.
  std::mutex mutex_;
  std::condition_variable rung_;
#endif
};

}  // namespace ambrelle
