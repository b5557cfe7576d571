// dense_product_bench.cpp - the eight products on the layers of three networks, and the activation kernels.
//
//   build-<name>/dense_product_bench --benchmark_filter=Product
// Product/<type>/<path>/<network>/<batch>: the three layer products of one
// batch (bias column included), the work of a forward pass minus activations.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_matrix.h"
#include "zorva_core/mlp/activation_kernels.h"
#include "zorva_core/mlp/dense_product.h"

namespace {

using zorva_bench::BenchMatrix;
using zorva_bench::kNetworks;

bool ProcessorHas(uint32_t path) {
  switch (path) {
    case zorva::kMlpCodePathSSE3: return __builtin_cpu_supports("sse3");
    case zorva::kMlpCodePathAVX: return __builtin_cpu_supports("avx");
    case zorva::kMlpCodePathFMA: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    default: return true;
  }
}

template <typename T>
void ProductBench(benchmark::State& state, uint32_t path, const zorva_bench::NetworkShape& net, uint32_t batch) {
  if (!ProcessorHas(path)) {
    state.SkipWithError("processor lacks this code path");
    return;
  }
  std::vector<BenchMatrix<T>> act, pre, w;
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
  }
  for (auto _ : state) {
    for (int l = 0; l < 3; ++l) {
      bool ok;
      if constexpr (std::is_same<T, float>::value) {
        ok = zorva::GetDenseProductFP32(path)(pre[l].View(), w[l].View(), act[l].View());
      } else {
        ok = zorva::GetDenseProductFP64(path)(pre[l].View(), w[l].View(), act[l].View());
      }
      benchmark::DoNotOptimize(ok);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["GFLOPS"] = benchmark::Counter(2 * macs, benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::kIs1000);
}

// The FMA path's 512-bit form, from packed weights (AVX-512F processors).
template <typename T>
void PackedProductBench(benchmark::State& state, const zorva_bench::NetworkShape& net, uint32_t batch) {
  if (!__builtin_cpu_supports("avx512f") || !ProcessorHas(zorva::kMlpCodePathFMA)) {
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
    packed.push_back(static_cast<T*>(std::aligned_alloc(64, (n * sizeof(T) + 63) / 64 * 64)));
    if constexpr (std::is_same<T, float>::value) {
      zorva::PackWeightsFP32(w.back().View(), packed.back());
    } else {
      zorva::PackWeightsFP64(w.back().View(), packed.back());
    }
  }
  for (auto _ : state) {
    for (int l = 0; l < 3; ++l) {
      bool ok = zorva::MultiplyTransposedFMA512(pre[l].View(), {packed[l], w[l].Rows(), w[l].Columns()}, act[l].View());
      benchmark::DoNotOptimize(ok);
    }
    benchmark::ClobberMemory();
  }
  for (T* p : packed) std::free(p);
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["GFLOPS"] = benchmark::Counter(2 * macs, benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::kIs1000);
}

template <typename T>
void ActivationBench(benchmark::State& state, uint32_t code, uint32_t rows, uint32_t columns) {
  BenchMatrix<T> pre(rows, columns), act(rows, columns);
  pre.FillRandom(3, 4.0);
  for (auto _ : state) {
    bool ok;
    if constexpr (std::is_same<T, float>::value) {
      ok = zorva::GetActFnImplementationFP32(code)(pre.View(), act.View());
    } else {
      ok = zorva::GetActFnImplementationFP64(code)(pre.View(), act.View());
    }
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * rows * columns);
}

// The C library's tanh on the same values, element by element: what the
// kernels would cost on it (its results differ between processors).
void LibmTanhBench(benchmark::State& state, uint32_t rows, uint32_t columns) {
  BenchMatrix<double> pre(rows, columns), act(rows, columns);
  pre.FillRandom(3, 4.0);
  for (auto _ : state) {
    for (uint32_t i = 0; i < rows; ++i) {
      for (uint32_t j = 0; j < columns; ++j) act.At(i, j) = std::tanh(pre.At(i, j));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * rows * columns);
}

const char* const kPathNames[] = {"FPU", "SSE3", "AVX", "FMA"};

int RegisterAll() {
  for (const auto& net : kNetworks) {
    for (uint32_t batch : {1u, 256u}) {
      for (uint32_t path = 0; path < zorva::kMlpCodePathCount; ++path) {
        const std::string tail = std::string(kPathNames[path]) + "/" + net.name + "/batch:" + std::to_string(batch);
        benchmark::RegisterBenchmark(("Product/fp32/" + tail).c_str(), ProductBench<float>, path, net, batch);
        benchmark::RegisterBenchmark(("Product/fp64/" + tail).c_str(), ProductBench<double>, path, net, batch);
      }
      const std::string tail = std::string("FMA512/") + net.name + "/batch:" + std::to_string(batch);
      benchmark::RegisterBenchmark(("Product/fp32/" + tail).c_str(), PackedProductBench<float>, net, batch);
      benchmark::RegisterBenchmark(("Product/fp64/" + tail).c_str(), PackedProductBench<double>, net, batch);
    }
  }
  struct Act {
    const char* name;
    uint32_t code;
  };
  for (const Act& a : {Act{"TANH", ACT_FN_TANH}, Act{"RELU", ACT_FN_RELU}, Act{"SIGMOID", ACT_FN_SIGMOID}}) {
    for (uint32_t rows : {1u, 256u}) {
      const std::string tail = std::string(a.name) + "/" + std::to_string(rows) + "x1024";
      benchmark::RegisterBenchmark(("Activation/fp32/" + tail).c_str(), ActivationBench<float>, a.code, rows, 1024u);
      benchmark::RegisterBenchmark(("Activation/fp64/" + tail).c_str(), ActivationBench<double>, a.code, rows, 1024u);
    }
  }
  benchmark::RegisterBenchmark("Activation/fp64/libm_tanh_elementwise/256x1024", LibmTanhBench, 256u, 1024u);
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

BENCHMARK_MAIN();
