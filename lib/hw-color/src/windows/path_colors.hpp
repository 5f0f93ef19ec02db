#pragma once
// The display configuration's colour state of every active path, for
// GdiGammaPlatform and the tests under Wine.
//
// Threading: any thread; the colour worker is its only caller in the program.

#include <string>
#include <vector>

#include "gamma_backend.hpp"
#include "support/result.hpp"

namespace hw_color {

// QueryDisplayConfig over the active paths, then per path the source's GDI
// device name and its target's advanced colour state (the newer query first,
// the older one when the newer is not answered). Fails with the text of a
// listing that could not be made.
ambrelle::Result<std::vector<PathColor>, std::string> query_path_colors();

}  // namespace hw_color
