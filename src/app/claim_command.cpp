/*
 * Takes the claim, starts the command and waits for it with the lock object still in scope, so the
 * claim is given up only as the function returns.
 */
#include <cstdio>

#include <fmt/core.h>

#include "app/command_line.hpp"
#include "app/hardware_claim.hpp"
#include "support/process.hpp"

namespace ambrelle {

int run_claim_command(const std::vector<std::string>& args) {
  // args: ambrelle claim -- COMMAND [ARGS]
  if (args.size() < 4 || args[2] != "--") {
    std::fputs("usage: ambrelle claim -- COMMAND [ARGS]\n"
               "Holds the screens while COMMAND runs; Ambrelle leaves brightness,\n"
               "contrast and colour alone until it ends.\n",
               stderr);
    return 2;
  }
  auto path = claim_lock_path();
  if (!path) {
    fmt::print(stderr, "ambrelle claim: {}\n", path.error());
    return 125;
  }
  // This probe only decides whether to print the notice. acquire() does the waiting, so a claim
  // that changes hands in between affects the message and nothing else.
  if (probe_claim(*path)) std::fputs("ambrelle claim: another program holds the screens; waiting\n", stderr);
  auto lock = ClaimLock::acquire(*path);
  if (!lock) {
    fmt::print(stderr, "ambrelle claim: {}\n", lock.error());
    return 125;
  }
  // Skips the program name, "claim" and "--": `ambrelle claim -- game -w` starts {"game", "-w"}.
  // The size check above guarantees at least the command.
  auto child = ChildProcess::start({args.begin() + 3, args.end()});
  if (!child) {
    fmt::print(stderr, "ambrelle claim: {}\n", child.error());
    return 127;
  }
  auto status = child->wait();
  if (!status) {
    fmt::print(stderr, "ambrelle claim: {}\n", status.error());
    return 125;
  }
  return *status;
}

}  // namespace ambrelle
