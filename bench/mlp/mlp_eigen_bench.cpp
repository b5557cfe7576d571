// mlp_eigen_bench.cpp - a whole MLP forward pass: Eigen (built for this machine) against the library's kernels.
//
// Reference for the engine benchmarks: tanh hidden layers, identity output,
// bias, the three benchmark networks at batch 1 and 256. The Eigen side is
// compiled with -march=native (this target only, bench/mlp/extra_bench.cmake);
// the kernel side calls the library's best code path on this processor, with
// the same glue an engine's forward pass has.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <string>
#include <vector>

#include "bench_matrix.h"
#include "zorva_core/mlp/activation_kernels.h"
#include "zorva_core/mlp/dense_product.h"
#include "zorva_core/mlp/forward_pass_blocks.h"

namespace {

using zorva_bench::BenchMatrix;
using zorva_bench::kNetworks;
using zorva_bench::NetworkShape;

template <typename T>
using EigenMatrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
template <typename T>
using EigenRow = Eigen::Matrix<T, 1, Eigen::Dynamic>;

template <typename T>
void EigenForward(benchmark::State& state, const NetworkShape& net, uint32_t batch) {
  std::vector<EigenMatrix<T>> w;
  std::vector<EigenRow<T>> b;
  for (int l = 0; l < 3; ++l) {
    w.push_back(EigenMatrix<T>::Random(net.widths[l + 1], net.widths[l]) * T(0.1));
    b.push_back(EigenRow<T>::Random(net.widths[l + 1]) * T(0.1));
  }
  const EigenMatrix<T> x = EigenMatrix<T>::Random(batch, net.widths[0]);
  EigenMatrix<T> a, z;
  for (auto _ : state) {
    a = x;
    for (int l = 0; l < 3; ++l) {
      z.noalias() = a * w[l].transpose();
      z.rowwise() += b[l];
      if (l < 2) {
        a = z.array().tanh().matrix();
      } else {
        a = z;
      }
    }
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

uint32_t BestCodePath() {
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return zorva::kMlpCodePathFMA;
  if (__builtin_cpu_supports("avx")) return zorva::kMlpCodePathAVX;
  if (__builtin_cpu_supports("sse3")) return zorva::kMlpCodePathSSE3;
  return zorva::kMlpCodePathFPU;
}

template <typename T>
void KernelForward(benchmark::State& state, const NetworkShape& net, uint32_t batch) {
  std::vector<BenchMatrix<T>> act, pre, w;
  act.emplace_back(batch, net.widths[0] + 1);
  act.back().FillRandom(1, 1.0);
  pre.emplace_back(batch, 1);
  for (int l = 0; l < 3; ++l) {
    w.emplace_back(net.widths[l + 1], net.widths[l] + 1);
    w.back().FillRandom(10 + l, 0.1);
    pre.emplace_back(batch, net.widths[l + 1]);
    act.emplace_back(batch, net.widths[l + 1] + 1);
  }
  const uint32_t path = BestCodePath();
  for (auto _ : state) {
    for (int l = 0; l < 3; ++l) {
      const uint32_t code = l < 2 ? ACT_FN_TANH : ACT_FN_IDENTITY;
      if constexpr (std::is_same<T, float>::value) {
        zorva::FillColumn(act[l].View(), act[l].Columns() - 1, 1.0f);
        zorva::GetDenseProductFP32(path)(pre[l + 1].View(), w[l].View(), act[l].View());
        zorva::GetActFnImplementationFP32(code)(pre[l + 1].View(), act[l + 1].View());
      } else {
        zorva::FillColumn(act[l].View(), act[l].Columns() - 1, 1.0);
        zorva::GetDenseProductFP64(path)(pre[l + 1].View(), w[l].View(), act[l].View());
        zorva::GetActFnImplementationFP64(code)(pre[l + 1].View(), act[l + 1].View());
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.SetLabel(std::string("code path ") + std::to_string(path));
}

int RegisterAll() {
  for (const auto& net : kNetworks) {
    for (uint32_t batch : {1u, 256u}) {
      const std::string tail = std::string(net.name) + "/batch:" + std::to_string(batch);
      benchmark::RegisterBenchmark(("Forward/fp32/Eigen/" + tail).c_str(), EigenForward<float>, net, batch);
      benchmark::RegisterBenchmark(("Forward/fp32/Kernels/" + tail).c_str(), KernelForward<float>, net, batch);
      benchmark::RegisterBenchmark(("Forward/fp64/Eigen/" + tail).c_str(), EigenForward<double>, net, batch);
      benchmark::RegisterBenchmark(("Forward/fp64/Kernels/" + tail).c_str(), KernelForward<double>, net, batch);
    }
  }
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

BENCHMARK_MAIN();
