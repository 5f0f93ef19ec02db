// The known colour programs among the processes of /proc.
//
// The engine looks twice a minute for as long as it runs: listing /proc and
// reading every process's names each time would be most of its CPU at rest.
// A look touches only what can have changed:
//
// - Process ids are handed out in increasing order, wrapping at pid_max, and
//   the newest one handed out is the last field of /proc/loadavg. A process
//   that started since the last look has an id after the newest id then, up
//   to the newest now: those ids are probed one by one. Most of them are
//   gone by then or are threads (which take ids too), so a probe asks the
//   kernel first (pidfd_open, which refuses a thread; where it is missing,
//   kill with no signal), which costs a tenth of a look into /proc. /proc/<tid>
//   answers for a thread although it is not listed, so before anything is
//   taken for a colour program its Tgid must be its own id.
// - Only the processes that matter are remembered: the colour programs, to
//   notice them end (one stat of /proc/<pid> each: the inode of a process's
//   entry is new for a new process that reuses the id), and the processes
//   still younger than kTrustAfter, whose names are read again on every look
//   (a process is born under its parent's name and becomes its program by
//   exec, so a launcher that execs a colour program soon after it starts is
//   found under its new name). A process that execs another program later
//   on keeps the verdict it had.
// - /proc is listed instead when the ids wrapped or so many were handed out
//   that probing them would cost more than a listing (a busy build); a
//   process not remembered is new only if its id is among those handed out.
//   And every process not remembered is taken for new (as on the first look)
//   when the newest id cannot be read, when /proc is not of our id namespace
//   (its "self" is not our id), and when the number of processes (the link
//   count of /proc) grew by more than the new ones found: the ids went all
//   the way round since.
//
// Every read of /proc is a system call that costs microseconds on a machine
// whose caches went cold since the last look, so a look makes as few as it
// can: a probe is one read of comm, loadavg stays open.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <cerrno>
#include <charconv>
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

// Longer than the engine's 30 to 35 s between looks, so that every process
// is read twice: when it appears and a look later.
constexpr std::chrono::seconds kTrustAfter{45};

// More ids handed out than this since the last look: listing /proc costs
// less than probing them (measured with cold caches: a probe of an id that
// is gone 2 to 3 us, a listing of 240 processes 300 to 550 us).
constexpr long kProbeLimit = 160;

using Buffer = std::array<char, 4096>;

// A process id, as /proc names its entry, with room for a file in it.
class IdPath {
 public:
  explicit IdPath(long id) {
    end_ = std::to_chars(text_.data(), text_.data() + kIdRoom, id).ptr;
    *end_ = '\0';
  }
  const char* entry() {
    *end_ = '\0';
    return text_.data();
  }
  const char* file(std::string_view name) {
    *end_ = '/';
    *std::copy(name.begin(), name.end(), end_ + 1) = '\0';
    return text_.data();
  }

 private:
  static constexpr std::size_t kIdRoom = 20;
  std::array<char, kIdRoom + 16> text_{};
  char* end_ = nullptr;
};

// A decimal process id, or nothing for any other text.
std::optional<long> parse_id(std::string_view text) {
  long id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

// The start of a file below `dir`, at most the buffer's size; empty when it
// cannot be read (the process may have ended meanwhile).
std::string_view read_start(int dir, const char* path, Buffer& buffer) {
  const int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t got = 0;
  do {
    got = ::read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  return got > 0 ? std::string_view(buffer.data(), static_cast<std::size_t>(got))
                 : std::string_view();
}

// The ids handed out since the last look: after `after` up to `up_to`,
// wrapping at pid_max when `up_to` is the smaller.
struct HandedOut {
  long after = 0;
  long up_to = 0;
  bool contains(long id) const {
    return after <= up_to ? after < id && id <= up_to : id > after || id <= up_to;
  }
};

struct Process {
  ino_t inode = 0;  // of /proc/<pid>; 0 until it is needed (for a colour program)
  Clock::time_point first_seen;
  std::string command;
  std::string first_argument;
  bool rival = false;
  std::uint64_t look = 0;  // the last look that saw it
};

}  // namespace

struct RivalWatch::State {
  std::string root;
  int proc = -1;
  bool ask_kernel = true;  // a new id is asked of the kernel before /proc (see RivalWatch())
  bool pidfd = true;       // pidfd_open works (not too old a kernel, not refused by a sandbox)
  int loadavg = -1;        // kept open: a read from its start is answered afresh
  bool own_ids = false;    // /proc names processes by the ids of our namespace, as loadavg does
  Buffer buffer{};
  std::unordered_map<long, Process> processes;  // the colour programs and the young
  std::uint64_t looks = 0;
  // At the last look, if it succeeded and could tell: the newest id handed
  // out, and the link count of /proc.
  std::optional<long> newest;
  nlink_t links = 0;

  ~State() {
    if (loadavg >= 0) ::close(loadavg);
    if (proc >= 0) ::close(proc);
  }

  // Opens the root; false when it cannot be opened.
  bool open() {
    if (proc >= 0) return true;
    proc = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return false;
    loadavg = ::openat(proc, "loadavg", O_RDONLY | O_CLOEXEC);
    std::array<char, 32> self{};
    const ssize_t got = ::readlinkat(proc, "self", self.data(), self.size());
    own_ids = got > 0 &&
              parse_id(std::string_view(self.data(), static_cast<std::size_t>(got))) == ::getpid();
    return true;
  }

  // The newest process id handed out, from "0.00 0.01 0.05 1/123 45678\n".
  std::optional<long> newest_id() {
    if (loadavg < 0) return std::nullopt;
    const ssize_t got = ::pread(loadavg, buffer.data(), buffer.size(), 0);
    if (got <= 0) return std::nullopt;
    std::string_view text(buffer.data(), static_cast<std::size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const auto space = text.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    return parse_id(text.substr(space + 1));
  }

  // Whether `id` is a process and not one of its threads.
  bool is_process(IdPath& path, long id) {
    std::string_view status = read_start(proc, path.file("status"), buffer);
    constexpr std::string_view kTgid = "\nTgid:\t";
    const auto at = status.find(kTgid);
    if (at == std::string_view::npos) return false;
    status.remove_prefix(at + kTgid.size());
    return parse_id(status.substr(0, status.find('\n'))) == id;
  }

  // Reads the names of `process` (re-reading its first argument only when
  // its command changed, or when `fresh`) and decides its verdict. False
  // when it has ended.
  bool read_names(long id, Process& process, bool fresh) {
    IdPath path(id);
    std::string_view command = read_start(proc, path.file("comm"), buffer);
    command = command.substr(0, command.find('\n'));
    if (command.empty()) return false;
    if (!fresh && command == process.command) return true;
    process.command = command;
    std::string_view arguments = read_start(proc, path.file("cmdline"), buffer);
    process.first_argument = arguments.substr(0, arguments.find('\0'));
    process.rival = (is_rival_name(process.command) || is_rival_name(process.first_argument)) &&
                    is_process(path, id);
    if (process.rival && process.inode == 0) {
      struct stat entry {};
      if (::fstatat(proc, path.entry(), &entry, 0) != 0) return false;
      process.inode = entry.st_ino;
    }
    return true;
  }

  // A process not known before (or whose id another has taken), with the
  // inode of its entry if the caller has it. Remembered only if it has
  // names; false if it has none (it is gone, or never was).
  bool add(long id, ino_t inode, Clock::time_point now) {
    Process process{inode, now, {}, {}, false, looks};
    if (!read_names(id, process, true)) return false;
    processes.insert_or_assign(id, std::move(process));
    return true;
  }

  // Brings a remembered process up to date; false when it is to be
  // forgotten. `inode`: of its entry, when the caller has it.
  bool update(long id, Process& process, std::optional<ino_t> inode, Clock::time_point now) {
    process.look = looks;
    const bool young = now - process.first_seen < kTrustAfter;
    if (!young && !process.rival) return false;
    if (!inode && !young) {
      struct stat entry {};
      if (::fstatat(proc, IdPath(id).entry(), &entry, 0) != 0) return false;
      inode = entry.st_ino;
    }
    if (inode && *inode != process.inode) {
      process = Process{*inode, now, {}, {}, false, looks};
      return read_names(id, process, true);
    }
    return !young || read_names(id, process, false);
  }

  // False if the kernel tells that `id` is no process now (gone, or a
  // thread); true if it is one or the kernel cannot tell.
  bool may_be_process(long id) {
    if (!ask_kernel) return true;
    const auto pid = static_cast<pid_t>(id);
    if (pidfd) {
      const long fd = ::syscall(SYS_pidfd_open, pid, 0);
      if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return true;
      }
      // A thread: EINVAL before Linux 6.9, ENOENT since.
      if (errno == ESRCH || errno == ENOENT || errno == EINVAL) return false;
      if (errno == ENOSYS || errno == EPERM) pidfd = false;  // too old, or refused by a sandbox
    }
    return ::kill(pid, 0) == 0 || errno != ESRCH;
  }

  // Probes the ids handed out (not wrapping): how many processes were found.
  std::size_t probe(HandedOut handed_out, Clock::time_point now) {
    std::size_t found = 0;
    for (long id = handed_out.after + 1; id <= handed_out.up_to; ++id) {
      // Whoever had the id before has ended (or it is a process that the
      // last look's listing found after reading loadavg: read it again).
      processes.erase(id);
      if (may_be_process(id) && add(id, 0, now)) ++found;
    }
    return found;
  }

  // Brings the remembered processes the probes did not find up to date.
  void update_remembered(Clock::time_point now) {
    for (auto it = processes.begin(); it != processes.end();) {
      Process& process = it->second;
      const bool keep = process.look == looks || update(it->first, process, std::nullopt, now);
      it = keep ? std::next(it) : processes.erase(it);
    }
  }

  // Lists /proc; how many processes were new. A process not remembered is
  // new if its id was handed out since the last look (or always, without
  // `handed_out`); one that started after loadavg was read is among the ids
  // the next look probes.
  Result<std::size_t> list(std::optional<HandedOut> handed_out, Clock::time_point now) {
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) return fail(std::strerror(errno));
    std::size_t found = 0;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      const std::optional<long> id = parse_id(entry->d_name);
      if (!id) continue;
      auto known = processes.find(*id);
      if (known == processes.end()) {
        if ((!handed_out || handed_out->contains(*id)) && add(*id, entry->d_ino, now)) ++found;
      } else if (!update(*id, known->second, entry->d_ino, now)) {
        processes.erase(known);
      }
    }
    ::closedir(dir);
    // Not listed: ended, or a thread.
    std::erase_if(processes, [&](const auto& process) { return process.second.look != looks; });
    return found;
  }
};

RivalWatch::RivalWatch(std::string proc, bool ask_kernel) : state_(std::make_unique<State>()) {
  state_->root = std::move(proc);
  state_->ask_kernel = ask_kernel;
}

RivalWatch::~RivalWatch() = default;

Result<std::vector<std::string>> RivalWatch::look(Clock::time_point now) {
  State& s = *state_;
  if (!s.open()) return fail(std::strerror(errno));
  ++s.looks;
  // The link count first: a process that starts between the two reads is
  // then probed without being counted.
  struct stat root {};
  const bool counted = ::fstat(s.proc, &root) == 0;
  const std::optional<long> newest = counted && s.own_ids ? s.newest_id() : std::nullopt;
  std::optional<HandedOut> handed_out;
  if (newest && s.newest) handed_out = HandedOut{*s.newest, *newest};
  const bool probing = handed_out && *newest >= *s.newest && *newest - *s.newest <= kProbeLimit;
  Result<std::size_t> started = probing ? s.probe(*handed_out, now) : s.list(handed_out, now);
  if (started && handed_out && root.st_nlink > s.links + *started) {
    started = s.list(std::nullopt, now);  // the ids went all the way round
  } else if (probing) {
    s.update_remembered(now);
  }
  if (!started) return fail(started.error());
  s.newest = newest;
  s.links = root.st_nlink;

  std::vector<std::string> names;
  for (const auto& [id, process] : s.processes) {
    if (!process.rival) continue;
    names.push_back(process.command);
    if (!process.first_argument.empty()) names.push_back(process.first_argument);
  }
  return names;
}

Result<std::vector<std::string>> running_process_names() {
  static std::mutex mutex;
  static RivalWatch watch;  // guarded by mutex
  std::lock_guard lock(mutex);
  return watch.look(Clock::now());
}

}  // namespace ambrelle
