// The running processes from /proc. Each process gives two names: the
// kernel's command name (which for a script is the script's file name) and
// the file name of its first argument.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/rivals.hpp"

namespace ambrelle {

Result<std::vector<std::string>> running_process_names() {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc", error);
  if (error) return fail(error.message());
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    std::string comm;
    if (std::getline(std::ifstream(entry.path() / "comm"), comm) && !comm.empty()) names.push_back(comm);
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string first;
    if (std::getline(cmdline, first, '\0') && !first.empty()) names.push_back(first);
  }
  return names;
}

}  // namespace ambrelle
