// pca_eigen_bench.cpp - PCA Predict beside an Eigen centre-and-project, with a summary table.
//
//   build-<name>/bench/pca_eigen_bench [--benchmark_filter=...]
//
// Models small 8 -> 3, medium 64 -> 16 and large 256 -> 32 (centre and
// projection uniform in [-2, 2]), no I/O transformation:
//   Engine   mlMachineLearningModel::Predict of "pca_fp64_engine", the
//            floating-point guard included, as the host's calls go, fp64 in
//            and out; the engine runs its fastest projection form;
//   Eigen    (X - mean) . Pᵀ as a user would write it with Eigen 3
//            (eigen_pca_reference.cpp, built for this machine's processor);
//   FPU/AVX  the projection alone in each of its forms, one sample
//            (where the engine's time goes, and what the AVX form earns).
// A setup check compares the engine's outputs with Eigen's.
//   batch 1:   one sample per call, every call timed on its own: median and
//              99.9th percentile of the latency;
//   batch 256: 256 samples per call: samples per second.
// scikit-learn's transform on the same shapes: bench/pca/sklearn_pca_bench.py.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../bench_latency.h"
#include "eigen_pca_reference.h"
#include "zorva_core/core/cpu_identification.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/pca/pca_configuration.h"
#include "zorva_core/pca/pca_fp64_engine.h"
#include "zorva_core/pca/pca_projection.h"

namespace {

struct Shape {
  const char* name;
  uint32_t n, m;
};
const Shape kShapes[] = {{"small 8->3", 8, 3}, {"medium 64->16", 64, 16}, {"large 256->32", 256, 32}};
constexpr int kShapeCount = 3;

enum Impl { kEngine = 0, kEigen, kKernelFPU, kKernelAVX, kImplCount };
const char* const kImplNames[kImplCount] = {"Engine", "Eigen", "FPU form", "AVX form"};

typedef zorva_bench::Latency Result;
std::map<std::tuple<int, uint32_t, int>, Result> g_results;

std::vector<double> Uniform(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-2.0, 2.0);
  std::vector<double> v(n);
  for (double& x : v) x = d(rng);
  return v;
}

// A model with one PCA engine whose centre and projection come from the
// engine's own randomisation.
struct PcaModel {
  bool Build(const Shape& s) {
    model.reset(new mlMachineLearningModel);
    if (model->CreateModel("principal_component_analysis") != ZORVA_OK) return false;
    auto* config = dynamic_cast<PrincipalComponentAnalysis::Configuration*>(model->GetConfiguration());
    if (config == nullptr || config->SetDimensions(s.n, s.m) != ZORVA_OK) return false;
    if (model->AddEngine("pca_fp64_engine", nullptr) != ZORVA_OK) return false;
    engine = dynamic_cast<PrincipalComponentAnalysis::FP64Engine*>(model->GetActiveEngine());
    return engine != nullptr && engine->RandomizeParameters(nullptr) == ZORVA_OK;
  }
  std::vector<double> Centre() const {
    const RowMajorMatrixFP64& c = engine->GetCentre();
    return std::vector<double>(c.Row(0), c.Row(0) + c.Columns());
  }
  std::vector<double> Projection() const {
    const RowMajorMatrixFP64& p = engine->GetProjection();
    std::vector<double> flat;
    for (uint32_t r = 0; r < p.Rows(); ++r) flat.insert(flat.end(), p.Row(r), p.Row(r) + p.Columns());
    return flat;
  }
  mlReturnCode Predict(const double* in, double* out, uint32_t samples, const Shape& s) {
    IODataBuffers b;
    b.input = in;
    b.inputCount = samples * s.n;
    b.inputType = IO_TYPE_FP64;
    b.output = out;
    b.outputCount = samples * s.m;
    b.outputType = IO_TYPE_FP64;
    return model->Predict(b, 0u, 0u);
  }
  std::unique_ptr<mlMachineLearningModel> model;
  PrincipalComponentAnalysis::FP64Engine* engine = nullptr;
};

void Run(benchmark::State& state, int shape, uint32_t batch, Impl impl) {
  const Shape& s = kShapes[shape];
  PcaModel pca;
  if (!pca.Build(s)) {
    state.SkipWithError("model refused");
    return;
  }
  const std::vector<double> in = Uniform(size_t(batch) * s.n, 11);
  std::vector<double> out(size_t(batch) * s.m), check(out.size());
  const std::vector<double> centre = pca.Centre(), projection = pca.Projection();
  zorva_bench::EigenPca* eigen = zorva_bench::CreateEigenPca(s.n, s.m, batch, centre.data(), projection.data());
  zorva_bench::RunEigenPca(eigen, in.data(), check.data());
  if (pca.Predict(in.data(), out.data(), batch, s) != ZORVA_OK) {
    zorva_bench::DestroyEigenPca(eigen);
    state.SkipWithError("prediction refused");
    return;
  }
  for (size_t i = 0; i < out.size(); ++i) {
    if (std::fabs(out[i] - check[i]) > 1e-9 * (1 + std::fabs(check[i]))) {
      zorva_bench::DestroyEigenPca(eigen);
      state.SkipWithError("engine and Eigen disagree");
      return;
    }
  }
  // The projection alone, one sample, in the form asked for.
  zorva::PcaProjection kernel;
  RowMajorMatrixFP64 x, y;
  if (impl == kKernelFPU || impl == kKernelAVX) {
    if (batch != 1 || (impl == kKernelAVX && !HasAVX())) {
      zorva_bench::DestroyEigenPca(eigen);
      state.SkipWithError(batch != 1 ? "one sample only" : "processor lacks AVX");
      return;
    }
    x.Allocate(1, s.n);
    y.Allocate(1, s.m);
    for (uint32_t k = 0; k < s.n; ++k) x.At(0, k) = in[k];
    kernel.Prepare(pca.engine->GetProjection(),
                   impl == kKernelAVX ? zorva::kPcaProjectionAVX : zorva::kPcaProjectionFPU);
  }
  auto call = [&] {
    switch (impl) {
      case kEngine: pca.Predict(in.data(), out.data(), batch, s); break;
      case kEigen: zorva_bench::RunEigenPca(eigen, in.data(), out.data()); break;
      default: kernel.Run(pca.engine->GetProjection(), x, y); break;
    }
  };
  const Result& r = g_results[std::make_tuple(shape, batch, int(impl))] =
      zorva_bench::TimeEachCall(state, call, 100, batch);
  zorva_bench::DestroyEigenPca(eigen);
  state.counters["median_ns"] = r.medianNs;
  state.counters["p99.9_ns"] = r.p999Ns;
}

void RegisterAll() {
  for (int shape = 0; shape < kShapeCount; ++shape) {
    for (uint32_t batch : {1u, 256u}) {
      for (int impl = 0; impl < kImplCount; ++impl) {
        if (batch != 1 && impl >= kKernelFPU) continue;
        const std::string name = std::string("Predict/") + kShapes[shape].name + "/batch:" + std::to_string(batch) +
                                 "/" + kImplNames[impl];
        benchmark::RegisterBenchmark(name.c_str(), Run, shape, batch, Impl(impl))
            ->UseManualTime()
            ->Unit(batch == 1 ? benchmark::kNanosecond : benchmark::kMicrosecond);
      }
    }
  }
}

// batch 1: median / 99.9th percentile latency in nanoseconds; batch 256:
// millions of samples per second; Engine/Eigen: the engine's time over
// Eigen's (below 1.5 meets the target, below 1 the engine is faster).
void PrintTable() {
  if (g_results.empty()) return;
  std::printf("\n%-15s %-5s", "model", "batch");
  for (int impl = 0; impl < kImplCount; ++impl) std::printf(" %17s", kImplNames[impl]);
  std::printf(" %13s\n", "Engine/Eigen");
  for (int shape = 0; shape < kShapeCount; ++shape) {
    for (uint32_t batch : {1u, 256u}) {
      auto at = [&](int impl) { return g_results.find(std::make_tuple(shape, batch, impl)); };
      if (at(kEngine) == g_results.end() || at(kEigen) == g_results.end()) continue;
      std::printf("%-15s %-5u", kShapes[shape].name, batch);
      for (int impl = 0; impl < kImplCount; ++impl) {
        auto it = at(impl);
        char cell[40] = "-";
        if (it != g_results.end()) {
          if (batch == 1) {
            std::snprintf(cell, sizeof(cell), "%.0f/%.0f ns", it->second.medianNs, it->second.p999Ns);
          } else {
            std::snprintf(cell, sizeof(cell), "%.2fM/s", it->second.samplesPerSecond / 1e6);
          }
        }
        std::printf(" %17s", cell);
      }
      const Result& e = at(kEngine)->second;
      const Result& g = at(kEigen)->second;
      const double ratio = batch == 1 ? e.medianNs / g.medianNs : g.samplesPerSecond / e.samplesPerSecond;
      std::printf(" %12.2fx\n", ratio);
    }
  }
  std::printf(
      "batch 1: median/99.9th percentile latency per call; batch 256: samples per second.\n"
      "Engine/Eigen: the engine's time over Eigen's (batch 1: medians; batch 256: inverse throughputs).\n");
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
