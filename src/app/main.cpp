// Entry point: `ambrelle claim -- ...`, `ambrelle ctl ...`, `--help`,
// `--version`, on Windows `ambrelle install-webview2`, or the program itself.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/core.h>

#include "app/build_info.hpp"
#include "app/command_line.hpp"
#include "app/instance_channel.hpp"
#include "app/program.hpp"
#include "network/http_client.hpp"
#if defined(_WIN32)
#include "app/windows/webview_setup.hpp"
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: ambrelle [--autostart] [--settings]\n"
    "       ambrelle ctl COMMAND [JSON-ARGS]\n"
    "       ambrelle ctl --events\n"
    "       ambrelle claim -- COMMAND [ARGS]\n"
#if defined(_WIN32)
    "       ambrelle install-webview2 [--quiet]\n"
#endif
    "       ambrelle --help | --version\n"
    "Makes every screen follow the day. A second start hands over to the running\n"
    "Ambrelle, which shows its settings; `ctl` sends it one command, `claim` keeps\n"
    "it away from the screens while COMMAND runs.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace ambrelle;
  auto args = command_line(argc, argv);
  if (args.size() > 1 && args[1] == "claim") return run_claim_command(args);
  if (args.size() > 1 && args[1] == "ctl") return run_ctl_command(args);
#if defined(_WIN32)
  if (args.size() > 1 && args[1] == "install-webview2") return win::run_webview_setup_command(args);
#else
  // The running program's own requests, each in a process of its own.
  if (args.size() == 2 && args[1] == "fetch") return run_fetch_command();
#endif
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (args.size() == 2 && args[1] == "--version") {
    fmt::print("Ambrelle {}\n", version_banner(kVersion, build_revision(), build_time()));
    return 0;
  }
  int code = run_program(args);
  // The run has joined its threads and put the colour back; static objects
  // are left alone (the log's sinks flush here).
  std::fflush(nullptr);
  std::_Exit(code);
}
