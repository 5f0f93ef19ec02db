// Entry point: `ambrelle claim -- ...`, `ambrelle ctl ...`, or the program itself.

#include <cstdio>
#include <cstdlib>

#include "app/command_line.hpp"
#include "app/instance_channel.hpp"
#include "app/program.hpp"

int main(int argc, char** argv) {
  using namespace ambrelle;
  auto args = command_line(argc, argv);
  if (args.size() > 1 && args[1] == "claim") return run_claim_command(args);
  if (args.size() > 1 && args[1] == "ctl") return run_ctl_command(args);
  int code = run_program(args);
  // The run has joined its threads and put the colour back; static objects
  // are left alone (the log's sinks flush here).
  std::fflush(nullptr);
  std::_Exit(code);
}
