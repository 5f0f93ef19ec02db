/*
 * Starts a child process over a socket pair and exchanges newline-ended JSON with it, matching
 * each reply to the caller that waits for it. A request starts the child if needed, writes its
 * line under the mutex and sleeps on a condition variable; the reader thread parses what comes
 * back, stores replies by id and hands other messages to the event sink. That same thread decides
 * when the child must leave, and it alone closes the channel and reaps the process. A generation
 * number, raised at each start and each end, tells waiters that their host is gone.
 */
#include "framework/linux/window_host_client.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "support/linux/spawn_attributes.hpp"
#include "support/log.hpp"

extern char** environ;

namespace ambrelle {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr log::Target kLog{"ambrelle_framework::desktop"};

// The descriptor the host finds its channel on.
constexpr int kHostChannel = 3;
// How long a host that was asked to leave has before it is made to.
constexpr auto kLeaveWait = std::chrono::seconds(3);
// 64 × 2^20 = 67108864 bytes. The check follows each read of up to 65536 bytes, so the buffer
// passes the limit by at most one read.
constexpr std::size_t kMaxLine = 64u << 20;

// A stream socket may take only part of the text, say 60 of 100 bytes, so the loop sends the rest.
// MSG_NOSIGNAL turns a vanished peer into a false result where SIGPIPE would end the program.
bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// JSON escapes newlines inside strings, so the one added here is the only one in the line and can
// serve as its end. Invalid UTF-8 is replaced, since dump() would otherwise throw.
std::string line_of(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

WindowHostClient::WindowHostClient(Options options, EventSink on_event, EndSink on_end)
    : options_(std::move(options)), on_event_(std::move(on_event)), on_end_(std::move(on_end)) {}

WindowHostClient::~WindowHostClient() { stop(); }

bool WindowHostClient::running() const {
  std::lock_guard lock(mutex_);
  return channel_ >= 0;
}

void WindowHostClient::set_showing(bool showing) {
  std::lock_guard lock(mutex_);
  // Repeating the same state must not restart the linger clock; only the change to hidden does.
  if (showing_ == showing) return;
  showing_ = showing;
  if (!showing) hidden_since_ = Clock::now();
  // The reader's wait depends on it.
  if (wake_ >= 0) (void)!::eventfd_write(wake_, 1);
}

Status WindowHostClient::start_locked(std::unique_lock<std::mutex>& lock) {
  // The reader of a host that ended is joined before another starts.
  if (reader_.joinable()) {
    // The lock is released for the join because the old reader takes mutex_ on its way out. State
    // may change in that gap, so channel_ and stopped_ are looked at afterwards.
    std::thread old = std::move(reader_);
    lock.unlock();
    old.join();
    lock.lock();
    if (channel_ >= 0) return {};  // another caller started one meanwhile
  }
  if (stopped_) return fail("the windows are closed for good");

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail(std::string("cannot make the windows' channel: ") + std::strerror(errno));
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return fail(std::string("cannot make the windows' channel: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 gives the child a copy without close-on-exec; the original descriptors carry the flag and
  // do not survive the exec.
  posix_spawn_file_actions_adddup2(&actions, ends[1], kHostChannel);
  const SpawnAttributes attributes;
  const std::string path = options_.program.string();
  std::string channel_argument = "--channel=" + std::to_string(kHostChannel);
  char* argv[] = {const_cast<char*>(path.c_str()), channel_argument.data(), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, path.c_str(), &actions, attributes.get(), argv, environ);
  // The child's end is closed here whether or not the spawn worked: while this process held a
  // copy, the reader would never see the end of the stream when the host exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (error != 0) {
    ::close(ends[0]);
    ::close(wake);
    return fail("cannot start " + path + ": " + std::strerror(error));
  }
  channel_ = ends[0];
  wake_ = wake;
  pid_ = pid;
  ready_ = false;
  // A new host gets the full linger, even if the last window was hidden long ago.
  hidden_since_ = Clock::now();
  const std::uint64_t generation = ++generation_;
  reader_ = std::thread([this, channel = channel_, wake, generation] { read_loop(channel, wake, generation); });
  kLog.debug("started the windows' process ({})", pid);

  // Waiting releases mutex_, which the reader needs before it can do anything. A host that dies
  // before "ready" raises generation_, so the caller need not sit out the whole reply_wait.
  const bool answered = changed_.wait_for(lock, options_.reply_wait, [&] {
    return ready_ || generation_ != generation || channel_ < 0;
  });
  if (!answered) return fail("the windows' process did not start in time");
  if (!ready_ || generation_ != generation) return fail("the windows' process could not start");
  return {};
}

Result<json> WindowHostClient::request(json request, bool start) {
  std::unique_lock lock(mutex_);
  if (channel_ < 0) {
    if (!start) return fail("the windows' process is not running");
    if (auto started = start_locked(lock); !started) return fail(started.error());
  }
  // A request is use: the linger counts from the last one as well.
  if (!showing_) hidden_since_ = Clock::now();
  // Ids go on counting across hosts, so a reply that comes after its request timed out finds no
  // entry and is dropped.
  const std::int64_t id = next_id_++;
  const std::uint64_t generation = generation_;
  request["id"] = id;
  pending_.emplace(id, Pending{});
  // Writing under mutex_ keeps lines from different threads from mixing.
  if (!send_all(channel_, line_of(request))) {
    pending_.erase(id);
    return fail("the windows' process is gone");
  }
  // at() cannot throw here: only this call erases its own entry.
  const bool answered = changed_.wait_for(lock, options_.reply_wait, [&] {
    return pending_.at(id).reply.has_value() || generation_ != generation || channel_ < 0;
  });
  std::optional<json> reply = std::move(pending_.at(id).reply);
  pending_.erase(id);
  if (!reply) {
    return fail(answered ? "the windows' process ended" : "the windows' process did not answer");
  }
  // A reply without "ok" counts as a failure.
  if (!reply->value("ok", false)) return fail(reply->value("error", std::string("failed")));
  return std::move(*reply);
}

// True means the line was written to the channel, not that the host has read it.
bool WindowHostClient::send(const json& message) {
  std::lock_guard lock(mutex_);
  return channel_ >= 0 && send_all(channel_, line_of(message));
}

// The descriptors are passed by value so that poll and read need no lock; they stay open until
// this loop's own closing steps.
void WindowHostClient::read_loop(int channel, int wake, std::uint64_t generation) {
  std::string pending;
  std::optional<Clock::time_point> leave_by;
  bool expected = false;
  char buffer[65536];
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      if (stopped_ && !leave_by) {
        (void)send_all(channel, line_of({{"op", "quit"}}));
        leave_by = Clock::now() + kLeaveWait;
        expected = true;
      }
      // A request still waiting for its answer is use: a slow start (the
      // first request starts the process) is never ended under it.
      const bool waiting = std::any_of(pending_.begin(), pending_.end(),
                                       [](const auto& entry) { return !entry.second.reply; });
      // With a linger of 120 s and the last use 90 s ago, left is 30 s and poll waits 30000 ms.
      // While a window shows or a request waits there is no deadline, and the timeout stays -1.
      if (!showing_ && !leave_by && !waiting) {
        const auto left = options_.linger - (Clock::now() - hidden_since_);
        if (left <= Clock::duration::zero()) {
          kLog.debug("no window shown for {} s; ending the windows' process",
                     std::chrono::duration_cast<std::chrono::seconds>(options_.linger).count());
          (void)send_all(channel, line_of({{"op", "quit"}}));
          leave_by = Clock::now() + kLeaveWait;
          expected = true;
        } else {
          // Rounded up: 0.4 ms left becomes 1, where 0 would make the loop spin until the
          // deadline.
          timeout = static_cast<int>(
              std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
      }
      if (leave_by) {
        // Clamped at 0 because poll takes a negative timeout as "wait forever", which a deadline
        // already passed would otherwise produce.
        timeout = static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::ceil<std::chrono::milliseconds>(*leave_by - Clock::now()).count()));
      }
    }
    pollfd fds[2] = {{channel, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (fds[1].revents & POLLIN) {
      eventfd_t ignored = 0;
      (void)::eventfd_read(wake, &ignored);
    }
    if (ready == 0 && leave_by && Clock::now() >= *leave_by) {
      kLog.warn("the windows' process did not leave when asked; ending it");
      std::lock_guard lock(mutex_);
      // The process is reaped only further down on this thread, so pid_ cannot yet belong to
      // another process.
      if (pid_ > 0) ::kill(pid_, SIGKILL);
      break;
    }
    // Hangup and error also lead to read(), which delivers what is still buffered before it
    // reports the end.
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t got = ::read(channel, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    if (pending.size() > kMaxLine) {
      kLog.warn("the windows' process sent a line over {} bytes; ending it", kMaxLine);
      std::lock_guard lock(mutex_);
      if (pid_ > 0) ::kill(pid_, SIGKILL);
      break;
    }
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      // Parsing without exceptions yields a discarded value for bad text; it is not an object, so
      // the line is skipped.
      json message = json::parse(std::string_view(pending).substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (!message.is_object()) continue;
      if (message.contains("reply")) {
        std::lock_guard lock(mutex_);
        const json& id = message["reply"];
        if (id.is_number_integer()) {
          if (auto it = pending_.find(id.get<std::int64_t>()); it != pending_.end()) {
            // `id` refers into `message`, so it has to be read before this move.
            it->second.reply = std::move(message);
            // The linger counts from the last answer too.
            if (!showing_) hidden_since_ = Clock::now();
            changed_.notify_all();
          }
        }
        continue;
      }
      const std::string event = message.value("event", "");
      if (event == "ready") {
        std::lock_guard lock(mutex_);
        ready_ = true;
        changed_.notify_all();
      } else if (event == "failed") {
        kLog.warn("the windows cannot be shown: {}", message.value("reason", std::string("?")));
      } else if (on_event_) {
        // Called without mutex_, so the receiver may use send() or set_showing().
        on_event_(message);
      }
    }
  }

  int pid = -1;
  {
    std::lock_guard lock(mutex_);
    // Descriptors are closed and reset under one lock, so no sender can write to a closed or
    // reused number.
    if (generation_ == generation) {
      ::close(channel_);
      channel_ = -1;
      ::close(wake_);
      wake_ = -1;
      pid = std::exchange(pid_, -1);
      ++generation_;  // every request still waiting ends
      changed_.notify_all();
    }
  }
  if (pid > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!expected) {
      kLog.warn("the windows' process ended unexpectedly ({}); it starts again when a window is "
                "needed",
                WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                    : "exit code " + std::to_string(WEXITSTATUS(status)));
    }
  }
  // Comes after the state is cleared and the process reaped. A new start joins this thread first,
  // so the word of the old end precedes the new host.
  if (on_end_) on_end_(expected);
}

void WindowHostClient::stop() {
  std::thread reader;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (wake_ >= 0) (void)!::eventfd_write(wake_, 1);
    // The thread is moved out and joined without the lock, which the reader needs to finish. A
    // second call finds nothing to join.
    reader = std::move(reader_);
  }
  if (reader.joinable()) reader.join();
}

}  // namespace ambrelle
