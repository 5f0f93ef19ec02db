#pragma once
// A client of the single-instance channel that connects and sends nothing,
// as a careless script might.

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace ambrelle::testing {

class SilentClient {
 public:
  // Connects to the channel in `folder`.
  explicit SilentClient(const std::filesystem::path& folder);
  ~SilentClient();
  SilentClient(const SilentClient&) = delete;
  SilentClient& operator=(const SilentClient&) = delete;

  bool connected() const;
  // Whether the server closes the connection within `limit`.
  bool closed_by_server(std::chrono::milliseconds limit);

 private:
  std::intptr_t handle_;  // socket on Linux, pipe HANDLE on Windows; -1 when not connected
};

}  // namespace ambrelle::testing
