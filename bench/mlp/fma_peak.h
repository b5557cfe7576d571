// fma_peak.h - the core's peak floating-point rate, measured with a loop of independent 256-bit FMAs.
//
// The floor that the product benchmarks put their figures against: what one
// core of this processor does when it issues nothing but fused multiply-adds
// on 256-bit registers (fp32: 8 lanes, fp64: 4 lanes, 2 flops per lane). The
// loop carries enough independent accumulators to hide the FMA latency on
// current x86 cores, so it runs at the issue rate. Needs AVX2 and FMA
// (ProcessorHas(kMlpCodePathFMA)); the rest of the benchmark stays baseline
// code.
#ifndef BENCH_MLP_FMA_PEAK_H
#define BENCH_MLP_FMA_PEAK_H

#include <cstdint>

namespace zorva_bench {

// Runs `iterations` steps of the loop (each step 12 FMAs on 256-bit
// registers) and returns a value depending on every result, so the compiler
// keeps them all. Flops done: iterations * FmaPeakFlopsPerIteration(fp64).
double RunFmaPeakLoop(bool fp64, uint64_t iterations);
double FmaPeakFlopsPerIteration(bool fp64);

}  // namespace zorva_bench

#endif  // BENCH_MLP_FMA_PEAK_H
