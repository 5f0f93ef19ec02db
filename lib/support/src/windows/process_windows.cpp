/*
 * Starts child programs, waits for them, names threads and finds the running executable.
 * CreateProcessW takes a single command line, so start() quotes the arguments and joins them with
 * spaces. A ChildProcess owns the process handle in handle_, with -1 for none; a successful wait()
 * or the destructor closes it.
 */
#include <windows.h>

#include <system_error>
#include <utility>

#include "support/process.hpp"
#include "support/thread_name.hpp"
#include "support/windows/wide_text.hpp"

namespace ambrelle {
namespace {

// Quotes one argument so that CommandLineToArgvW and the C runtime read it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An empty argument needs its quotes, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    // Backslashes are special only in front of a quote, so a run is counted first and written
    // according to what follows it.
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // Doubled, plus one to escape the quote itself: one backslash before a quote becomes three.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

std::string reason(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

}  // namespace

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to start");
  std::wstring line;
  for (const auto& a : argv) {
    if (!line.empty()) line += L' ';
    append_quoted(line, win::widen(a));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // With no application name given, the program is the first item on the line, searched for in
  // PATH too. The call may write to the line, so it gets a mutable buffer. TRUE lets the child
  // inherit inheritable handles.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return fail("cannot start " + argv[0] + ": " + reason(GetLastError()));
  }
  // Only the process handle is kept; the thread's would leak if left open.
  CloseHandle(info.hThread);
  return ChildProcess(reinterpret_cast<std::intptr_t>(info.hProcess));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = std::exchange(other.handle_, -1);
  return *this;
}

ChildProcess::~ChildProcess() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<int> ChildProcess::wait() {
  if (handle_ == -1) return fail("no program to wait for");
  auto process = reinterpret_cast<HANDLE>(handle_);
  // After a failure the handle stays owned, and the destructor still closes it.
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
    return fail("cannot wait: " + reason(GetLastError()));
  }
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  // Keeps the destructor from closing the handle a second time.
  handle_ = -1;
  // Codes above 0x7FFFFFFF come out negative: 0xC0000005 gives -1073741819.
  return static_cast<int>(code);
}

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription arrived with Windows 10 1607; look it up so older
  // systems (and Wine builds without it) still run.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), win::widen(name).c_str());
}

Result<std::filesystem::path> own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return fail("cannot tell where this program is: " +
                  std::system_category().message(static_cast<int>(GetLastError())));
    }
    // A path that does not fit is cut off and the buffer size returned, so only a smaller length
    // is a whole path. Otherwise the buffer doubles, from 260 to 520 and on, and the call is
    // repeated.
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace ambrelle
