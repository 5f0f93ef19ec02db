#pragma once
// Other programs that warm the screen also write gamma ramps, and two such
// programs fight. We look for the known ones among the running processes and
// report them; our own behaviour does not change because of them.

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ambrelle {

// An executable's name reduced for matching: the part after the last '/' or
// '\', trimmed, cut at the last '.' (unless it is the first character), lower case.
std::string reduce_process_name(std::string_view file_name);

// The names shown of the known colour programs among `process_names` (file
// names as the system gives them), in the fixed table order, each once.
std::vector<std::string> find_rivals(const std::vector<std::string>& process_names);

// The file names of the running processes (Windows: Tool Help; Linux: /proc).
Result<std::vector<std::string>> running_process_names();

}  // namespace ambrelle
