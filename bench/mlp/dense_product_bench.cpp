// dense_product_bench.cpp - the eight products on the layers of three networks, against the core's FMA peak.
//
//   build-<name>/bench/dense_product_bench [--benchmark_filter=Product/fp32/FMA]
// Product/<type>/<path>/<network>/<batch>: the three layer products of one
// batch (bias column included), the work of a forward pass minus activations.
// FmaPeak/<type>: the core's peak, a loop of independent 256-bit FMAs
// (fma_peak.cpp), measured in the same run. Times are CPU time of the
// benchmark thread (other programs sharing the core cost only cache). After
// the benchmarks a table gives each product's GFLOPS (logical multiply-adds
// x 2, padding not counted) and its share of the peak, best repetitions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_matrix.h"
#include "bench_support.h"
#include "fma_peak.h"
#include "zorva_core/mlp/dense_product.h"

namespace {

using zorva_bench::BenchMatrix;
using zorva_bench::kNetworks;

// Benchmark name -> the best GFLOPS of any repetition.
std::map<std::string, double> g_gflops;

// Runs `call` for the benchmark's iterations; flops per call.
template <typename F>
void Measure(benchmark::State& state, const std::string& name, double flops, F call) {
  // The clock is read after the caller's setup, so allocation, random fills and packing stay out
  // of the figure; the rate is the average over the whole loop, not one call's time.
  const double t0 = zorva_bench::ThreadCpuSeconds();
  for (auto _ : state) call();
  // Worked example: the small network at batch 1 has 9*32 + 33*32 + 33*2 = 1410 multiply-adds,
  // hence 2820 flops per call; at 1 microsecond per call that gives 2.82 GFLOPS.
  const double gflops = flops * double(state.iterations()) / ((zorva_bench::ThreadCpuSeconds() - t0) * 1e9);
  state.counters["GFLOPS"] = gflops;
  // A name seen for the first time starts at 0, so its first positive rate is taken. A benchmark
  // that was skipped or filtered out never gets here and has no entry, which PrintTable relies on.
  double& best = g_gflops[name];
  if (gflops > best) best = gflops;
}

// Times the three layer products as separate multiplications: each layer gets its own random
// activations, and no product's output feeds the next. Activation functions therefore never enter
// the timing. `name` doubles as the key in g_gflops, so it must be the registered name.
template <typename T>
void ProductBench(benchmark::State& state, std::string name, uint32_t path, const zorva_bench::NetworkShape& net,
                  uint32_t batch) {
  if (!zorva_bench::ProcessorHas(path)) {
    state.SkipWithError("processor lacks this code path");
    return;
  }
  // Growing these vectors moves the matrices, which cannot be copied. The move hands over the
  // block and the row table, so row pointers stay valid.
  std::vector<BenchMatrix<T>> act, pre, w;
  double macs = 0;
  act.emplace_back(batch, net.widths[0] + 1);
  act.back().FillRandom(1, 1.0);
  for (int l = 0; l < 3; ++l) {
    // Each layer reads one more column than the previous width, for the bias: 9, 33 and 33 inputs
    // in the small network.
    const uint32_t in = net.widths[l] + 1, out = net.widths[l + 1];
    w.emplace_back(out, in);
    w.back().FillRandom(10 + l, 0.1);
    pre.emplace_back(batch, out);
    act.emplace_back(batch, out + 1);
    act.back().FillRandom(20 + l, 1.0);
    macs += double(batch) * in * out;
  }
  Measure(state, name, 2 * macs, [&] {
    for (int l = 0; l < 3; ++l) {
      bool ok;
      // The element type selects the function table at compile time, since the float and double
      // views are different types.
      if constexpr (std::is_same<T, float>::value) {
        ok = zorva::GetDenseProductFP32(path)(pre[l].View(), w[l].View(), act[l].View());
      } else {
        ok = zorva::GetDenseProductFP64(path)(pre[l].View(), w[l].View(), act[l].View());
      }
      benchmark::DoNotOptimize(ok);
    }
    // Makes the compiler treat the written outputs as observed, so the stores into `pre` cannot be
    // dropped between iterations.
    benchmark::ClobberMemory();
  });
  // Items are samples, so the reported item rate is samples per second whatever the network's
  // size.
  state.SetItemsProcessed(state.iterations() * batch);
}

// The FMA path's 512-bit form, from packed weights (AVX-512F processors).
template <typename T>
void PackedProductBench(benchmark::State& state, std::string name, const zorva_bench::NetworkShape& net,
                        uint32_t batch) {
  // Both conditions are tested before anything is allocated, so the early return has nothing to
  // free.
  if (!__builtin_cpu_supports("avx512f") || !zorva_bench::ProcessorHas(zorva::kMlpCodePathFMA)) {
    state.SkipWithError("processor lacks AVX-512F");
    return;
  }
  std::vector<BenchMatrix<T>> act, pre, w;
  std::vector<T*> packed;
  double macs = 0;
  act.emplace_back(batch, net.widths[0] + 1);
  act.back().FillRandom(1, 1.0);
  for (int l = 0; l < 3; ++l) {
    const uint32_t in = net.widths[l] + 1, out = net.widths[l + 1];
    w.emplace_back(out, in);
    w.back().FillRandom(10 + l, 0.1);
    pre.emplace_back(batch, out);
    act.emplace_back(batch, out + 1);
    act.back().FillRandom(20 + l, 1.0);
    macs += double(batch) * in * out;
    uint64_t n;
    if constexpr (std::is_same<T, float>::value) {
      n = zorva::PackedWeightsElementsFP32(out, in);
    } else {
      n = zorva::PackedWeightsElementsFP64(out, in);
    }
    // aligned_alloc wants a size that is a multiple of the alignment, so the bytes are rounded up
    // to 64: 100 floats take 400 bytes and get 448.
    packed.push_back(static_cast<T*>(std::aligned_alloc(64, (n * sizeof(T) + 63) / 64 * 64)));
    // Packing happens once per layer, before the clock starts, so the figure covers multiplication
    // from weights that are already packed.
    if constexpr (std::is_same<T, float>::value) {
      zorva::PackWeightsFP32(w.back().View(), packed.back());
    } else {
      zorva::PackWeightsFP64(w.back().View(), packed.back());
    }
  }
  Measure(state, name, 2 * macs, [&] {
    for (int l = 0; l < 3; ++l) {
      // The packed block is a bare pointer, so its shape comes from the matrix it was packed from;
      // `w` has to outlive the loop for that.
      bool ok = zorva::MultiplyTransposedFMA512(pre[l].View(), {packed[l], w[l].Rows(), w[l].Columns()}, act[l].View());
      benchmark::DoNotOptimize(ok);
    }
    benchmark::ClobberMemory();
  });
  for (T* p : packed) std::free(p);
  state.SetItemsProcessed(state.iterations() * batch);
}

void FmaPeakBench(benchmark::State& state, std::string name, bool fp64) {
  if (!zorva_bench::ProcessorHas(zorva::kMlpCodePathFMA)) {
    state.SkipWithError("processor lacks FMA");
    return;
  }
  // One call runs many steps, so call overhead is spread thin. A step is 12 * 8 * 2 = 192 flops in
  // fp32 and 96 in fp64, making 19.2 or 9.6 million flops per call.
  constexpr uint64_t kIterations = 100000;
  Measure(state, name, zorva_bench::FmaPeakFlopsPerIteration(fp64) * kIterations,
          [&] { benchmark::DoNotOptimize(zorva_bench::RunFmaPeakLoop(fp64, kIterations)); });
}

// Indexed by code path number, so the order must follow the kMlpCodePath constants, with a name
// for each path below kMlpCodePathCount.
const char* const kPathNames[] = {"FPU", "SSE3", "AVX", "FMA"};

// The names built here are looked up again by PrintTable, which assembles the same strings from
// its own pieces; a change to the format in one place must be made in the other, or the cells turn
// to "-".
void RegisterAll() {
  for (bool fp64 : {false, true}) {
    const std::string name = fp64 ? "FmaPeak/fp64" : "FmaPeak/fp32";
    benchmark::RegisterBenchmark(name.c_str(), FmaPeakBench, name, fp64);
  }
  for (const auto& net : kNetworks) {
    for (uint32_t batch : {1u, 256u}) {
      for (uint32_t path = 0; path < zorva::kMlpCodePathCount; ++path) {
        const std::string tail = std::string(kPathNames[path]) + "/" + net.name + "/batch:" + std::to_string(batch);
        for (const char* type : {"fp32", "fp64"}) {
          const std::string name = std::string("Product/") + type + "/" + tail;
          // The third character tells the types apart: '3' in "fp32", '6' in "fp64".
          benchmark::RegisterBenchmark(name.c_str(), type[2] == '3' ? ProductBench<float> : ProductBench<double>, name,
                                       path, net, batch);
        }
      }
      const std::string tail = std::string("FMA512/") + net.name + "/batch:" + std::to_string(batch);
      for (const char* type : {"fp32", "fp64"}) {
        const std::string name = std::string("Product/") + type + "/" + tail;
        benchmark::RegisterBenchmark(name.c_str(), type[2] == '3' ? PackedProductBench<float> : PackedProductBench<double>,
                                     name, net, batch);
      }
    }
  }
}

// Every product beside the peak of its element type, from the same run.
void PrintTable() {
  const char* const types[] = {"fp32", "fp64"};
  std::printf("\n%-5s %-24s %-6s", "type", "network", "batch");
  for (const char* p : kPathNames) std::printf(" %14s", p);
  std::printf(" %14s\n", "FMA512");
  for (const char* type : types) {
    auto peak = g_gflops.find(std::string("FmaPeak/") + type);
    // Zero marks a peak that was not measured; the cells then show GFLOPS without a share, which
    // also avoids a division by zero.
    const double peakGflops = peak == g_gflops.end() ? 0 : peak->second;
    for (const auto& net : kNetworks) {
      for (uint32_t batch : {1u, 256u}) {
        std::printf("%-5s %-24s %-6u", type, net.name, batch);
        for (const char* path : {"FPU", "SSE3", "AVX", "FMA", "FMA512"}) {
          auto it = g_gflops.find(std::string("Product/") + type + "/" + path + "/" + net.name +
                                  "/batch:" + std::to_string(batch));
          char cell[32] = "-";
          if (it != g_gflops.end() && it->second > 0) {
            if (peakGflops > 0) {
              // With a peak of 120, a product at 96 prints as "96.0 (80%)". The FMA512 column is
              // set against the same 256-bit peak, so its share can exceed 100%.
              std::snprintf(cell, sizeof(cell), "%.1f (%.0f%%)", it->second, 100 * it->second / peakGflops);
            } else {
              std::snprintf(cell, sizeof(cell), "%.1f", it->second);
            }
          }
          std::printf(" %14s", cell);
        }
        std::printf("\n");
      }
    }
    if (peakGflops > 0) std::printf("%s FMA peak loop (256-bit): %.1f GFLOPS\n", type, peakGflops);
  }
  std::printf("GFLOPS (share of the 256-bit FMA peak measured in the same run), CPU time, best repetition.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Registration has to come first, because the run selects only among benchmarks already
  // registered.
  RegisterAll();
  return zorva_bench::RunBenchmarksThen(argc, argv, PrintTable);
}
