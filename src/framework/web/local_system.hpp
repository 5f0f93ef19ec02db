#pragma once
// The few Linux services the simulated desktop needs besides its server.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ambrelle::web {

// 32 random bytes from the kernel's generator (getrandom), as 64 hex digits.
Result<std::string> random_token();

// Opens `url` in the user's browser with xdg-open. The URL carries the
// token, and a command line is visible to every user of the machine, so
// xdg-open gets a private file (mode 0600 in $XDG_RUNTIME_DIR, or a private
// folder of ours) that sends the browser on to the URL, and which is removed
// half a minute later.
//
// Threading: the returned object owns the thread that reaps xdg-open and
// removes the page; destroying it cuts the half minute short (the page goes
// at once) and joins the thread.
class OpenedBrowser {
 public:
  virtual ~OpenedBrowser() = default;
};
Result<std::unique_ptr<OpenedBrowser>> open_in_browser(std::string_view url);

}  // namespace ambrelle::web
