// The single-instance channel on Windows: a named pipe whose access list
// admits the current user alone and which refuses remote clients, plus a named
// mutex in the session that the running instance holds for its whole life.
//
// Threading: one listening thread, owned and joined by the server, waits for
// a client on a fresh pipe instance; each connection is served by
// ChannelClients (instance_protocol.hpp) on a thread that it owns, over a
// PipeConnection that owns the pipe. Server pipes are overlapped, so that
// every wait (for a client, for data, for the client to take what was sent)
// also ends when the server stops or drops the connection.

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "app/instance_channel.hpp"
#include "app/instance_protocol.hpp"
#include "support/text.hpp"
#include "support/thread_name.hpp"

namespace ambrelle {
namespace {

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

// The client end: ordinary blocking I/O.
bool write_all(HANDLE pipe, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

bool read_line(HANDLE pipe, std::string& buffer, std::string& line) {
  for (;;) {
    if (auto end = buffer.find('\n'); end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return true;
    }
    char chunk[4096];
    DWORD n = 0;
    if (!ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) || n == 0) return false;
    buffer.append(chunk, n);
    if (buffer.size() > (16u << 20)) return false;
  }
}

// How long a reply waits for its client to read it and close; every client
// of ours closes right after the one line it asked for.
constexpr DWORD kFinishMs = 10000;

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

  bool read_line(std::string& line) override {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      char chunk[4096];
      DWORD n = 0;
      if (!transfer(false, chunk, sizeof chunk, n, INFINITE) || n == 0) return false;
      buffer_.append(chunk, n);
      if (buffer_.size() > (16u << 20)) return false;  // no request is that long
    }
  }

  bool write(std::string_view text) override {
    while (!text.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
      DWORD n = 0;
      if (!transfer(true, const_cast<char*>(text.data()), chunk, n, INFINITE) || n == 0) return false;
      text.remove_prefix(n);
    }
    return true;
  }

  // Closing the server end discards what the client has not read yet, so
  // wait for the client to close its end first.
  void finish() override {
    char byte = 0;
    DWORD n = 0;
    (void)transfer(false, &byte, 1, n, kFinishMs);
  }

  void abort() override {
    if (aborted_ != nullptr) SetEvent(aborted_);
  }

 private:
  bool transfer(bool writing, char* data, DWORD size, DWORD& done, DWORD timeout_ms) {
    if (done_ == nullptr || aborted_ == nullptr || WaitForSingleObject(aborted_, 0) == WAIT_OBJECT_0) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = done_;
    ResetEvent(done_);
    BOOL started = writing ? WriteFile(pipe_, data, size, nullptr, &overlapped)
                           : ReadFile(pipe_, data, size, nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    if (!started) {
      HANDLE events[2] = {done_, aborted_};
      if (WaitForMultipleObjects(2, events, FALSE, timeout_ms) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &overlapped);
        GetOverlappedResult(pipe_, &overlapped, &done, TRUE);
        return false;
      }
    }
    return GetOverlappedResult(pipe_, &overlapped, &done, FALSE) != 0;
  }

  const HANDLE pipe_;
  const HANDLE done_;     // the transfer under way completed
  const HANDLE aborted_;  // set once by abort(), from any thread
  std::string buffer_;    // read ahead; only the serving thread touches it
};

class WindowsInstanceServer final : public InstanceServer {
 public:
  WindowsInstanceServer(HANDLE mutex, std::wstring pipe_name, std::wstring security, Handlers handlers)
      : mutex_(mutex), pipe_name_(std::move(pipe_name)), security_(std::move(security)),
        clients_(std::move(handlers)) {}

  Status listen() {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    connected_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_ == nullptr || connected_ == nullptr) return fail("cannot listen on the instance pipe: " + reason());
    HANDLE first = create_pipe(true);
    if (first == INVALID_HANDLE_VALUE) return fail("cannot listen on the instance pipe: " + reason());
    listener_ = std::thread([this, first] {
      set_current_thread_name("lumo-instance");
      accept_loop(first);
    });
    return {};
  }

  ~WindowsInstanceServer() override {
    if (stop_ != nullptr) SetEvent(stop_);
    if (listener_.joinable()) listener_.join();
    clients_.stop();
    if (stop_ != nullptr) CloseHandle(stop_);
    if (connected_ != nullptr) CloseHandle(connected_);
    CloseHandle(mutex_);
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
    while (pipe != INVALID_HANDLE_VALUE) {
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
      pipe = create_pipe(false);
    }
  }

  HANDLE mutex_;
  const std::wstring pipe_name_;
  const std::wstring security_;
  HANDLE stop_ = nullptr;       // set when the server stops
  HANDLE connected_ = nullptr;  // the listener's ConnectNamedPipe completed; listener only
  ChannelClients clients_;
  std::thread listener_;  // accepts until stop_ is set
};

}  // namespace

Result<std::filesystem::path> instance_folder() {
  auto sid = user_sid();
  if (!sid) return fail(sid.error());
  return std::filesystem::path(L"\\\\.\\pipe\\app.ambrelle-" + *sid);
}

Result<std::unique_ptr<InstanceServer>> InstanceServer::start(const std::filesystem::path& folder,
                                                              Handlers handlers, bool& another_instance) {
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
  auto server = std::make_unique<WindowsInstanceServer>(mutex, folder.wstring(), security, std::move(handlers));
  if (auto listening = server->listen(); !listening) return fail(listening.error());
  return std::unique_ptr<InstanceServer>(std::move(server));
}

Status instance_request(const std::filesystem::path& folder, std::string_view request,
                        const std::function<bool(std::string_view line)>& on_line) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 50; ++attempt) {
    pipe = CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
    WaitNamedPipeW(folder.c_str(), 100);
  }
  if (pipe == INVALID_HANDLE_VALUE) return fail(reason());
  std::string line(request);
  line += '\n';
  if (!write_all(pipe, line)) {
    CloseHandle(pipe);
    return fail("the running instance closed the channel");
  }
  std::string buffer;
  bool any = false;
  while (read_line(pipe, buffer, line)) {
    any = true;
    if (!on_line(line)) break;
  }
  CloseHandle(pipe);
  if (!any) return fail("the running instance did not answer");
  return {};
}

}  // namespace ambrelle
