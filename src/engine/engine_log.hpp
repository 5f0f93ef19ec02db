#pragma once
// The engine's log targets, shared by its source files (not part of its
// interface).

#include "support/log.hpp"

namespace ambrelle::engine_log {

inline constexpr log::Target kLog{"ambrelle_lib::engine"};

}  // namespace ambrelle::engine_log
