// The single-instance channel on Windows: a named pipe whose access list
// admits the current user alone and which refuses remote clients, plus a named
// mutex in the session that the running instance holds for its whole life.
//
// Threading: one listening thread that waits for a client on a fresh pipe
// instance and hands each connection to a detached thread of its own. Followers
// of state events are kept in a list under a mutex; one whose write fails is
// dropped.

#include <windows.h>
#include <sddl.h>

#include <condition_variable>
#include <list>
#include <mutex>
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

class WindowsInstanceServer final : public InstanceServer {
 public:
  WindowsInstanceServer(HANDLE mutex, std::wstring pipe_name, std::wstring security, Handlers handlers)
      : mutex_(mutex), pipe_name_(std::move(pipe_name)), security_(std::move(security)),
        handlers_(std::move(handlers)) {}

  Status listen() {
    HANDLE first = create_pipe(true);
    if (first == INVALID_HANDLE_VALUE) return fail("cannot listen on the instance pipe: " + reason());
    listener_ = std::thread([this, first] {
      set_current_thread_name("lumo-instance");
      accept_loop(first);
    });
    return {};
  }

  ~WindowsInstanceServer() override {
    stopping_ = true;
    // Wake the listener with a connection of our own.
    HANDLE wake = CreateFileW(pipe_name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
    if (listener_.joinable()) listener_.join();
    {
      std::unique_lock lock(connections_mutex_);
      connections_done_.wait(lock, [this] { return connections_ == 0; });
    }
    std::lock_guard lock(followers_mutex_);
    for (HANDLE follower : followers_) CloseHandle(follower);
    CloseHandle(mutex_);
  }

  void broadcast(std::string_view event, std::string_view payload) override {
    const std::string line = event_line(event, payload);
    std::lock_guard lock(followers_mutex_);
    for (auto it = followers_.begin(); it != followers_.end();) {
      if (write_all(*it, line)) {
        ++it;
      } else {
        CloseHandle(*it);
        it = followers_.erase(it);
      }
    }
  }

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
        pipe_name_.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, &attributes);
    LocalFree(descriptor);
    return pipe;
  }

  void accept_loop(HANDLE pipe) {
    while (pipe != INVALID_HANDLE_VALUE) {
      bool connected = ConnectNamedPipe(pipe, nullptr) != 0 || GetLastError() == ERROR_PIPE_CONNECTED;
      if (stopping_) {
        CloseHandle(pipe);
        return;
      }
      if (connected) {
        {
          std::lock_guard lock(connections_mutex_);
          ++connections_;
        }
        std::thread([this, pipe] {
          serve(pipe);
          std::lock_guard lock(connections_mutex_);
          if (--connections_ == 0) connections_done_.notify_all();
        }).detach();
      } else {
        CloseHandle(pipe);
      }
      pipe = create_pipe(false);
    }
  }

  void serve(HANDLE pipe) {
    std::string buffer;
    std::string line;
    if (!read_line(pipe, buffer, line)) {
      CloseHandle(pipe);
      return;
    }
    const ChannelReply reply = answer_request(line, handlers_);
    write_all(pipe, reply.line);
    FlushFileBuffers(pipe);
    if (reply.follow) {
      std::lock_guard lock(followers_mutex_);
      followers_.push_back(pipe);
      return;  // it now belongs to the followers' list
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }

  HANDLE mutex_;
  const std::wstring pipe_name_;
  const std::wstring security_;
  const Handlers handlers_;
  std::atomic<bool> stopping_{false};
  std::mutex followers_mutex_;
  std::list<HANDLE> followers_;  // guarded by followers_mutex_
  std::mutex connections_mutex_;
  std::condition_variable connections_done_;
  int connections_ = 0;  // guarded by connections_mutex_
  std::thread listener_;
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
