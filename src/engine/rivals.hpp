#pragma once
// Other programs that warm the screen also write gamma ramps, and two such
// programs fight. We look for the known ones among the running processes and
// report them; our own behaviour does not change because of them.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ambrelle {

// An executable's name reduced for matching: the part after the last '/' or
// '\', trimmed, cut at the last '.' (unless it is the first character), lower case.
std::string reduce_process_name(std::string_view file_name);

// The names shown of the known colour programs among `process_names` (file
// names as the system gives them), in the fixed table order, each once.
std::vector<std::string> find_rivals(const std::vector<std::string>& process_names);

// Whether `file_name` is one of the known colour programs' (the rule of
// find_rivals, for one name).
bool is_rival_name(std::string_view file_name);

// File names of the running processes that find_rivals needs. Windows: all
// of them (Tool Help). Linux: only those of the processes that are one of the
// known colour programs (both names of each, see RivalWatch): the others
// cannot change what find_rivals finds. Any thread may call it.
Result<std::vector<std::string>> running_process_names();

#ifndef _WIN32
// Keeps track of the known colour programs among the processes of a /proc,
// cheaply enough to look every 30 s for as long as the program runs. Each
// process has two names: the kernel's command name (for a script, the
// script's file name) and the file name of its first argument. Not thread
// safe: one caller at a time.
class RivalWatch {
 public:
  // `proc`: where the process file system is mounted. With `ask_kernel`,
  // whether a process id is in use is asked of the kernel before `proc`:
  // only for the system's own /proc.
  explicit RivalWatch(std::string proc = "/proc", bool ask_kernel = true);
  ~RivalWatch();
  RivalWatch(const RivalWatch&) = delete;
  RivalWatch& operator=(const RivalWatch&) = delete;

  // Both names of every process that is a known colour program now. `now`
  // only ever increases from one call to the next.
  Result<std::vector<std::string>> look(std::chrono::steady_clock::time_point now);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
#endif

}  // namespace ambrelle
