#pragma once
// The backend of a run that cannot change any screen's colour (a build
// without a platform backend, a Linux session without an X display): it
// finds no display, so no colour is ever written.
//
// Threading: like every backend, one thread only.

#include <memory>

#include "hw_color/color_backend.hpp"

namespace hw_color {

std::unique_ptr<ColorBackend> no_color_backend();

}  // namespace hw_color
