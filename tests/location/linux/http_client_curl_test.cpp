// The libcurl client against a loopback server that answers one request with
// a canned response and keeps what it was asked.

#include <future>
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

#include "location/location.hpp"

namespace ambrelle {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The acceptor is bound to a free loopback port before the thread starts, so url() is valid at
// once and a client may connect before accept() is reached. The thread serves one connection and
// ends. The destructor joins it, so a test must make a request: without a connection accept()
// keeps waiting, and the join with it.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response) : acceptor_(io_, {net::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this, response = std::move(response)] {
      tcp::socket socket(io_);
      acceptor_.accept(socket);
      net::streambuf buffer;
      boost::system::error_code error;
      net::read_until(socket, buffer, "\r\n\r\n", error);
      // The promise is set before the reply goes out, so request() need not wait once the client
      // has its response. After a read error it still delivers the bytes that arrived.
      request_.set_value(std::string(net::buffers_begin(buffer.data()), net::buffers_end(buffer.data())));
      // Errors go into the code: an exception leaving the thread function would end the program. A
      // client that stops reading early can make this write fail.
      net::write(socket, net::buffer(response), error);
      socket.shutdown(tcp::socket::shutdown_both, error);
    });
  }
  ~OneShotServer() { thread_.join(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  // Works once per server: a second get_future() on the same promise throws.
  std::string request() { return request_.get_future().get(); }

 private:
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::promise<std::string> request_;
  std::thread thread_;
};

std::string http_response(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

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
  // rfind with position 0 can match only at the very start, so the request line must come first.
  EXPECT_EQ(request.rfind("GET /json/ HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("User-Agent: Ambrelle/1.0.0\r\n"), std::string::npos) << request;
}

TEST(CurlClientTest, StatusAndSizeLimit) {
  {
    OneShotServer server(http_response(404, "gone"));
    auto answer = plain_http_client()->get(server.url("/"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
  }
  {
    // The limit is inclusive: a body of exactly kMaxResponseBytes arrives whole, and one byte more
    // sets too_long while get() still succeeds.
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
  // Following the Location header would lead away from this server, so a 302 in the answer shows
  // that the client stopped here.
  OneShotServer server("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n");
  auto answer = plain_http_client()->get(server.url("/"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
}

TEST(CurlClientTest, PlainHttpIsRefusedByDefault) {
  // Creating the client succeeds; the refusal comes from get(), as an error with a text.
  auto client = make_http_client();
  ASSERT_TRUE(client);
  auto answer = (*client)->get("http://127.0.0.1:1/");
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
}

}  // namespace
}  // namespace ambrelle
