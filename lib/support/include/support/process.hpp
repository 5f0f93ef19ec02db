#pragma once
// Starting another program and waiting for it; this program's own file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace ambrelle {

// The file of the running program (/proc/self/exe, or the module's path).
Result<std::filesystem::path> own_executable();

// A started program. Destroying it does not stop the program.
class ChildProcess {
 public:
  // Starts `argv[0]` (searched on PATH when it has no folder) with its
  // arguments, sharing our standard streams and environment.
  static Result<ChildProcess> start(const std::vector<std::string>& argv);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Waits for the program to end. Its exit status; a program ended by a
  // signal gives 128 + the signal's number, as shells report it.
  Result<int> wait();

 private:
  explicit ChildProcess(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // pid on Linux, process HANDLE on Windows; -1 when none
};

}  // namespace ambrelle
