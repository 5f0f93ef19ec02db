// One job round trip through each hardware worker: enqueue, run on the
// worker, reply, with the simulated backends so that only the plumbing is
// measured. Real hardware adds its own cost (a DDC/CI transaction takes tens
// of milliseconds).

#include <atomic>
#include <memory>

#include <benchmark/benchmark.h>

#include "color_service/color_service.hpp"
#include "display_service/display_service.hpp"
#include "hw_color/fake_color_backend.hpp"
#include "hw_display/fake_display_backend.hpp"

namespace {

using namespace ambrelle;

std::atomic<bool> held_elsewhere{false};
std::atomic<bool> exiting{false};

std::unique_ptr<DisplayService> display_service() {
  return DisplayService::start(held_elsewhere, [] {
           return std::make_unique<hw_display::FakeDisplayBackend>();
         }).value();
}

std::unique_ptr<ColorService> color_service() {
  return ColorService::start(held_elsewhere, exiting, [] {
           return std::make_unique<hw_color::FakeColorBackend>();
         }).value();
}

void BM_DisplayAttachedIds(benchmark::State& state) {
  auto service = display_service();
  for (auto _ : state) {
    auto ids = service->attached_ids();
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(BM_DisplayAttachedIds)->UseRealTime();

void BM_DisplayWriteLevel(benchmark::State& state) {
  auto service = display_service();
  std::uint8_t percent = 0;
  for (auto _ : state) {
    bool written = service->write_level("external-1", hw_display::Metric::Brightness, percent);
    benchmark::DoNotOptimize(written);
    percent = static_cast<std::uint8_t>((percent + 1) % 101);
  }
}
BENCHMARK(BM_DisplayWriteLevel)->UseRealTime();

void BM_ColorScan(benchmark::State& state) {
  auto service = color_service();
  for (auto _ : state) {
    auto displays = service->scan();
    benchmark::DoNotOptimize(displays);
  }
}
BENCHMARK(BM_ColorScan)->UseRealTime();

void BM_ColorSetRamp(benchmark::State& state) {
  auto service = color_service();
  const hw_color::Ramp ramp = hw_color::ramp_for_kelvin(3400);
  for (auto _ : state) {
    auto outcome = service->set_ramp("external-1", ramp);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ColorSetRamp)->UseRealTime();

// Several threads at once: their jobs queue up behind one worker.
void BM_DisplayAttachedIdsContended(benchmark::State& state) {
  static std::unique_ptr<DisplayService> shared;
  if (state.thread_index() == 0) shared = display_service();
  for (auto _ : state) {
    auto ids = shared->attached_ids();
    benchmark::DoNotOptimize(ids);
  }
  if (state.thread_index() == 0) shared.reset();
}
BENCHMARK(BM_DisplayAttachedIdsContended)->Threads(4)->UseRealTime();

}  // namespace
