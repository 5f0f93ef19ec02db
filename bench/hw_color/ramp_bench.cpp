// The cost of computing a gamma ramp: the engine computes one whenever a
// display's target temperature changes, up to every 100 ms while gliding.

#include <benchmark/benchmark.h>

#include "hw_color/ramp.hpp"

namespace {

void BM_RampForKelvin(benchmark::State& state) {
  const auto kelvin = static_cast<std::uint16_t>(state.range(0));
  for (auto _ : state) {
    hw_color::Ramp ramp = hw_color::ramp_for_kelvin(kelvin);
    benchmark::DoNotOptimize(ramp);
  }
}
// Planckian, blended, neutral shortcut and daylight.
BENCHMARK(BM_RampForKelvin)->Arg(2700)->Arg(5800)->Arg(6500)->Arg(10000);

void BM_RampDifference(benchmark::State& state) {
  const hw_color::Ramp a = hw_color::ramp_for_kelvin(3400);
  const hw_color::Ramp b = hw_color::neutral_ramp();
  for (auto _ : state) {
    auto difference = hw_color::ramp_difference(a, b);
    benchmark::DoNotOptimize(difference);
  }
}
BENCHMARK(BM_RampDifference);

}  // namespace
