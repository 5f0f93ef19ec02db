// The WinHTTP client against a loopback server that answers one request with
// a canned response and keeps what it was asked.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "network/http_client.hpp"

namespace ambrelle {
namespace {

// Answers one connection on its own thread, so a test makes one server per request. The destructor
// waits for that thread, so a client has to connect before the server goes out of scope.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response) {
    WSADATA data;
    // Winsock must be started before the first socket call. Startups are counted, so the matching
    // WSACleanup in the destructor does not end Winsock for others in the process.
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Listening starts before the thread does, so a client can connect although accept has not
    // been reached yet.
    listen(listener_, 1);
    int length = sizeof address;
    // The address was bound with port 0, which lets the system choose; this reads back the port it
    // chose, in network byte order.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, response = std::move(response)] {
      SOCKET client = accept(listener_, nullptr, nullptr);
      std::string request;
      char chunk[4096];
      // A request can arrive in several parts, so reading goes on until the blank line that ends
      // the header. A result of 0 means that the client closed, a negative one an error; both end
      // the loop.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int got = recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        request.append(chunk, static_cast<std::size_t>(got));
      }
      // Set also when reading broke off, so request() gets a value in that case too.
      request_.set_value(request);
      std::size_t sent = 0;
      // send may take fewer bytes than offered, so the rest is sent from where it stopped. A
      // client that gives up early, as in the size limit tests, makes send fail and ends the loop.
      while (sent < response.size()) {
        const int put = send(client, response.data() + sent, static_cast<int>(response.size() - sent), 0);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      // Marks the end of the stream, which is what ends a body sent without a Content-Length.
      shutdown(client, SD_BOTH);
      closesocket(client);
    });
  }
  ~OneShotServer() {
    // The thread still uses listener_ and the promise, so it is joined first; the socket is closed
    // next, while Winsock is still up.
    thread_.join();
    closesocket(listener_);
    WSACleanup();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Blocks until the server thread has the request. One call per server: a second get_future() on
  // the same promise throws.
  std::string request() { return request_.get_future().get(); }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::promise<std::string> request_;
  std::thread thread_;
};

std::string http_response(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Plain HTTP has to be switched on here, since the loopback server has no TLS.
std::unique_ptr<HttpClient> plain_http_client() {
  return std::move(make_http_client({.allow_plain_http = true}).value());
}

TEST(WinHttpClientTest, GetsTheBodyAndStatusWithItsUserAgent) {
  OneShotServer server(http_response(200, R"({"latitude": 1})"));
  auto answer = plain_http_client()->get(server.url("/json/"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"latitude": 1})");
  const std::string request = server.request();
  // Searching backwards from position 0 leaves the start as the one possible match, so this is a
  // prefix test.
  EXPECT_EQ(request.rfind("GET /json/ HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("User-Agent: " + std::string(kUserAgent) + "\r\n"), std::string::npos) << request;
}

TEST(WinHttpClientTest, SizeLimitAndNoRedirect) {
  {
    OneShotServer server(http_response(200, std::string(kMaxResponseBytes + 1, 'x')));
    auto answer = plain_http_client()->get(server.url("/"));
    ASSERT_TRUE(answer) << answer.error();
    // One byte over the limit gives an answer marked too_long, not an error.
    EXPECT_TRUE(answer->too_long);
  }
  {
    // Nothing is set up to listen on port 1, so a client that followed the Location would not
    // return the 302.
    OneShotServer server("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n");
    auto answer = plain_http_client()->get(server.url("/"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 302);
  }
}

TEST(WinHttpClientTest, PlainHttpIsRefusedByDefault) {
  auto client = make_http_client();
  ASSERT_TRUE(client);
  auto answer = (*client)->get("http://127.0.0.1:1/");
  ASSERT_FALSE(answer);
  // The whole sentence is compared, with the URL at its end, so a failed connection cannot pass
  // for the refusal.
  EXPECT_EQ(answer.error(), "only HTTPS is allowed: http://127.0.0.1:1/");
}

// Keeps what a download handed over; stops after `stop_after` pieces when set.
struct RecordingSink final : DownloadSink {
  bool begin(long status_, std::optional<std::uint64_t> length_) override {
    ++begins;
    status = status_;
    length = length_;
    return true;
  }
  // The piece is stored before the count is checked, so `body` includes the one at which the sink
  // stops.
  bool chunk(std::string_view bytes) override {
    body.append(bytes);
    return ++chunks != stop_after;
  }
  int begins = 0;
  long status = 0;
  std::optional<std::uint64_t> length;
  std::string body;
  int chunks = 0;
  // No count reaches -1, so by default the sink takes everything.
  int stop_after = -1;
};

// Leaves out the length, so the client learns the body's end from the closed connection.
std::string unsized_response(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
}

TEST(WinHttpClientTest, DownloadsWithAndWithoutAContentLength) {
  const std::string body(300000, 'p');
  for (bool sized : {true, false}) {
    SCOPED_TRACE(sized);
    OneShotServer server(sized ? http_response(200, body) : unsized_response(body));
    RecordingSink sink;
    // A limit of exactly the body's size is allowed; the limit test below goes one byte lower.
    Status done = plain_http_client()->download(server.url("/p.exe"), body.size(), sink);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.status, 200);
    EXPECT_EQ(sink.length, sized ? std::optional<std::uint64_t>(body.size()) : std::nullopt);
    EXPECT_EQ(sink.body, body);
    EXPECT_GT(sink.chunks, 1);
  }
  // An empty body still tells the status.
  OneShotServer server(http_response(404, ""));
  RecordingSink sink;
  // There are no bytes to hand over, yet begin() must run once to pass on the 404.
  ASSERT_TRUE(plain_http_client()->download(server.url("/"), 10, sink));
  EXPECT_EQ(sink.begins, 1);
  EXPECT_EQ(sink.status, 404);
}

TEST(WinHttpClientTest, DownloadSizeLimitAndStop) {
  const std::string body(300000, 'p');
  for (bool sized : {true, false}) {
    SCOPED_TRACE(sized);
    OneShotServer server(sized ? http_response(200, body) : unsized_response(body));
    RecordingSink sink;
    // Allows 299999 of the 300000 bytes. An announced length is refused before begin(); otherwise
    // the excess shows up while reading, after some pieces may have reached the sink.
    Status done = plain_http_client()->download(server.url("/"), body.size() - 1, sink);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), download_too_large(body.size() - 1));
    EXPECT_LT(sink.body.size(), body.size());
    if (sized) {
      EXPECT_EQ(sink.begins, 0);  // refused on the announced length
    }
  }
  OneShotServer server(http_response(200, body));
  RecordingSink sink;
  sink.stop_after = 1;
  Status done = plain_http_client()->download(server.url("/"), body.size(), sink);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), kDownloadStopped);
  // A false from chunk() is final: no second piece is handed over.
  EXPECT_EQ(sink.chunks, 1);
}

TEST(WinHttpClientTest, DownloadsOnlyOverHttpsWithoutRedirects) {
  {
    OneShotServer server("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n");
    RecordingSink sink;
    // The download succeeds although the status is 302, so success alone does not mean that the
    // wanted file arrived.
    ASSERT_TRUE(plain_http_client()->download(server.url("/"), 10, sink));
    EXPECT_EQ(sink.status, 302);
  }
  RecordingSink sink;
  Status done = (*make_http_client())->download("http://127.0.0.1:1/", 10, sink);
  ASSERT_FALSE(done);
  // The default client turns the URL down before the sink is called.
  EXPECT_EQ(sink.begins, 0);
}

// The failures users meet read as sentences, not as WinHTTP's numbers.
TEST(WinHttpClientTest, CommonFailuresSayWhatHappened) {
  auto refused = plain_http_client()->get("http://127.0.0.1:1/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not connect to the server");
  // The name ends in .invalid, a domain reserved so that it does not resolve. The URL is HTTPS
  // because the default client would refuse plain HTTP before looking up the name.
  auto unknown = (*make_http_client())->get("https://no-such-host.invalid/");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "could not resolve the server's name (is the computer online?)");
}

}  // namespace
}  // namespace ambrelle
