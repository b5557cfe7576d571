// fp_exception_guard_bench.cpp - cost of the guard around an engine call.
//
// Direct: the engine stand-in called plainly. Masked: through the guard with
// every exception masked (the normal state; should match Direct within a few
// cycles). Unmasked: through the guard with divide-by-zero unmasked and no
// exception raised (the armed path: control state saved and restored, one
// signal-mask call). Trapped: the armed path with one trap and resume.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "zorva_core/model/fp_exception_guard.h"

namespace {

volatile double g_zero = 0.0, g_one = 1.0, g_sink;

__attribute__((noinline)) mlReturnCode Engine(void*) {
  g_sink = g_one + g_one;
  return ZORVA_OK;
}
__attribute__((noinline)) mlReturnCode DividingEngine(void*) {
  g_sink = g_one / g_zero;
  return ZORVA_OK;
}

// Runs the benchmark loop with divide-by-zero unmasked when asked.
class ScopedMxcsr {
 public:
  explicit ScopedMxcsr(bool unmask_divide) {
    __asm__ volatile("stmxcsr %0" : "=m"(saved_));
    const uint32_t value = unmask_divide ? (saved_ & ~(0x04u << 7)) : saved_;
    __asm__ volatile("ldmxcsr %0" : : "m"(value));
  }
  ~ScopedMxcsr() { __asm__ volatile("ldmxcsr %0" : : "m"(saved_)); }

 private:
  uint32_t saved_;
};

void BM_Direct(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Engine(nullptr));
}
void BM_GuardedMasked(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(mlGuardedCall(&Engine, nullptr));
}
void BM_GuardedUnmasked(benchmark::State& state) {
  ScopedMxcsr unmask(true);
  for (auto _ : state) benchmark::DoNotOptimize(mlGuardedCall(&Engine, nullptr));
}
void BM_GuardedTrapped(benchmark::State& state) {
  ScopedMxcsr unmask(true);
  for (auto _ : state) benchmark::DoNotOptimize(mlGuardedCall(&DividingEngine, nullptr));
}

BENCHMARK(BM_Direct);
BENCHMARK(BM_GuardedMasked);
BENCHMARK(BM_GuardedUnmasked);
BENCHMARK(BM_GuardedTrapped);

}  // namespace

BENCHMARK_MAIN();
