#pragma once
// Large numbers on every monitor for a few seconds, so that the user can tell
// the displays apart: one small click-through window per display.
//
// Threading: show() may be called from any thread; the windows are made and
// closed on a thread of their own, "lumo-identify", one per request. A
// request first closes whatever earlier requests left, and at its end closes
// only its own windows (labelled "identify-<generation>-<number>").

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/framework.hpp"
#include "shell/threads.hpp"

namespace ambrelle {

struct IdentifyTarget {
  int number = 0;  // 1, 2, … in the order of the display list
  Monitor monitor;
  bool operator==(const IdentifyTarget&) const = default;
};

// Which monitor each display's number goes on: the monitor whose device name
// equals the display's name, else the monitor at the display's position in
// `monitors`; a display with neither gets no number.
std::vector<IdentifyTarget> identify_targets(const std::vector<std::string>& display_names,
                                             const std::vector<Monitor>& monitors);

class Identify {
 public:
  struct Options {
    std::shared_ptr<Threads> threads;  // null: threads of its own
    std::chrono::milliseconds duration{3'000};
  };

  static std::shared_ptr<Identify> create(Framework& framework, Options options);

  // Numbers the displays of the engine's list, given by their names, in order.
  // Never fails; a thread that cannot start is logged.
  void show(const std::vector<std::string>& display_names);

  Identify(Framework& framework, Options options);  // use create()
  // Stops the threads (those of the shell too, when they are the shell's):
  // a number on the screens is not left to a thread of a dead object.
  ~Identify();
  Identify(const Identify&) = delete;
  Identify& operator=(const Identify&) = delete;

 private:
  void run(std::uint64_t generation, const std::vector<IdentifyTarget>& targets);
  void close_windows(const std::string& prefix);

  Framework& framework_;
  std::shared_ptr<Threads> threads_;
  std::chrono::milliseconds duration_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace ambrelle
