// The running processes from /proc. Each process gives two names: the
// kernel's command name (which for a script is the script's file name) and
// the file name of its first argument.
//
// The engine lists the processes twice a minute for as long as it runs, so a
// scan reads no file of a process it already knows: listing /proc costs
// little, opening a file in it for every process most of a scan. A process is
// known by its id together with the inode number of its /proc entry, which
// the listing gives for free and which is new for a new process that reuses
// an id. A process keeps its names once it has been known for kTrustAfter:
// until then every scan reads them again, so a launcher that execs a colour
// program soon after it starts (a process is born under its parent's name and
// becomes its program by exec) is found under its new name. A process that
// execs another program later on keeps the names it had.
//
// On a quiet machine most scans find what the one before found: when no
// process has started since (the newest process id in /proc/loadavg is the
// same), none has ended (the count of processes in /proc's link count is the
// same), and every process's names were final already, the names of the
// last scan are the answer, and /proc is not listed.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/rivals.hpp"

namespace ambrelle {
namespace {

using Clock = std::chrono::steady_clock;

// Longer than the engine's 30 to 35 s between scans, so that every process
// is read twice: when it appears and a scan later.
constexpr std::chrono::seconds kTrustAfter{45};

using Buffer = std::array<char, 4096>;

// The start of /proc/<pid>/<file>, at most the buffer's size; empty when it
// cannot be read (the process may have ended meanwhile).
std::string_view read_start(int proc, std::string_view pid, std::string_view file, Buffer& buffer) {
  std::array<char, 64> path{};
  if (pid.size() + 1 + file.size() >= path.size()) return {};
  char* end = std::copy(pid.begin(), pid.end(), path.begin());
  *end++ = '/';
  std::copy(file.begin(), file.end(), end);
  const int fd = ::openat(proc, path.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t got = 0;
  do {
    got = ::read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  return got > 0 ? std::string_view(buffer.data(), static_cast<std::size_t>(got)) : std::string_view();
}

struct Known {
  ino_t inode = 0;           // of /proc/<pid>: another process under the same id has another
  Clock::time_point first_seen;
  std::string command;
  std::string first_argument;
  std::uint64_t listed = 0;  // the last listing that found it
};

// What says whether any process started or ended: the newest process id
// the kernel gave out in this namespace, and the number of processes.
struct Turnover {
  std::string newest;
  nlink_t processes = 0;
  bool operator==(const Turnover&) const = default;
};

std::optional<Turnover> turnover(Buffer& buffer) {
  // "0.00 0.01 0.05 1/123 45678\n": the last field is the newest id.
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ssize_t got = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (got <= 0) return std::nullopt;
  std::string_view text(buffer.data(), static_cast<std::size_t>(got));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const auto space = text.rfind(' ');
  if (space == std::string_view::npos || space + 1 == text.size()) return std::nullopt;
  struct stat proc {};
  if (::stat("/proc", &proc) != 0) return std::nullopt;
  return Turnover{std::string(text.substr(space + 1)), proc.st_nlink};
}

std::mutex known_mutex;
// All guarded by known_mutex. The processes of the last scan by id (kept
// from one listing to the next, so that a process already known costs no
// allocation); the number of listings; the names of the last scan; the
// turnover then; when the youngest of them appeared.
std::unordered_map<std::string, Known> known;
std::uint64_t listings = 0;
std::vector<std::string> last_names;
std::optional<Turnover> last_turnover;
Clock::time_point youngest;

}  // namespace

Result<std::vector<std::string>> running_process_names() {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(known_mutex);
  Buffer buffer{};
  std::optional<Turnover> before_listing = turnover(buffer);
  if (before_listing && before_listing == last_turnover && now - youngest >= kTrustAfter) {
    return last_names;
  }
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return fail(std::strerror(errno));
  const std::uint64_t listing = ++listings;
  bool changed = false;  // the names differ from last_names
  Clock::time_point newest_seen{};
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string_view pid(entry->d_name);
    auto found = known.find(std::string(pid));
    const bool same_process = found != known.end() && found->second.inode == entry->d_ino;
    if (same_process && now - found->second.first_seen >= kTrustAfter) {
      found->second.listed = listing;
      newest_seen = std::max(newest_seen, found->second.first_seen);
      continue;
    }
    std::string_view command = read_start(::dirfd(proc), pid, "comm", buffer);
    command = command.substr(0, command.find('\n'));
    if (command.empty()) continue;  // ended, or unreadable: dropped below
    if (found == known.end()) found = known.emplace(std::string(pid), Known{}).first;
    Known& names = found->second;
    if (!same_process) names = Known{entry->d_ino, now, {}, {}, 0};
    if (!same_process || names.command != command) {
      names.command = command;
      std::string_view arguments = read_start(::dirfd(proc), pid, "cmdline", buffer);
      names.first_argument = std::string(arguments.substr(0, arguments.find('\0')));
      changed = true;
    }
    names.listed = listing;
    newest_seen = std::max(newest_seen, names.first_seen);
  }
  ::closedir(proc);
  changed |=
      std::erase_if(known, [&](const auto& entry) { return entry.second.listed != listing; }) > 0;

  if (changed) {
    last_names.clear();
    last_names.reserve(known.size() * 2);
    for (const auto& [pid, names] : known) {
      last_names.push_back(names.command);
      if (!names.first_argument.empty()) last_names.push_back(names.first_argument);
    }
  }
  // A process that started or ended while /proc was listed leaves the
  // turnover read before the listing behind: the next call lists again.
  last_turnover = before_listing;
  youngest = newest_seen;
  return last_names;
}

}  // namespace ambrelle
