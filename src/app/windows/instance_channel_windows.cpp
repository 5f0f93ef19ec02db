// The single-instance channel on Windows: a named pipe whose access list
// admits the current user alone and which refuses remote clients, plus a named
// mutex in the session that the running instance holds for its whole life.
//
// Threading: one listening thread, owned and joined by the server, waits for
// a client on a fresh pipe instance; each connection is served by
// ChannelClients (instance_protocol.hpp) on a thread that it owns, over a
// PipeConnection that owns the pipe. Pipes are overlapped at both ends, so
// that every wait (for a client, for data, for the client to take what was
// sent) also ends when the server stops or drops the connection, or when a
// time limit runs out.

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "app/instance_channel.hpp"
#include "app/instance_protocol.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/worker.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib"};

std::string reason(DWORD error = GetLastError()) {
  return std::system_category().message(static_cast<int>(error));
}

// The current user's SID as text ("S-1-5-21-...").
Result<std::wstring> user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(reason());
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  bool got = GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
  CloseHandle(token);
  if (!got) return fail(reason());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return fail(reason());
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

using Clock = std::chrono::steady_clock;

// The longest answer line a client takes.
constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

// How long a reply waits for its client to read it and close; every client
// of ours closes right after the one line it asked for.
constexpr DWORD kFinishMs = 10000;

// How long the listener rests when it cannot make a pipe instance (out of
// handles or memory) before it tries again.
constexpr DWORD kShortageRetryMs = 100;

// What is left of the time until `deadline`, for a wait; INFINITE without one.
DWORD wait_ms(std::optional<Clock::time_point> deadline) {
  if (!deadline) return INFINITE;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<std::int64_t>(left, 0, INFINITE - 1));
}

enum class Transfer : std::uint8_t { Done, Failed, TimedOut };

// One read or write on an overlapped pipe handle, waiting for its
// completion, for `cancel` (when given) or for `timeout_ms`.
Transfer transfer(HANDLE pipe, HANDLE done, HANDLE cancel, bool writing, char* data, DWORD size, DWORD& moved,
                  DWORD timeout_ms) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = done;
  ResetEvent(done);
  BOOL started = writing ? WriteFile(pipe, data, size, nullptr, &overlapped)
                         : ReadFile(pipe, data, size, nullptr, &overlapped);
  if (!started && GetLastError() != ERROR_IO_PENDING) return Transfer::Failed;
  if (!started) {
    HANDLE events[2] = {done, cancel};
    DWORD waited = WaitForMultipleObjects(cancel != nullptr ? 2 : 1, events, FALSE, timeout_ms);
    if (waited != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &overlapped);
      GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
      return waited == WAIT_TIMEOUT ? Transfer::TimedOut : Transfer::Failed;
    }
  }
  return GetOverlappedResult(pipe, &overlapped, &moved, FALSE) != 0 ? Transfer::Done : Transfer::Failed;
}

// Reads up to a newline through transfer(); a line longer than `max_bytes`
// ends the stream.
Transfer read_line(HANDLE pipe, HANDLE done, HANDLE cancel, std::string& buffer, std::string& line,
                   std::size_t max_bytes, std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (auto end = buffer.find('\n'); end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return Transfer::Done;
    }
    if (buffer.size() > max_bytes) return Transfer::Failed;
    char chunk[4096];
    DWORD n = 0;
    Transfer read = transfer(pipe, done, cancel, false, chunk, sizeof chunk, n, wait_ms(deadline));
    if (read != Transfer::Done) return read;
    if (n == 0) return Transfer::Failed;
    buffer.append(chunk, n);
  }
}

// The server end of one connection, on an overlapped pipe: each transfer
// waits for its completion or for abort().
class PipeConnection final : public ChannelConnection {
 public:
  explicit PipeConnection(HANDLE pipe)
      : pipe_(pipe), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        aborted_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~PipeConnection() override {
    DisconnectNamedPipe(pipe_);
    CloseHandle(pipe_);
    if (done_ != nullptr) CloseHandle(done_);
    if (aborted_ != nullptr) CloseHandle(aborted_);
  }
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  bool read_line(std::string& line, std::chrono::milliseconds limit) override {
    if (!usable()) return false;
    return ambrelle::read_line(pipe_, done_, aborted_, buffer_, line, kMaxRequestBytes, Clock::now() + limit) ==
           Transfer::Done;
  }

  bool write(std::string_view text) override {
    while (!text.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
      DWORD n = 0;
      if (!usable() || transfer(pipe_, done_, aborted_, true, const_cast<char*>(text.data()), chunk, n,
                                INFINITE) != Transfer::Done ||
          n == 0) {
        return false;
      }
      text.remove_prefix(n);
    }
    return true;
  }

  // Closing the server end discards what the client has not read yet, so
  // wait for the client to close its end first.
  void finish() override {
    char byte = 0;
    DWORD n = 0;
    if (usable()) (void)transfer(pipe_, done_, aborted_, false, &byte, 1, n, kFinishMs);
  }

  void abort() override {
    if (aborted_ != nullptr) SetEvent(aborted_);
  }

 private:
  bool usable() const {
    return done_ != nullptr && aborted_ != nullptr && WaitForSingleObject(aborted_, 0) != WAIT_OBJECT_0;
  }

  const HANDLE pipe_;
  const HANDLE done_;     // the transfer under way completed
  const HANDLE aborted_;  // set once by abort(), from any thread
  std::string buffer_;    // read ahead; only the serving thread touches it
};

class WindowsInstanceServer final : public InstanceServer {
 public:
  WindowsInstanceServer(HANDLE mutex, std::wstring pipe_name, std::wstring security, InstanceRequests& requests,
                        ChannelLimits limits)
      : mutex_(mutex), pipe_name_(std::move(pipe_name)), security_(std::move(security)),
        clients_(requests, limits) {}

  Status listen() {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    connected_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_ == nullptr || connected_ == nullptr) return fail("cannot listen on the instance pipe: " + reason());
    HANDLE first = create_pipe(true);
    if (first == INVALID_HANDLE_VALUE) return fail("cannot listen on the instance pipe: " + reason());
    auto started = listener_.start(
        "lumo-instance", [this, first](Worker::Context&) { accept_loop(first); }, [this] { SetEvent(stop_); });
    if (!started) CloseHandle(first);
    return started;
  }

  ~WindowsInstanceServer() override {
    stop();
    if (stop_ != nullptr) CloseHandle(stop_);
    if (connected_ != nullptr) CloseHandle(connected_);
    CloseHandle(mutex_);
  }

  void stop() override {
    listener_.stop();
    clients_.stop();
  }

  void broadcast(std::string_view event, std::string_view payload) override {
    clients_.broadcast(event, payload);
  }
  bool has_followers() override { return clients_.has_followers(); }

 private:
  HANDLE create_pipe(bool first) {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(security_.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      return INVALID_HANDLE_VALUE;
    }
    attributes.lpSecurityDescriptor = descriptor;
    HANDLE pipe = CreateNamedPipeW(
        pipe_name_.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, &attributes);
    LocalFree(descriptor);
    return pipe;
  }

  // Waits for a client on `pipe`; false when the server stops first.
  bool wait_for_client(HANDLE pipe, bool& connected) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected_;
    ResetEvent(connected_);
    connected = ConnectNamedPipe(pipe, &overlapped) != 0;
    if (connected) return true;
    DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
      connected = true;
      return true;
    }
    if (error != ERROR_IO_PENDING) return true;
    HANDLE events[2] = {connected_, stop_};
    DWORD n = 0;
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &overlapped);
      GetOverlappedResult(pipe, &overlapped, &n, TRUE);
      return false;
    }
    connected = GetOverlappedResult(pipe, &overlapped, &n, FALSE) != 0;
    return true;
  }

  void accept_loop(HANDLE pipe) {
    bool short_of_resources = false;  // said so in the log
    for (;;) {
      bool connected = false;
      if (!wait_for_client(pipe, connected)) {
        CloseHandle(pipe);
        return;
      }
      if (connected) {
        clients_.serve(std::make_unique<PipeConnection>(pipe));
      } else {
        CloseHandle(pipe);
      }
      // Out of handles or memory for a moment: try again shortly rather
      // than stop answering for good.
      while ((pipe = create_pipe(false)) == INVALID_HANDLE_VALUE) {
        if (!std::exchange(short_of_resources, true)) {
          kLog.warn("the instance channel cannot take a connection now: {}; trying again", reason());
        }
        if (WaitForSingleObject(stop_, kShortageRetryMs) == WAIT_OBJECT_0) return;
      }
      short_of_resources = false;
    }
  }

  HANDLE mutex_;
  const std::wstring pipe_name_;
  const std::wstring security_;
  HANDLE stop_ = nullptr;       // set when the server stops
  HANDLE connected_ = nullptr;  // the listener's ConnectNamedPipe completed; listener only
  ChannelClients clients_;
  Worker listener_;  // accepts until stop_ is set
};

}  // namespace

Result<std::filesystem::path> instance_folder() {
  auto sid = user_sid();
  if (!sid) return fail(sid.error());
  return std::filesystem::path(L"\\\\.\\pipe\\app.ambrelle-" + *sid);
}

Result<std::unique_ptr<InstanceServer>> InstanceServer::start(const std::filesystem::path& folder,
                                                              InstanceRequests& requests, bool& another_instance,
                                                              ChannelLimits limits) {
  another_instance = false;
  auto sid = user_sid();
  if (!sid) return fail(sid.error());
  HANDLE mutex = CreateMutexW(nullptr, TRUE, (L"Local\\app.ambrelle-" + *sid).c_str());
  if (mutex == nullptr) return fail("cannot create the instance mutex: " + reason());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    another_instance = true;
    return fail("another instance is running");
  }
  // Full access for this user alone; nobody else, not even read.
  std::wstring security = L"D:P(A;;GA;;;" + *sid + L")";
  auto server = std::make_unique<WindowsInstanceServer>(mutex, folder.wstring(), security, requests, limits);
  if (auto listening = server->listen(); !listening) return fail(listening.error());
  return std::unique_ptr<InstanceServer>(std::move(server));
}

Result<void, RequestError> instance_request(const std::filesystem::path& folder, std::string_view request,
                                            const std::function<bool(std::string_view line)>& on_line,
                                            std::chrono::milliseconds answer_limit) {
  using Kind = RequestError::Kind;
  const auto deadline = Clock::now() + answer_limit;
  const auto no_answer = [&] {
    return fail(RequestError{Kind::NoAnswer, fmt::format("did not answer within {} s",
                                                         std::chrono::ceil<std::chrono::seconds>(answer_limit).count())});
  };
  // Every instance of the pipe busy: the server has not made the next one
  // yet, or cannot; wait for one until the deadline.
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (;;) {
    pipe = CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    DWORD error = GetLastError();
    if (error != ERROR_PIPE_BUSY) return fail(RequestError{Kind::NotRunning, reason(error)});
    DWORD left = wait_ms(deadline);
    if (left == 0) return no_answer();
    WaitNamedPipeW(folder.c_str(), std::min<DWORD>(left, 100));
  }
  // The request may show a window of the running instance (a second
  // launch's hand-over, `ctl open_settings`): Windows lets a process take the
  // foreground only when the one the user is working in allows it.
  ULONG server = 0;
  if (GetNamedPipeServerProcessId(pipe, &server)) AllowSetForegroundWindow(server);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Closer {
    HANDLE pipe, done;
    ~Closer() {
      CloseHandle(pipe);
      if (done != nullptr) CloseHandle(done);
    }
  } closer{pipe, done};
  if (done == nullptr) return fail(RequestError{Kind::NoAnswer, reason()});

  std::string line(request);
  line += '\n';
  for (std::string_view rest = line; !rest.empty();) {
    DWORD n = 0;
    Transfer sent = transfer(pipe, done, nullptr, true, const_cast<char*>(rest.data()),
                             static_cast<DWORD>(rest.size()), n, wait_ms(deadline));
    if (sent == Transfer::TimedOut) return no_answer();
    if (sent == Transfer::Failed || n == 0) {
      return fail(RequestError{Kind::NoAnswer, "closed the channel"});
    }
    rest.remove_prefix(n);
  }
  std::string buffer;
  bool any = false;
  for (;;) {
    // Answers come from our own instance: a state event is a few kilobytes.
    Transfer read = read_line(pipe, done, nullptr, buffer, line, kMaxAnswerBytes,
                              any ? std::nullopt : std::optional(deadline));
    if (read == Transfer::TimedOut) return no_answer();
    if (read == Transfer::Failed) break;
    any = true;
    if (!on_line(line)) break;
  }
  if (!any) return fail(RequestError{Kind::NoAnswer, "closed the channel without an answer"});
  return {};
}

}  // namespace ambrelle
