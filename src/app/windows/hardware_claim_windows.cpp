// The claim lock on Windows: LockFileEx over the whole 64-bit range of
// "ambrelle-hardware.lock" in the user's temporary folder.

#include <windows.h>

#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "app/hardware_claim.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::claim"};

std::string reason(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

HANDLE open_lock_file(const std::filesystem::path& file) {
  return CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lock_whole_file(HANDLE file, DWORD flags) {
  OVERLAPPED at{};  // offset 0
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

}  // namespace

Result<std::filesystem::path> claim_lock_path() {
  // GetTempPath2W (Windows 11, recent Windows 10) is missing from older
  // systems and from Wine 8: look it up, and fall back to GetTempPathW.
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 1] = {};
  DWORD n = get_temp_path2 ? get_temp_path2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return fail("cannot find the temporary folder: " + reason(GetLastError()));
  return std::filesystem::path(buffer) / kClaimLockName;
}

bool probe_claim(const std::filesystem::path& lock_file) {
  HANDLE file = open_lock_file(lock_file);
  if (file == INVALID_HANDLE_VALUE) {
    kLog.warn("could not open {}: {}", path_text(lock_file), reason(GetLastError()));
    return true;
  }
  bool held = false;
  if (lock_whole_file(file, LOCKFILE_FAIL_IMMEDIATELY)) {
    // A second unlock answers ERROR_NOT_LOCKED when the first released it all.
    UnlockFile(file, 0, 0, MAXDWORD, MAXDWORD);
    UnlockFile(file, 0, 0, MAXDWORD, MAXDWORD);
  } else {
    DWORD error = GetLastError();
    held = true;
    if (error != ERROR_LOCK_VIOLATION) {
      kLog.warn("could not lock {}: {}", path_text(lock_file), reason(error));
    }
  }
  CloseHandle(file);
  return held;
}

Result<ClaimLock> ClaimLock::acquire(const std::filesystem::path& lock_file) {
  HANDLE file = open_lock_file(lock_file);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(fmt::format("could not open {}: {}", path_text(lock_file), reason(GetLastError())));
  }
  if (!lock_whole_file(file, 0)) {
    std::string why = reason(GetLastError());
    CloseHandle(file);
    return fail(fmt::format("could not lock {}: {}", path_text(lock_file), why));
  }
  return ClaimLock(reinterpret_cast<std::intptr_t>(file));
}

ClaimLock::ClaimLock(ClaimLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ClaimLock::~ClaimLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
}

// Windows tells no one when a file is opened: poll.
std::unique_ptr<ClaimWatch> watch_claim_file(const std::filesystem::path& lock_file) {
  return polling_claim_watch([lock_file] { return probe_claim(lock_file); });
}

}  // namespace ambrelle
