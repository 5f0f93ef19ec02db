#pragma once
// The simulated desktop's loopback HTTP and WebSocket server (Boost.Beast;
// the only file that includes it is server.cpp).
//
// Threading: run() serves on the calling thread, which becomes the loop
// thread; every event is handed over there. post(), send() and stop() may be
// called from any thread. Each request passes access.hpp's checks first;
// what fails them gets 403 and reaches no handler.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ambrelle::web {

using SessionId = std::uint64_t;

struct Page {
  std::string content_type;
  std::string body;
  std::string policy;  // Content-Security-Policy; empty for none
};

// What the server asks of the desktop it serves; on the loop thread.
class ServerEvents {
 public:
  // The file ("index.html", "desktop.js"…) as served to `host`; nothing for 404.
  virtual std::optional<Page> page(const std::string& file, std::string_view host) = 0;
  // A WebSocket opened: the document of window `window`, or the desktop page
  // when `window` is empty.
  virtual void opened(SessionId session, const std::string& window) = 0;
  virtual void message(SessionId session, std::string text) = 0;
  virtual void closed(SessionId session) = 0;

 protected:
  ~ServerEvents() = default;
};

class Server {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port chosen by the system);
  // `events` must outlive the server.
  static Result<std::shared_ptr<Server>> start(unsigned short port, std::string token,
                                               ServerEvents& events);

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short port() const;
  const std::string& token() const;

  // Serves until stop(); returns at once when stopped already.
  void run();
  void stop();
  // Runs `task` on the loop thread; false once the server stopped.
  bool post(std::function<void()> task);
  // Queues a text frame for a WebSocket; dropped when the session is gone.
  void send(SessionId session, std::string text);

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ambrelle::web
