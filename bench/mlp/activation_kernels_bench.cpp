// activation_kernels_bench.cpp - the fp32 and fp64 activation kernels of every code path, beside Eigen's float functions.
//
//   build-<name>/bench/activation_kernels_bench [--benchmark_filter=Activation/fp32/TANH]
//
// Activation/<type>/<function>/<path>/<rows>x<columns>: one kernel call on a
// matrix of pre-activations uniform in [-4, 4) (the curved range of tanh and
// the sigmoid), as the hidden layers of the benchmark networks have them
// (batch 1 and 256 of 32 and 256 neurons). The path is the code path whose
// forward pass calls the kernel. Eigen/<function>: Eigen's own vectorised
// float function on the same values (eigen_reference.cpp, built for this
// machine's processor), the peer of the fp32 kernels. Times are CPU time of
// the benchmark thread, so other programs on the same core cost nothing but
// cache. After the benchmarks a table gives nanoseconds per element (the
// best repetition) and the fastest path against Eigen.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench_matrix.h"
#include "bench_support.h"
#include "eigen_reference.h"
#include "zorva_core/mlp/activation_kernels.h"
#include "zorva_core/mlp/dense_product.h"

namespace {

using zorva_bench::BenchMatrix;

const char* const kPathNames[] = {"FPU", "SSE3", "AVX", "FMA"};

// The kernel the forward pass of a code path calls (without AVX-512F).
template <typename T>
auto KernelFor(uint32_t path, uint32_t code) {
  if constexpr (std::is_same<T, float>::value) {
    return path == zorva::kMlpCodePathFMA   ? zorva::GetActFnImplementationFP32FMA(code)
           : path == zorva::kMlpCodePathAVX ? zorva::GetActFnImplementationFP32AVX(code)
                                            : zorva::GetActFnImplementationFP32(code);
  } else {
    return path >= zorva::kMlpCodePathAVX ? zorva::GetActFnImplementationFP64AVX(code)
                                          : zorva::GetActFnImplementationFP64(code);
  }
}

struct Function {
  const char* name;
  uint32_t code;
  int eigenKind;  // EigenActivationFP32 kind
};
const Function kFunctions[] = {
    {"TANH", ACT_FN_TANH, 0}, {"EXP", ACT_FN_EXP, 1}, {"SIGMOID", ACT_FN_SIGMOID, 2}, {"SOFTPLUS", ACT_FN_SOFTPLUS, 3}};

struct Shape {
  uint32_t rows, columns;
};
const Shape kShapes[] = {{1, 32}, {256, 32}, {256, 256}};

// (fp64, function, shape, implementation: path or kEigen) -> the lowest ns
// per element of any repetition.
std::map<std::tuple<bool, int, int, int>, double> g_nsPerElement;
constexpr int kEigen = 4;

// Runs `call` for the benchmark's iterations and records CPU ns per element.
template <typename F>
void Measure(benchmark::State& state, bool fp64, int f, int s, int impl, uint64_t elements, F call) {
  const double t0 = zorva_bench::ThreadCpuSeconds();
  for (auto _ : state) call();
  const double ns = (zorva_bench::ThreadCpuSeconds() - t0) * 1e9 / (double(state.iterations()) * double(elements));
  state.SetItemsProcessed(int64_t(state.iterations() * elements));
  state.counters["ns_per_element"] = ns;
  double& best = g_nsPerElement[std::make_tuple(fp64, f, s, impl)];
  if (best == 0 || ns < best) best = ns;
}

template <typename T>
void KernelBench(benchmark::State& state, uint32_t path, int f, int s) {
  if (!zorva_bench::ProcessorHas(path)) {
    state.SkipWithError("processor lacks this code path");
    return;
  }
  const Shape& shape = kShapes[s];
  BenchMatrix<T> pre(shape.rows, shape.columns), act(shape.rows, shape.columns);
  pre.FillRandom(3, 4.0);
  const auto kernel = KernelFor<T>(path, kFunctions[f].code);
  Measure(state, !std::is_same<T, float>::value, f, s, int(path), uint64_t(shape.rows) * shape.columns, [&] {
    bool ok = kernel(pre.View(), act.View());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  });
}

void EigenBench(benchmark::State& state, int f, int s) {
  const Shape& shape = kShapes[s];
  BenchMatrix<float> pre(shape.rows, shape.columns), act(shape.rows, shape.columns);
  pre.FillRandom(3, 4.0);
  const zorva::MatrixRowsFP32 in = pre.View(), out = act.View();
  Measure(state, false, f, s, kEigen, uint64_t(shape.rows) * shape.columns, [&] {
    // Row by row, as the kernels see the rows of a layer buffer.
    for (uint32_t r = 0; r < shape.rows; ++r) {
      zorva_bench::EigenActivationFP32(kFunctions[f].eigenKind, in.rows[r], out.rows[r], shape.columns);
    }
    benchmark::ClobberMemory();
  });
}

std::string ShapeName(int s) { return std::to_string(kShapes[s].rows) + "x" + std::to_string(kShapes[s].columns); }

void RegisterAll() {
  for (int f = 0; f < 4; ++f) {
    for (int s = 0; s < 3; ++s) {
      for (uint32_t path = 0; path < zorva::kMlpCodePathCount; ++path) {
        const std::string tail = std::string(kFunctions[f].name) + "/" + kPathNames[path] + "/" + ShapeName(s);
        benchmark::RegisterBenchmark(("Activation/fp32/" + tail).c_str(), KernelBench<float>, path, f, s);
        benchmark::RegisterBenchmark(("Activation/fp64/" + tail).c_str(), KernelBench<double>, path, f, s);
      }
      benchmark::RegisterBenchmark(
          ("Activation/fp32/" + std::string(kFunctions[f].name) + "/Eigen/" + ShapeName(s)).c_str(), EigenBench, f, s);
    }
  }
}

void PrintTable() {
  std::printf("\n%-5s %-9s %-8s", "type", "function", "shape");
  for (const char* p : kPathNames) std::printf(" %8s", p);
  std::printf(" %8s %11s\n", "Eigen", "Eigen/best");
  for (bool fp64 : {false, true}) {
    for (int f = 0; f < 4; ++f) {
      for (int s = 0; s < 3; ++s) {
        bool any = false;
        double best = 0;
        std::string line;
        char cell[32];
        for (int impl = 0; impl <= kEigen; ++impl) {
          auto it = g_nsPerElement.find(std::make_tuple(fp64, f, s, impl));
          if (it == g_nsPerElement.end()) {
            line += "        -";
            continue;
          }
          any = true;
          std::snprintf(cell, sizeof(cell), " %8.3f", it->second);
          line += cell;
          if (impl != kEigen && (best == 0 || it->second < best)) best = it->second;
        }
        if (!any) continue;
        auto eigen = g_nsPerElement.find(std::make_tuple(fp64, f, s, kEigen));
        if (eigen != g_nsPerElement.end() && eigen->second > 0 && best > 0) {
          std::snprintf(cell, sizeof(cell), " %10.2fx", eigen->second / best);
          line += cell;
        }
        std::printf("%-5s %-9s %-8s%s\n", fp64 ? "fp64" : "fp32", kFunctions[f].name, ShapeName(s).c_str(),
                    line.c_str());
      }
    }
  }
  std::printf(
      "ns per element (CPU time). Eigen/best: Eigen's time over the fastest path's; above 1 the kernel is faster.\n"
      "Eigen computes in float; the fp32 kernels evaluate in double and round to float.\n");
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  return zorva_bench::RunBenchmarksThen(argc, argv, PrintTable);
}
