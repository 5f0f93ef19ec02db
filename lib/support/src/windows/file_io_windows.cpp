// File reads and writes with Win32 calls, so that every failure keeps its
// system error code.

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <string>

#include "support/file_io.hpp"

namespace ambrelle::files {
namespace {

std::string reason(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// Owns a handle from CreateFileW, which signals failure with INVALID_HANDLE_VALUE and not with
// null. Copying is off, as two owners would close the handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The path leads nowhere, be it a missing file, folder, drive or network share. read() passes this
// on as the first flag of ReadError.
bool is_not_found(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH ||
         error == ERROR_BAD_NET_NAME;
}

// Why read() refused a file that is there.
constexpr const char* kNotRegularReason = "not a regular file";
std::string too_large_reason(std::size_t max_bytes) {
  return "the file is larger than " + std::to_string(max_bytes) + " bytes";
}

// Someone else holds the file or a range of it; this is the second flag, so callers can tell it
// from other failures.
bool is_in_use(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

Result<std::string, ReadError> read(const std::filesystem::path& file, std::size_t max_bytes) {
  // Full sharing lets other programs write, rename or delete the file while it is open here.
  Handle h(CreateFileW(file.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) {
    // Taken at once, since later calls can overwrite the last error.
    DWORD error = GetLastError();
    return fail(ReadError{is_not_found(error), is_in_use(error), reason(error)});
  }
  // A device or a pipe could block or never end.
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail(ReadError{false, false, kNotRegularReason});
  std::string text;
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr)) {
      DWORD error = GetLastError();
      return fail(ReadError{false, is_in_use(error), reason(error)});
    }
    if (n == 0) break;
    text.append(buffer, n);
    // Checked after each chunk, so text outgrows the limit by at most one buffer. A file of
    // exactly max_bytes is accepted.
    if (text.size() > max_bytes) return fail(ReadError{false, false, too_large_reason(max_bytes)});
  }
  return text;
}

Status write(const std::filesystem::path& file, std::string_view text) {
  // Share mode 0 keeps other openers out during the write. CREATE_ALWAYS empties an existing file
  // straight away, so a failure further down leaves it incomplete.
  Handle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return fail(reason(GetLastError()));
  std::size_t done = 0;
  while (done < text.size()) {
    // WriteFile takes a 32-bit length, so each call gets 1 MiB at most: 2.5 MiB go out as 1, 1 and
    // 0.5.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(h.get(), text.data() + done, chunk, &n, nullptr)) {
      return fail(reason(GetLastError()));
    }
    // Without this check, a write that succeeds with zero bytes would repeat for ever.
    if (n == 0) return fail("the write stored nothing");
    done += n;
  }
  if (!FlushFileBuffers(h.get())) return fail(reason(GetLastError()));
  return {};
}

Status replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // An existing target is replaced, and the call returns only once the move is on disk. Copying is
  // not allowed for, so a move to another volume fails.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(reason(GetLastError()));
  }
  return {};
}

}  // namespace ambrelle::files
