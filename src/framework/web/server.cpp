// The server is the only part of the program that includes Boost.Beast: it
// is heavy to compile.
//
// Threading model: one io_context, run by Server::run() on the loop thread.
// The listener, every HTTP session and every WebSocket session live on it;
// their state is touched only there. Other threads reach them through post().
// Sessions hold a plain pointer to Impl, which outlives them: Impl stops the
// io_context and drops its sessions before anything else of it goes.
// Everything handed over through post() and send() is timed from hand-over to
// start, which is how a stalled loop is noticed (support/main_loop_watch.hpp).

#include "framework/web/server.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <utility>

#include "framework/web/access.hpp"
#include "framework/web/beast.hpp"
#include "support/log.hpp"
#include "support/main_loop_watch.hpp"

namespace ambrelle::web {
namespace {

inline constexpr log::Target kLog{"ambrelle_framework::web"};
using Clock = std::chrono::steady_clock;

// Converts without copying, so the result is valid only while the text it came from is.
std::string_view view(beast::string_view text) {
  return {text.data(), text.size()};
}

class WebSocketSession;

}  // namespace

// What the sessions and the public Server share. The io_context is declared before the acceptor,
// which uses it, and is therefore destroyed after it.
struct Server::Impl {
  Impl(std::string run_token, ServerEvents& run_events) : token(std::move(run_token)), events(run_events) {}
  ~Impl() {
    ioc.stop();
    sessions.clear();
  }

  void accept();
  void opened(const std::shared_ptr<WebSocketSession>& session, const std::string& window);
  void closed(SessionId id);

  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  unsigned short port = 0;
  std::string token;
  ServerEvents& events;
  // Read by post(), send() and run() on whatever thread calls them, hence atomic.
  std::atomic<bool> stopped{false};
  SessionId next_id = 1;                                          // loop thread only
  // Weak, because a session is kept alive by its own pending reads and writes; an entry here does
  // not prolong its life.
  std::map<SessionId, std::weak_ptr<WebSocketSession>> sessions;  // loop thread only
  MainLoopWatch lateness;                                         // loop thread only
};

namespace {

// One WebSocket connection. Each asynchronous operation captures a shared pointer to the session,
// so it lives as long as a read or a write is pending and goes when the last handler ends.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(Server::Impl& owner, SessionId id, tcp::socket socket)
      : owner_(owner), id_(id), ws_(std::move(socket)) {}

  SessionId id() const { return id_; }

  void start(http::request<http::string_body> request, std::string window) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // 1 << 20 is 1,048,576 bytes; a longer message makes the read fail, which ends the session
    // like any other read error.
    ws_.read_message_max(1 << 20);
    ws_.async_accept(
        request, [self = shared_from_this(), window = std::move(window)](beast::error_code error) {
          // A failed handshake reports neither opened nor closed.
          if (error) return;
          // Reported before the first read, so the desktop knows the session before any message
          // from it arrives.
          self->owner_.opened(self, window);
          self->read();
        });
  }

  // Loop thread only. Beast allows one write at a time on a stream, so a size of 1 after the push
  // means nothing is in flight and a write may start. With three quick calls the first starts
  // writing and the other two wait; each completion pops the front and starts the next.
  void send(std::string text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write();
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) {
        self->owner_.closed(self->id_);
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      // Without this the next message would be appended to the text of this one.
      self->buffer_.consume(self->buffer_.size());
      self->owner_.events.message(self->id_, std::move(text));
      self->read();
    });
  }

  void write() {
    ws_.text(true);
    // The buffer only points at the front string, so that string stays in the queue until the
    // write completes. Pushing at the back of a deque does not move it.
    ws_.async_write(net::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                      if (error) return;
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->write();
                    });
  }

  Server::Impl& owner_;
  SessionId id_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
};

// One HTTP connection, handling one request at a time: read() leads to on_read(), which either
// turns the connection into a WebSocketSession or writes a response and, on a kept-alive
// connection, calls read() again.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server::Impl& owner, tcp::socket socket)
      : owner_(owner), stream_(std::move(socket)) {}

  void read() {
    // A parser serves a single message, so each request gets a new one. buffer_ stays, because it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(16 * 1024);
    // The deadline is not renewed before the response, so the 30 seconds cover both reading the
    // request and writing the answer. A kept-alive connection that stays idle as long is dropped
    // too.
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       self->on_read(error);
                     });
  }

 private:
  void on_read(beast::error_code error) {
    if (error) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    http::request<http::string_body> request = parser_->release();
    // Optional, so that route() can tell a missing Origin header from an empty one.
    std::optional<std::string_view> origin;
    if (auto found = request.find(http::field::origin); found != request.end())
      origin = view(found->value());
    const bool upgrade = websocket::is_upgrade(request);
    // These are views into `request`, which therefore has to stay unmoved for as long as they are
    // used; facts.host is still read below.
    const RequestFacts facts{view(request.method_string()), view(request.target()),
                             view(request[http::field::host]), origin, upgrade};
    Routed routed = route(facts, owner_.port, owner_.token);

    if (routed.endpoint == Endpoint::DesktopSocket || routed.endpoint == Endpoint::DocumentSocket) {
      // The WebSocket has its own timeouts, so the HTTP deadline is lifted before the socket is
      // handed over. This session starts nothing more and ends with its handler.
      stream_.expires_never();
      auto session =
          std::make_shared<WebSocketSession>(owner_, owner_.next_id++, stream_.release_socket());
      // The desktop page's socket gets an empty label, which is how ServerEvents::opened tells it
      // from a document's.
      session->start(std::move(request),
                     routed.endpoint == Endpoint::DocumentSocket ? routed.window : "");
      return;
    }

    http::response<http::string_body> response;
    response.version(request.version());
    // An upgrade request that was not routed to a socket is answered as plain HTTP, and the
    // connection closes afterwards.
    response.keep_alive(request.keep_alive() && !upgrade);
    for (const auto& [name, value] : common_headers()) response.set(name, value);
    std::optional<Page> page;
    if (routed.endpoint == Endpoint::DesktopPage || routed.endpoint == Endpoint::Document) {
      page = owner_.events.page(routed.file, facts.host);
    }
    // Tested before the missing page, since a forbidden request has no page either and would
    // otherwise be answered with 404.
    if (routed.endpoint == Endpoint::Forbidden) {
      kLog.debug("refused {} {}", facts.method, routed.target.path);
      response.result(http::status::forbidden);
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      response.body() = "forbidden\n";
    } else if (!page) {
      response.result(http::status::not_found);
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      response.body() = "not found\n";
    } else {
      response.result(http::status::ok);
      response.set(http::field::content_type, page->content_type);
      if (!page->policy.empty()) response.set("Content-Security-Policy", page->policy);
      response.body() = std::move(page->body);
    }
    // Computes Content-Length from the body, so it comes before the body is cleared for HEAD. A
    // HEAD for an unknown file thus reports 10, the length of "not found\n", and sends no body.
    response.prepare_payload();
    if (request.method() == http::verb::head) response.body().clear();

    // The write only refers to the response, so the handler shares ownership of it until the write
    // is done.
    auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared](beast::error_code written, std::size_t) {
                        if (written || !shared->keep_alive()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->read();
                      });
  }

  Server::Impl& owner_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

// Keeps one accept pending. A failed accept is logged and the next one starts; only a cancelled
// one ends the chain.
void Server::Impl::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error) {
      if (error == net::error::operation_aborted) return;
      kLog.debug("could not accept a connection: {}", error.message());
    } else {
      // Nothing else holds the session: the handler of its first read keeps it alive.
      std::make_shared<HttpSession>(*this, std::move(socket))->read();
    }
    accept();
  });
}

void Server::Impl::opened(const std::shared_ptr<WebSocketSession>& session,
                          const std::string& window) {
  sessions[session->id()] = session;
  events.opened(session->id(), window);
}

void Server::Impl::closed(SessionId id) {
  // Only a session that was opened, and not yet closed, is reported.
  if (!sessions.erase(id)) return;
  events.closed(id);
}

Result<std::shared_ptr<Server>> Server::start(unsigned short port, std::string token,
                                              ServerEvents& events) {
  auto impl = std::make_unique<Impl>(std::move(token), events);
  beast::error_code error;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  // Each step runs only when the one before succeeded, so `error` keeps the first failure.
  impl->acceptor.open(endpoint.protocol(), error);
  // Lets a restarted program bind the same port while old connections still linger in TIME_WAIT.
  if (!error) impl->acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error)
    return fail("could not listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message());
  // Asked of the socket, because a requested port of 0 is replaced by one the system picks;
  // route() needs the real number.
  impl->port = impl->acceptor.local_endpoint().port();
  // This only registers the accept. Connections wait in the listen queue until run() is called.
  impl->accept();
  return std::shared_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() = default;

unsigned short Server::port() const {
  return impl_->port;
}

const std::string& Server::token() const {
  return impl_->token;
}

void Server::run() {
  if (impl_->stopped.load()) return;
  impl_->ioc.run();
}

void Server::stop() {
  // Set before the loop stops, so later posts are refused. Tasks still queued at that point are
  // not run.
  impl_->stopped.store(true);
  impl_->ioc.stop();
}

// True means queued, not done. net::post does not run the task inside this call, even on the loop
// thread, so a caller may hold a lock that the task takes.
bool Server::post(std::function<void()> task) {
  if (impl_->stopped.load()) return false;
  net::post(impl_->ioc, [impl = impl_.get(), task = std::move(task), handed = Clock::now()] {
    impl->lateness.starting(handed, Clock::now());
    task();
  });
  return true;
}

void Server::send(SessionId session, std::string text) {
  if (impl_->stopped.load()) return;
  // The session is looked up on the loop thread, where the map lives, so one that closed in the
  // meantime just drops the text.
  net::post(impl_->ioc, [impl = impl_.get(), session, text = std::move(text), handed = Clock::now()]() mutable {
    impl->lateness.starting(handed, Clock::now());
    auto found = impl->sessions.find(session);
    if (found == impl->sessions.end()) return;
    if (auto live = found->second.lock()) live->send(std::move(text));
  });
}

}  // namespace ambrelle::web
