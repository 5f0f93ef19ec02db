#include <windows.h>
#include <shellapi.h>

#include "app/command_line.hpp"
#include "support/text.hpp"

namespace ambrelle {

std::vector<std::string> command_line(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(path_text(std::filesystem::path(wide[i])));
  LocalFree(wide);
  return args;
}

}  // namespace ambrelle
