#pragma once

#include <string_view>

namespace ambrelle {

// Names the calling thread for debuggers, profilers and crash reports ("lumo-display").
// Best effort: a system that refuses or truncates the name changes nothing else.
void set_current_thread_name(std::string_view name);

}  // namespace ambrelle
