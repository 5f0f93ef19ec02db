// The libcurl client against a loopback server that answers one request with
// a canned response and keeps what it was asked.

#include <future>
#include <optional>
#include <thread>
#include <utility>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#include <gtest/gtest.h>

#include "network/http_client.hpp"

namespace ambrelle {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Serves exactly one connection, on its own thread, so a test makes a new server for each request.
// It must get that connection: the destructor waits for the thread, which stays in accept until a
// client comes.
class OneShotServer {
 public:
  // Port 0 lets the system pick a free port, which url() reads back. The acceptor is bound and
  // listening before the thread starts, so a client may connect before accept is reached.
  explicit OneShotServer(std::string response) : acceptor_(io_, {net::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this, response = std::move(response)] {
      tcp::socket socket(io_);
      acceptor_.accept(socket);
      net::streambuf buffer;
      boost::system::error_code error;
      // Reads up to the blank line that ends the request header; a GET has no body to wait for.
      // Taking the error code keeps a failed read from throwing out of the thread, which would end
      // the whole test program.
      net::read_until(socket, buffer, "\r\n\r\n", error);
      // Set even after a failed read, with whatever arrived, so that request() does not wait for a
      // value that will not come.
      request_.set_value(std::string(net::buffers_begin(buffer.data()), net::buffers_end(buffer.data())));
      // The error is dropped on purpose: a client that stops early, as in the size limit tests,
      // may close while this is still writing.
      net::write(socket, net::buffer(response), error);
      // Ends the stream, which is how the client finds the end of a body sent without a
      // Content-Length.
      socket.shutdown(tcp::socket::shutdown_both, error);
    });
  }
  // The thread uses the members through `this`, so it has to end before they are destroyed.
  ~OneShotServer() { thread_.join(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  // Waits until the server thread has read the request. Call it once per server: a promise gives
  // out its future a single time and throws on the second call.
  std::string request() { return request_.get_future().get(); }

 private:
  // Declared before acceptor_, which is built from it and has to be destroyed first.
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::promise<std::string> request_;
  std::thread thread_;
};

// The length is taken from the string's size, so a body may hold any bytes, zeros included.
std::string http_response(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The loopback server speaks no TLS, so the client must be told to accept plain HTTP.
std::unique_ptr<HttpClient> plain_http_client() {
  return std::move(make_http_client({.allow_plain_http = true}).value());
}

TEST(CurlClientTest, GetsTheBodyAndStatusWithItsUserAgent) {
  OneShotServer server(http_response(200, R"({"latitude": 1})"));
  auto answer = plain_http_client()->get(server.url("/json/"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"latitude": 1})");
  EXPECT_FALSE(answer->too_long);
  const std::string request = server.request();
  // rfind from position 0 can match at the start alone, so this asks whether the request begins
  // with that line.
  EXPECT_EQ(request.rfind("GET /json/ HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("User-Agent: " + std::string(kUserAgent) + "\r\n"), std::string::npos) << request;
}

TEST(CurlClientTest, StatusAndSizeLimit) {
  {
    OneShotServer server(http_response(404, "gone"));
    auto answer = plain_http_client()->get(server.url("/"));
    ASSERT_TRUE(answer);
    // An HTTP error status is still an answer; the result is an error when there is no answer to
    // give.
    EXPECT_EQ(answer->status, 404);
  }
  {
    // Exactly at the limit the body is whole and not marked; one byte more, below, sets too_long,
    // still without an error.
    OneShotServer server(http_response(200, std::string(kMaxResponseBytes, 'x')));
    auto answer = plain_http_client()->get(server.url("/"));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->too_long);
    EXPECT_EQ(answer->body.size(), kMaxResponseBytes);
  }
  {
    OneShotServer server(http_response(200, std::string(kMaxResponseBytes + 1, 'x')));
    auto answer = plain_http_client()->get(server.url("/"));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->too_long);
  }
}

TEST(CurlClientTest, RedirectsAreNotFollowed) {
  // The target is port 1 on loopback, where no server is set up; a client that followed the
  // redirect would not come back with the 302.
  OneShotServer server("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n");
  auto answer = plain_http_client()->get(server.url("/"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
}

TEST(CurlClientTest, PlainHttpIsRefusedByDefault) {
  auto client = make_http_client();
  ASSERT_TRUE(client);
  auto answer = (*client)->get("http://127.0.0.1:1/");
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
}

// Keeps what a download handed over; stops after `stop_after` pieces when set.
struct RecordingSink final : DownloadSink {
  bool begin(long status_, std::optional<std::uint64_t> length_) override {
    ++begins;
    status = status_;
    length = length_;
    return true;
  }
  // The piece is kept before the count is compared, so the one that stops the download is in
  // `body` too. With stop_after 1 the first call counts to 1 and returns false.
  bool chunk(std::string_view bytes) override {
    body.append(bytes);
    return ++chunks != stop_after;
  }
  int begins = 0;
  long status = 0;
  std::optional<std::uint64_t> length;
  std::string body;
  int chunks = 0;
  // The count starts at 0 and rises, so it does not meet -1 and the download runs to its end.
  int stop_after = -1;
};

// With no Content-Length the body ends where the server closes the connection, so the client
// cannot know the size beforehand.
std::string unsized_response(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
}

TEST(CurlClientTest, DownloadsWithAndWithoutAContentLength) {
  const std::string body(300000, 'p');
  for (bool sized : {true, false}) {
    SCOPED_TRACE(sized);
    OneShotServer server(sized ? http_response(200, body) : unsized_response(body));
    RecordingSink sink;
    // The limit equals the body's size, which must still pass.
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
  // No piece follows an empty body, so begin() is the one place where the sink learns of the 404.
  ASSERT_TRUE(plain_http_client()->download(server.url("/"), 10, sink));
  EXPECT_EQ(sink.begins, 1);
  EXPECT_EQ(sink.status, 404);
}

TEST(CurlClientTest, DownloadSizeLimitAndStop) {
  const std::string body(300000, 'p');
  for (bool sized : {true, false}) {
    SCOPED_TRACE(sized);
    OneShotServer server(sized ? http_response(200, body) : unsized_response(body));
    RecordingSink sink;
    // The limit is 299999 for 300000 bytes. With a length the client can refuse before begin();
    // without one it has to count as the bytes arrive, so the sink may already hold a part.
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
  // Once chunk() has returned false, the sink gets no further piece.
  EXPECT_EQ(sink.chunks, 1);
}

TEST(CurlClientTest, DownloadsOnlyOverHttpsWithoutRedirects) {
  {
    OneShotServer server("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n");
    RecordingSink sink;
    // A redirect counts as a finished download, so a caller has to look at the status before using
    // the bytes.
    ASSERT_TRUE(plain_http_client()->download(server.url("/"), 10, sink));
    EXPECT_EQ(sink.status, 302);
  }
  RecordingSink sink;
  Status done = (*make_http_client())->download("http://127.0.0.1:1/", 10, sink);
  ASSERT_FALSE(done);
  // The refusal comes before the sink hears anything.
  EXPECT_EQ(sink.begins, 0);
}

// The client that makes each request in a child process: what the server
// sends, the body's bytes as they are, the size limit, and the child's
// failures come back as the in-process client gives them.
std::unique_ptr<HttpClient> child_client() {
  // FETCH_CHILD names the program started for the request; plain HTTP has to be allowed in the
  // child as well, since the request is made there.
  return std::move(make_child_http_client(FETCH_CHILD, {.allow_plain_http = true}).value());
}

TEST(ChildClientTest, AnswersAsTheClientInTheChildGotThem) {
  {
    std::string bytes = "{\"a\":1}\n\r\n";
    // The explicit length 3 is needed because the literal starts with a zero byte, where a plain C
    // string would end. Together with the line ends above, it shows that the body is not passed on
    // as text or lines.
    bytes += std::string("\0\xff\xfe", 3);  // any byte, a line end or none
    OneShotServer server(http_response(201, bytes));
    auto answer = child_client()->get(server.url("/json/"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, bytes);
    EXPECT_FALSE(answer->too_long);
    const std::string request = server.request();
    EXPECT_EQ(request.rfind("GET /json/ HTTP/1.1\r\n", 0), 0u) << request;
  }
  {
    OneShotServer server(http_response(200, std::string(kMaxResponseBytes + 1, 'x')));
    auto answer = child_client()->get(server.url("/"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->too_long);
  }
  // The transport's reason, as the child's client gave it.
  auto refused = (*make_child_http_client(FETCH_CHILD))->get("http://127.0.0.1:1/");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("http"), std::string::npos) << refused.error();
}

// Tells two failures apart: a program that cannot be started, and one that starts but ends with
// nothing said.
TEST(ChildClientTest, AChildThatCannotStartOrAnswerIsAnError) {
  auto missing = (*make_child_http_client("/nonexistent/ambrelle"))->get("https://127.0.0.1:1/");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("cannot start the request's process: ", 0), 0u) << missing.error();
  // A program that ends without answering.
  auto silent = (*make_child_http_client("/bin/true"))->get("https://127.0.0.1:1/");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "the request's process ended without an answer");
}

}  // namespace
}  // namespace ambrelle
