#pragma once
// One command call, from a window's document or from `ambrelle ctl`, with its
// way back. The frameworks and the instance channel make them; Commands
// answers them.

#include <functional>
#include <string>

namespace ambrelle {

struct Invocation {
  std::string window;   // label of the window that sent it ("" from `ambrelle ctl`)
  std::string command;  // "set_level"
  std::string args;     // JSON object text
  // Exactly one of these is called, once, from any thread.
  std::function<void(std::string value_json)> resolve;
  std::function<void(std::string error)> reject;
};

}  // namespace ambrelle
