#pragma once

#include <string>
#include <vector>

namespace ambrelle {

// The program's arguments as UTF-8, the program's own name first. On Windows
// they are read from the wide command line, so no character is lost to the
// ANSI code page.
std::vector<std::string> command_line(int argc, char** argv);

// `ambrelle claim -- COMMAND [ARGS]`: holds the hardware claim while COMMAND
// runs, so Ambrelle leaves the screens alone, and passes its exit status on.
// 125: the claim could not be taken; 127: COMMAND could not be started.
int run_claim_command(const std::vector<std::string>& args);

}  // namespace ambrelle
