// File reads and writes with POSIX calls, so that every failure keeps its errno.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <string>

#include "support/file_io.hpp"

namespace ambrelle::files {
namespace {

std::string reason(int error) { return std::strerror(error); }

// Why read() refused a file that is there.
constexpr const char* kNotRegularReason = "not a regular file";
std::string too_large_reason(std::size_t max_bytes) {
  return "the file is larger than " + std::to_string(max_bytes) + " bytes";
}


class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the result (a delayed write error can show here).
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

}  // namespace

Result<std::string, ReadError> read(const std::filesystem::path& file, std::size_t max_bytes) {
  // Not blocking: opening a FIFO for reading would wait for a writer.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    int error = errno;
    return fail(ReadError{error == ENOENT || error == ENOTDIR, false, reason(error)});
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(ReadError{false, false, reason(errno)});
  if (!S_ISREG(info.st_mode)) return fail(ReadError{false, false, kNotRegularReason});
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ReadError{false, false, reason(errno)});
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > max_bytes) return fail(ReadError{false, false, too_large_reason(max_bytes)});
  }
  return text;
}

Status write(const std::filesystem::path& file, std::string_view text) {
  // Settings may hold the user's whereabouts: readable by the user alone.
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(reason(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(reason(errno));
    }
    if (n == 0) return fail("the write stored nothing");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(reason(errno));
  if (fd.close() != 0) return fail(reason(errno));
  return {};
}

Status replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(reason(errno));
  return {};
}

}  // namespace ambrelle::files
