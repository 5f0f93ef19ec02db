#pragma once
// The simulated desktop: the application framework for Linux, served to a
// real browser over loopback HTTP and WebSocket.
//
// The desktop page ("/?token=…") draws the screens with their work areas and
// taskbars, the tray icon with its tooltip and image, and each window as a
// frame that loads the user-interface document
// ("index.html?window=<label>&token=<token>#/<route>") at the position and
// size the program gives it. Clicks on the tray icon come back as tray
// clicks; a click elsewhere on the desktop takes the focus from the focused
// window. The document talks to the program over "/bridge".
//
// Security: the server listens on 127.0.0.1 only, every request and WebSocket
// must carry the per-run token in its query, and Host and Origin are
// checked (access.hpp); anything else gets 403.
//
// Threading: run() owns the calling thread (the loop). Window state lives in
// a model behind one lock, so any thread may call any method; the page hears
// of changes from the loop, and the run's events come on the loop (on_command
// on the framework's command thread, one command at a time).

#include <filesystem>
#include <memory>
#include <string>

#include "framework/framework.hpp"
#include "framework/web/desktop_layout.hpp"
#include "support/result.hpp"

namespace ambrelle::web {

struct WebOptions {
  unsigned short port = 0;  // 0: a free port
  DesktopLayout layout = default_layout();
  bool open_browser = false;  // start the user's browser on the desktop page
  bool print_address = true;  // print "open http://127.0.0.1:PORT/?token=…" when run() starts
  std::string token;          // empty: a random one (tests may fix it)
  std::filesystem::path autostart_entry;  // empty: the XDG autostart entry
  std::filesystem::path executable;       // empty: this program
};

class WebFramework : public Framework {
 public:
  // "http://127.0.0.1:PORT/?token=…": the desktop page.
  virtual std::string address() const = 0;
  virtual unsigned short port() const = 0;
};

// Starts listening at once; the page is served while run() runs.
Result<std::unique_ptr<WebFramework>> make_web_framework(FrameworkEvents& events,
                                                         WebOptions options);

}  // namespace ambrelle::web
