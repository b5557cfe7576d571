// bench_latency.h - times every call of a benchmark on its own: median and 99.9th percentile latency, throughput.
#ifndef BENCH_BENCH_LATENCY_H
#define BENCH_BENCH_LATENCY_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace zorva_bench {

struct Latency {
  double medianNs = 0, p999Ns = 0, samplesPerSecond = 0;
};

// Runs `call` warmUp times, then once per benchmark iteration with each call
// timed on its own (the benchmark uses manual time); `samplesPerCall` gives
// the throughput. Also sets the items processed.
template <typename Call>
Latency TimeEachCall(benchmark::State& state, Call&& call, int warmUp, uint32_t samplesPerCall) {
  for (int i = 0; i < warmUp; ++i) call();
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    ns.push_back(seconds * 1e9);
  }
  Latency r;
  if (ns.empty()) return r;
  double total = 0;
  for (double t : ns) total += t;
  std::sort(ns.begin(), ns.end());
  r.medianNs = ns[ns.size() / 2];
  r.p999Ns = ns[std::min(ns.size() - 1, static_cast<size_t>(0.999 * double(ns.size() - 1) + 0.5))];
  r.samplesPerSecond = double(samplesPerCall) * double(ns.size()) / (total * 1e-9);
  state.SetItemsProcessed(int64_t(state.iterations()) * samplesPerCall);
  return r;
}

}  // namespace zorva_bench

#endif  // BENCH_BENCH_LATENCY_H
