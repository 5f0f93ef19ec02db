#pragma once
// A framework without a screen: windows, tray and monitors are records in
// memory, the main loop runs posted tasks.

#include <memory>

#include "framework/framework.hpp"

namespace ambrelle {

struct HeadlessScreen {
  Monitor monitor{"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
};

std::unique_ptr<Framework> make_headless_framework(FrameworkEvents& events,
                                                   HeadlessScreen screen = {});

}  // namespace ambrelle
