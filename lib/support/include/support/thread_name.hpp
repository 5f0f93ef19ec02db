#pragma once

#include <string_view>

namespace ambrelle {

// Names the calling thread for debuggers and process listings ("lumo-engine").
void set_current_thread_name(std::string_view name);

}  // namespace ambrelle
