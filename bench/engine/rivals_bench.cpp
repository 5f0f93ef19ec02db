// What the engine's look for other colour programs costs on this machine's
// /proc. The first look lists /proc and reads every process's names; a later
// one reads only what started since and what is still young. With a pause
// between looks (the argument, in milliseconds; the engine's is 30 s) the
// machine starts processes and threads meanwhile, and the kernel's caches
// cool, as between the engine's looks.

#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "engine/rivals.hpp"

namespace ambrelle {
namespace {

using Clock = std::chrono::steady_clock;

void BM_FirstLook(benchmark::State& state) {
  for (auto _ : state) {
    RivalWatch watch;
    benchmark::DoNotOptimize(watch.look(Clock::now()));
  }
}
BENCHMARK(BM_FirstLook);

void BM_NextLook(benchmark::State& state) {
  RivalWatch watch;
  // Past the first look and the one after it, which reads again the names of
  // every process the first one found.
  auto now = Clock::now();
  (void)watch.look(now);
  now += std::chrono::seconds(30);
  (void)watch.look(now);
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    now += std::chrono::seconds(30);
    state.ResumeTiming();
    benchmark::DoNotOptimize(watch.look(now));
  }
}
BENCHMARK(BM_NextLook)->Arg(0)->Arg(1000)->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ambrelle
