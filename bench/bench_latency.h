// bench_latency.h - times every call of a benchmark on its own: median, fastest and 99.9th percentile latency, throughput.
#ifndef BENCH_BENCH_LATENCY_H
#define BENCH_BENCH_LATENCY_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

namespace zorva_bench {

// samplesPerSecond: over all calls; fastestNs: the fastest call.
struct Latency {
  double medianNs = 0, p999Ns = 0, samplesPerSecond = 0;
  double fastestNs = 0;
};

// CPU time of the calling thread in seconds: on a shared machine, the time
// other programs take on the same core is not counted.
inline double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// How TimeEachCall times a call: wall-clock time, or the thread's CPU time
// (for calls long enough to absorb the clock's cost, some microseconds).
enum class CallClock { kWall, kThreadCpu };

// Runs `call` warmUp times, then once per benchmark iteration with each call
// timed on its own (the benchmark uses manual time); `samplesPerCall` gives
// the throughput. Also sets the items processed.
template <typename Call>
Latency TimeEachCall(benchmark::State& state, Call&& call, int warmUp, uint32_t samplesPerCall,
                     CallClock clock = CallClock::kWall) {
  for (int i = 0; i < warmUp; ++i) call();
  std::vector<double> ns;
  ns.reserve(1 << 20);
  const auto now = [clock] {
    return clock == CallClock::kThreadCpu
               ? ThreadCpuSeconds()
               : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  for (auto _ : state) {
    const double t0 = now();
    call();
    benchmark::ClobberMemory();
    const double seconds = now() - t0;
    state.SetIterationTime(seconds);
    ns.push_back(seconds * 1e9);
  }
  Latency r;
  if (ns.empty()) return r;
  double total = 0;
  for (double t : ns) total += t;
  std::sort(ns.begin(), ns.end());
  r.fastestNs = ns.front();
  r.medianNs = ns[ns.size() / 2];
  r.p999Ns = ns[std::min(ns.size() - 1, static_cast<size_t>(0.999 * double(ns.size() - 1) + 0.5))];
  r.samplesPerSecond = double(samplesPerCall) * double(ns.size()) / (total * 1e-9);
  state.SetItemsProcessed(int64_t(state.iterations()) * samplesPerCall);
  return r;
}

}  // namespace zorva_bench

#endif  // BENCH_BENCH_LATENCY_H
