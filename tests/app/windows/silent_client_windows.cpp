/*
 * Connects to a named pipe and then writes and reads nothing, so that a test can see when the
 * server drops a quiet client. The constructor leaves the handle at -1, the value of
 * INVALID_HANDLE_VALUE, if no attempt succeeds, so connected() should be checked before
 * closed_by_server().
 */
#include <windows.h>

#include <thread>

#include "silent_client.hpp"

namespace ambrelle::testing {
namespace {
HANDLE pipe_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

SilentClient::SilentClient(const std::filesystem::path& folder) : handle_(-1) {
  // Every instance of the pipe busy: the server is making the next one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    HANDLE pipe = CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(pipe);
      return;
    }
    // Waits up to 100 ms for a free instance, but returns at once if no such pipe exists.
    WaitNamedPipeW(folder.c_str(), 100);
  }
}

SilentClient::~SilentClient() {
  if (connected()) CloseHandle(pipe_of(handle_));
}

bool SilentClient::connected() const { return handle_ != -1; }

bool SilentClient::closed_by_server(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Peeking takes nothing out of the pipe; a failed peek counts as closed.
    if (!PeekNamedPipe(pipe_of(handle_), nullptr, 0, nullptr, nullptr, nullptr)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace ambrelle::testing
