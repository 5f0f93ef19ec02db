// Requests in a short-lived child process. libcurl and the TLS stack it pulls
// in are most of a process's resident memory once loaded, and they stay
// loaded; the program asks the network a few times a day. So a request runs
// in `PROGRAM fetch`, which loads them, answers and ends.
//
// The exchange, over one socket that is the child's standard input and
// output (a socket, so that a child gone early costs the writer no SIGPIPE):
// one request line
//   {"url":"…","allowPlainHttp":false,"caFile":"","checkRevocation":true,"followRedirects":false}
// and one answer line, followed by the body's bytes when it has one:
//   {"ok":true,"status":200,"length":N,"tooLong":false}\n<N bytes>
//   {"ok":false,"error":"…"}\n
// The child's own time limits bound the request; the parent waits a little
// longer and then ends the child.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "network/http_client.hpp"
#include "support/linux/spawn_attributes.hpp"

extern char** environ;

namespace ambrelle {
namespace {

using Clock = std::chrono::steady_clock;

// Longer than any request of the child's client takes (its connect and
// whole-request limits), so that the child's own reason is what is told.
constexpr std::chrono::seconds kChildAnswerLimit{25};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string system_reason(int error) { return std::strerror(error); }

// The child, started with its standard input and output on our socket's
// other end.
struct Child {
  pid_t pid = -1;
  Descriptor channel;
};

Result<Child> start_child(const std::filesystem::path& program) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail(system_reason(errno));
  Descriptor ours(ends[0]), theirs(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
  const SpawnAttributes attributes;
  const std::string path = program.string();
  char fetch[] = "fetch";
  char* argv[] = {const_cast<char*>(path.c_str()), fetch, nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, path.c_str(), &actions, attributes.get(), argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail("cannot start the request's process: " + system_reason(error));
  Child child;
  child.pid = pid;
  child.channel = std::move(ours);
  return child;
}

// Ends the child if it still runs, and reaps it.
void end_child(Child& child, bool kill_it) {
  if (child.pid < 0) return;
  if (kill_it) ::kill(child.pid, SIGKILL);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  child.pid = -1;
}

// Writes all of `text`: on our socket without SIGPIPE when the child is gone,
// on the child's standard output as on any kind of file.
bool write_all(int fd, std::string_view text, bool socket) {
  while (!text.empty()) {
    const ssize_t n = socket ? ::send(fd, text.data(), text.size(), MSG_NOSIGNAL)
                             : ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the child writes until it closes its output, or nothing when
// `deadline` passes first.
std::optional<std::string> read_until_closed(int fd, Clock::time_point deadline) {
  std::string text;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return text;
    if (polled == 0) continue;  // the deadline is looked at again
    char chunk[16384];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    // Far more than any answer may hold: the body is bounded.
    if (text.size() > 4 * kMaxResponseBytes) return text;
  }
}

Result<HttpResponse> read_answer(const std::string& text) {
  const auto end = text.find('\n');
  if (end == std::string::npos) return fail("the request's process ended without an answer");
  const auto header = nlohmann::json::parse(text.substr(0, end), nullptr, false);
  if (!header.is_object() || !header.contains("ok") || !header["ok"].is_boolean()) {
    return fail("the request's process gave an answer that cannot be read");
  }
  if (!header["ok"].get<bool>()) {
    const auto error = header.find("error");
    return fail(error != header.end() && error->is_string() ? error->get<std::string>()
                                                             : std::string("the request failed"));
  }
  const auto status = header.find("status");
  const auto length = header.find("length");
  if (status == header.end() || !status->is_number_integer() || length == header.end() ||
      !length->is_number_unsigned() || length->get<std::size_t>() > kMaxResponseBytes ||
      text.size() - end - 1 != length->get<std::size_t>()) {
    return fail("the request's process gave an answer that cannot be read");
  }
  HttpResponse response;
  response.status = status->get<long>();
  response.body = text.substr(end + 1);
  response.too_long = header.value("tooLong", false);
  return response;
}

class ChildHttpClient final : public HttpClient {
 public:
  ChildHttpClient(std::filesystem::path program, HttpClientOptions options)
      : program_(std::move(program)), options_(std::move(options)) {}

  Result<HttpResponse> get(const std::string& url) override {
    nlohmann::json request = {{"url", url},
                              {"allowPlainHttp", options_.allow_plain_http},
                              {"caFile", options_.ca_file},
                              {"checkRevocation", options_.check_revocation},
                              {"followRedirects", options_.follow_redirects}};
    auto child = start_child(program_);
    if (!child) return fail(child.error());
    const auto deadline = Clock::now() + kChildAnswerLimit;
    const int channel = child->channel.get();
    const bool sent =
        write_all(channel, request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", true);
    ::shutdown(channel, SHUT_WR);  // the request is whole
    auto answer = sent ? read_until_closed(channel, deadline) : std::optional<std::string>("");
    end_child(*child, !answer.has_value());
    if (!answer) return fail("the request's process did not answer in time");
    return read_answer(*answer);
  }

  // A download comes right before an install, which ends this process: it
  // runs here, with this process's own client.
  Status download(const std::string& url, std::uint64_t max_bytes, DownloadSink& sink) override {
    auto client = make_http_client(options_);
    if (!client) return fail(client.error());
    return (*client)->download(url, max_bytes, sink);
  }

 private:
  const std::filesystem::path program_;
  const HttpClientOptions options_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_child_http_client(std::filesystem::path program,
                                                          HttpClientOptions options) {
  // The running program's own file, also once a package update has replaced
  // the one at its path.
  if (program.empty()) program = "/proc/self/exe";
  return std::unique_ptr<HttpClient>(new ChildHttpClient(std::move(program), std::move(options)));
}

int run_fetch_command() {
  // The answer goes to the standard output we were given; anything else
  // written to standard output from here on goes to standard error.
  const int answer_fd = ::dup(STDOUT_FILENO);
  if (answer_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
  Descriptor answer_out(answer_fd);
  const auto answer = [&](const nlohmann::json& header, std::string_view body = {}) {
    const std::string line = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return write_all(answer_out.get(), line, false) && write_all(answer_out.get(), body, false) ? 0 : 1;
  };

  std::string line;
  if (!std::getline(std::cin, line)) return answer({{"ok", false}, {"error", "no request was given"}});
  HttpClientOptions options;
  std::string url;
  try {
    const auto request = nlohmann::json::parse(line);
    url = request.at("url").get<std::string>();
    options.allow_plain_http = request.value("allowPlainHttp", false);
    options.ca_file = request.value("caFile", std::string());
    options.check_revocation = request.value("checkRevocation", true);
    options.follow_redirects = request.value("followRedirects", false);
  } catch (const nlohmann::json::exception&) {
    return answer({{"ok", false}, {"error", "the request cannot be read"}});
  }
  auto client = make_http_client(std::move(options));
  if (!client) return answer({{"ok", false}, {"error", client.error()}});
  auto response = (*client)->get(url);
  if (!response) return answer({{"ok", false}, {"error", response.error()}});
  return answer({{"ok", true},
                 {"status", response->status},
                 {"length", response->body.size()},
                 {"tooLong", response->too_long}},
                response->body);
}

}  // namespace ambrelle
