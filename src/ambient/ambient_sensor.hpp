#pragma once
// The machine's light sensor as AmbientLight (state/ambient_light.hpp)
// follows it: iio-sensor-proxy over the system bus on Linux, WinRT's
// LightSensor on Windows.

#include <memory>

#include "state/ambient_light.hpp"

namespace ambrelle {

std::unique_ptr<AmbientSensor> platform_ambient_sensor();

}  // namespace ambrelle
