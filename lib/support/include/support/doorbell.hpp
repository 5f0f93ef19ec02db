#pragma once
// Sleeping on a 32-bit word until another thread changes it, or until a
// deadline. On Linux the wait and the ring are one system call each (a
// futex), where a condition variable's timed wait that runs out costs two:
// the wait, and the wake-up its mutex then sends to nobody. A worker that
// wakes every second for years pays that second call every time.
//
// Any thread may ring; the sleeper reads the word, decides to sleep, and
// sleeps only while the word still holds what it read, so a ring between
// the two is not lost.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ambrelle {

// Sleeps while `word` holds `seen`, until `due`; false once `due` has come.
// It may also return early for no reason, as a condition variable may.
bool doorbell_wait(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                   std::chrono::steady_clock::time_point due);
// Wakes every sleeper on `word`; the caller has changed it first.
void doorbell_ring(std::atomic<std::uint32_t>& word);

}  // namespace ambrelle
