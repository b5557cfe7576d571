// bench_support.h - what the MLP benchmarks share besides matrices and timing: the processor's code paths, main.
#ifndef BENCH_MLP_BENCH_SUPPORT_H
#define BENCH_MLP_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>

#include "../bench_latency.h"
#include "zorva_core/mlp/dense_product.h"

namespace zorva_bench {

// True when this processor can run the code path (kMlpCodePathFPU .. FMA).
inline bool ProcessorHas(uint32_t path) {
  switch (path) {
    case zorva::kMlpCodePathSSE3: return __builtin_cpu_supports("sse3");
    case zorva::kMlpCodePathAVX: return __builtin_cpu_supports("avx");
    case zorva::kMlpCodePathFMA: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    default: return true;
  }
}

// The benchmarks' main: runs the registered benchmarks the command line
// selects, then `summary` (a table from the same run).
inline int RunBenchmarksThen(int argc, char** argv, void (*summary)()) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary();
  return 0;
}

}  // namespace zorva_bench

#endif  // BENCH_MLP_BENCH_SUPPORT_H
