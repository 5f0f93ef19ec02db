#pragma once
// A bus of the test's own making, for what a real dbus-daemon never does:
// refuse or ignore the authentication, or send malformed or big-endian
// messages, whole or a byte at a time. It takes one connection on a Unix
// socket in a folder of its own.
//
// Threading: the bus runs on a thread of its own from the constructor to
// the destructor; the test thread only reads address() and what_it_sent().

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.hpp"

namespace ambrelle::testing {

class FakeBus {
 public:
  enum class Auth {
    Welcomes,  // OK, answers Hello and one AddMatch, then sends `after_hello`
    Rejects,   // REJECTED EXTERNAL
    Silent,    // reads the request and never answers
  };
  // Each chunk of `after_hello` is written on its own, a moment after the last.
  FakeBus(Auth auth, std::vector<std::vector<std::uint8_t>> after_hello = {});
  ~FakeBus();
  FakeBus(const FakeBus&) = delete;
  FakeBus& operator=(const FakeBus&) = delete;

  std::string address() const { return "unix:path=" + (folder_ / "bus").string(); }
  // The unique name it gives.
  static constexpr const char* kClientName = ":1.7";

 private:
  void serve(Auth auth, std::vector<std::vector<std::uint8_t>> after_hello);

  TempDir folder_;
  int listener_ = -1;
  std::atomic<int> client_{-1};
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace ambrelle::testing
