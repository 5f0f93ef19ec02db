// The running processes from /proc. Each process gives two names: the
// kernel's command name (which for a script is the script's file name) and
// the file name of its first argument.
//
// The engine lists every process twice a minute, so the list is read with
// plain system calls into one buffer, and a process already seen whose
// command name has not changed keeps the first argument read before: each
// later scan opens one file per process instead of two. (A new program
// exec'd by the same process changes its command name, and is read anew.)

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/rivals.hpp"

namespace ambrelle {
namespace {

using Buffer = std::array<char, 4096>;

// The start of /proc/<pid>/<file>, at most the buffer's size; empty when it
// cannot be read (the process may have ended meanwhile).
std::string_view read_start(int proc, std::string_view pid, const char* file, Buffer& buffer) {
  std::array<char, 64> path{};
  std::snprintf(path.data(), path.size(), "%.*s/%s", static_cast<int>(pid.size()), pid.data(), file);
  const int fd = ::openat(proc, path.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t got = 0;
  do {
    got = ::read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  return got > 0 ? std::string_view(buffer.data(), static_cast<std::size_t>(got)) : std::string_view();
}

struct Names {
  std::string command;
  std::string first_argument;
};

std::mutex known_mutex;
std::unordered_map<std::string, Names> known;  // guarded by known_mutex: by process id, last scan

}  // namespace

Result<std::vector<std::string>> running_process_names() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return fail(std::strerror(errno));
  std::lock_guard lock(known_mutex);
  std::unordered_map<std::string, Names> seen;
  seen.reserve(known.size());
  Buffer buffer{};
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string pid(entry->d_name);
    std::string_view command = read_start(::dirfd(proc), pid, "comm", buffer);
    command = command.substr(0, command.find('\n'));
    if (command.empty()) continue;  // ended, or unreadable
    Names names{std::string(command), {}};
    auto before = known.find(pid);
    if (before != known.end() && before->second.command == names.command) {
      names.first_argument = std::move(before->second.first_argument);
    } else {
      std::string_view arguments = read_start(::dirfd(proc), pid, "cmdline", buffer);
      names.first_argument = std::string(arguments.substr(0, arguments.find('\0')));
    }
    seen.emplace(std::move(pid), std::move(names));
  }
  ::closedir(proc);
  known = std::move(seen);

  std::vector<std::string> result;
  result.reserve(known.size() * 2);
  for (const auto& [pid, names] : known) {
    result.push_back(names.command);
    if (!names.first_argument.empty()) result.push_back(names.first_argument);
  }
  return result;
}

}  // namespace ambrelle
