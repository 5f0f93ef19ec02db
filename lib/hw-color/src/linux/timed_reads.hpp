#pragma once
// The colour guard's reads of CRTC gamma tables, timed by the X server.
//
// A check once a second costs the colour worker two wake-ups when it keeps
// the time itself: its timer's, and then the server's answer to the read.
// Here the server keeps the time: on a connection of their own, the reads
// for the next check wait behind a SYNC Await on the server's millisecond
// clock (the SERVERTIME system counter), so the server answers them at the
// check's time and the answer is the worker's one wake-up. The connection
// is xcb's, whose replies can be sent for, waited for and read apart; a
// pending await holds back only this connection's requests, never the
// writes of the colour backend's own.
//
// Threading: the colour worker only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hw_color/gamma_table.hpp"

namespace hw_color::x11_timed {

class TimedReads {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A connection to the server named by DISPLAY; nothing, with the reason
  // in `why`, when libxcb, the server's SYNC (with SERVERTIME) or its RandR
  // is missing.
  static std::unique_ptr<TimedReads> open(std::string& why);
  ~TimedReads();
  TimedReads(const TimedReads&) = delete;
  TimedReads& operator=(const TimedReads&) = delete;

  // Readable once answers (or anything else) came in.
  int descriptor() const;
  bool broken() const;

  // Holds back this connection's requests sent from now on for `after`, by
  // the server's clock. Sent with the next flush().
  void hold(std::chrono::milliseconds after);
  // Asks for `crtc`'s gamma table; its sequence number.
  std::uint64_t ask_gamma(std::uint32_t crtc);
  void flush();
  // The table answered to `sequence` (entries per channel `size`), waiting
  // until `deadline` at most; nothing when none came by then, or the answer
  // is an error or malformed.
  std::optional<GammaTable> take_gamma(std::uint64_t sequence, std::size_t size,
                                       TimePoint deadline);
  // The answer to `sequence` is not wanted any more.
  void discard(std::uint64_t sequence);
  // Whether the answer to `sequence` has come, reading what has without
  // waiting (answers discarded are dropped on the way); an answer that has
  // come is dropped too.
  bool answered(std::uint64_t sequence);

  struct Connection;

 private:
  explicit TimedReads(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace hw_color::x11_timed
