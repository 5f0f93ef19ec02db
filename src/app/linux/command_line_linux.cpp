/*
 * Copies argv into owned strings, argv[0] included.
 */
#include "app/command_line.hpp"

namespace ambrelle {

// The range stops before argv's closing null pointer.
std::vector<std::string> command_line(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace ambrelle
