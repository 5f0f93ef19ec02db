#pragma once

#include <string>
#include <vector>

namespace ambrelle {

// Runs the program until it exits; returns the process's exit code.
int run_program(const std::vector<std::string>& args);

}  // namespace ambrelle
