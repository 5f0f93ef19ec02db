/*
 * Produces the access token and hands a URL to the desktop's browser through a small redirect page
 * on disk. open_in_browser() writes the page, starts xdg-open on it, then gives both the child
 * process and the page's path to a PageCleaner, whose thread outlives the call. The caller must
 * keep the returned object for as long as the browser may still need the page.
 */
#include "framework/web/local_system.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "support/private_folder.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace ambrelle::web {
namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

Status write_private_file(const std::filesystem::path& file, std::string_view text) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the text
  // never lands in a file that the link points to.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal that arrives before anything is written is no failure; a short write moves done on
    // and the loop writes the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close() may change errno, so the cause of the failed write is kept first.
      const int error = errno;
      ::close(fd);
      return fail(errno_text(error));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}


}  // namespace

Result<std::string> random_token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("could not read random bytes: " + errno_text(errno));
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    // High half first: the byte 0xA7 becomes "a7".
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

namespace {

// Reaps xdg-open when it ends and takes the page away once the browser has
// read it, without holding anybody up.
class PageCleaner final : public OpenedBrowser {
 public:
  PageCleaner(ChildProcess child, std::filesystem::path page)
      : thread_([this, child = std::move(child), page = std::move(page)]() mutable {
          (void)child.wait();
          {
            std::unique_lock lock(mutex_);
            // The predicate is tested before the first wait too, so a stop that was set while
            // xdg-open still ran ends the wait at once.
            stop_signal_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
          }
          std::error_code ignored;
          // The error_code form reports a failure instead of throwing; an exception leaving this
          // thread would end the program.
          std::filesystem::remove(page, ignored);
        }) {}
  ~PageCleaner() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_signal_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // last: it uses the members above
};

}  // namespace

Result<std::unique_ptr<OpenedBrowser>> open_in_browser(std::string_view url) {
  auto folder = runtime_folder();
  if (!folder) return fail(folder.error());
  // The process id keeps two running programs from writing over each other's page.
  const auto page = *folder / ("ambrelle-open-" + std::to_string(::getpid()) + ".html");
  const std::string escaped = escape_html(url);
  const std::string text =
      "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" +
      escaped + "\"><title>Ambrelle</title><p><a href=\"" + escaped +
      "\">Open the Ambrelle desktop</a></p>\n";
  if (auto written = write_private_file(page, text); !written) return fail(written.error());
  auto started = ChildProcess::start({"xdg-open", page.string()});
  if (!started) return fail(started.error());
  return std::unique_ptr<OpenedBrowser>(new PageCleaner(std::move(*started), page));
}

}  // namespace ambrelle::web
