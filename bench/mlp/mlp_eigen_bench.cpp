// mlp_eigen_bench.cpp - Predict of the MLP engines on every code path, beside an Eigen forward pass, with a summary
// table.
//
//   build-<name>/bench/mlp_eigen_bench [--benchmark_filter=Predict/fp32/...]
//
// Networks small 8-32-32-2, medium 64-256-256-16 and large 512-1024-1024-10
// with bias, tanh (or relu) hidden layers and an identity output layer, in
// fp32 and fp64, on each code path the processor has (the FMA path twice:
// its 256-bit form and, with AVX-512F, its 512-bit form) and as the Eigen 3
// forward pass a user would otherwise write (eigen_reference.cpp, built for
// this machine's processor). Both compute the same network from the same
// weights; a setup check compares their outputs.
//   batch 1:   one sample per call; every call timed on its own: median
//              and 99.9th percentile of the latency;
//   batch 256: multipredict count 256 and 256 samples per call: samples
//              per second from the fastest call's CPU time (other programs
//              sharing the core are not counted, and their cache traffic
//              only ever adds time); the median call is printed too.
// FmaPeak/<type>/first|last: the core's peak, a loop of independent 256-bit
// FMAs (fma_peak.cpp) timed the same way as batch 256 (fastest call) at the
// start and at the end of the run, the higher counting, so that the
// batch-256 figures can be put against it from the same run: the share of
// the peak is the network's logical multiply-adds x 2 per second over the
// loop's flops per second.
// Predict goes through mlMachineLearningModel::Predict, the floating-point
// guard included, as the host's calls do. After the benchmarks a table puts
// every path beside the Eigen reference and the peak.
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
#include "bench_matrix.h"
#include "bench_support.h"
#include "eigen_reference.h"
#include "fma_peak.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/mlp/mlp_configuration.h"
#include "zorva_core/mlp/mlp_fpxx_engine.h"
#include "zorva_core/model/machine_learning_model.h"

namespace {

using zorva_bench::kNetworks;
using zorva_bench::NetworkShape;

enum Impl { kEigen = 0, kFPU, kSSE3, kAVX, kFMA, kFMA512, kImplCount };
const char* const kImplNames[kImplCount] = {"Eigen", "FPU", "SSE3", "AVX", "FMA", "FMA-512"};

struct Config {
  int network;
  bool fp64;
  bool relu;
  uint32_t batch;
};

// samplesPerSecond: at batch 256 from the fastest call (see Run).
typedef zorva_bench::Latency Result;

// (network, fp64, relu, batch, impl) -> result of the best run.
std::map<std::tuple<int, bool, bool, uint32_t, int>, Result> g_results;
// fp64 -> flops per second of the peak loop (its fastest call, best run).
std::map<bool, double> g_peakFlops;

// Flops of one sample: two per logical multiply-add of the three layers
// (the bias column included, padding not).
double FlopsPerSample(const NetworkShape& net) {
  double macs = 0;
  for (int l = 0; l < 3; ++l) macs += double(net.widths[l] + 1) * net.widths[l + 1];
  return 2 * macs;
}

mlParameterTree Options(Impl impl) {
  mlParameterTree options("EngOpt");
  auto off = [&](const char* key) {
    mlParameter p(key);
    p.SetValue_bool(false);
    options.AddParameter(p, PARAM_ADD_OVERWRITE);
  };
  switch (impl) {
    case kFPU:
      off("allow_SSE3");
      [[fallthrough]];
    case kSSE3:
      off("allow_AVX");
      [[fallthrough]];
    case kAVX:
      off("allow_FMA");
      break;
    case kFMA:
      off("allow_AVX512F");
      break;
    default:
      break;
  }
  return options;
}

// One model with one engine of the configuration, weights uniform in
// [-0.05, 0.05), so that tanh works in its curved range.
class EngineUnderTest {
 public:
  bool Build(const Config& c, Impl impl, std::string& error) {
    const NetworkShape& net = kNetworks[c.network];
    model_.reset(new mlMachineLearningModel);
    if (model_->CreateModel("mlp_neural_network") != ZORVA_OK) return Fail(error, "no MLP family");
    auto* config = dynamic_cast<MlpNeuralNetwork::Configuration*>(model_->GetConfiguration());
    const uint32_t hidden = c.relu ? ACT_FN_RELU : ACT_FN_TANH;
    const MlpNeuralNetwork::Configuration::Layer layers[] = {
        {net.widths[1], hidden}, {net.widths[2], hidden}, {net.widths[3], ACT_FN_IDENTITY}};
    if (config == nullptr || config->SetStructure(net.widths[0], true, layers, 3) != ZORVA_OK) {
      return Fail(error, "configuration refused");
    }
    mlParameterTree parameters("EngineParameters");
    mlParameter rows("multipredict_count");
    rows.SetValue_int64(c.batch);
    parameters.AddParameter(rows, PARAM_ADD_OVERWRITE);
    if (model_->AddEngine(c.fp64 ? "mlp_fp64_engine" : "mlp_fp32_engine", &parameters) != ZORVA_OK) {
      return Fail(error, "engine refused");
    }
    mlParameterTree random("Random");
    for (const auto& kv : {std::make_pair("min_value", -0.05), std::make_pair("max_value", 0.05),
                           std::make_pair("zero_threshold", 0.0)}) {
      mlParameter p(kv.first);
      p.SetValue_fp64(kv.second);
      random.AddParameter(p, PARAM_ADD_OVERWRITE);
    }
    auto* engine = model_->GetActiveEngine();
    if (engine->RandomizeParameters(&random) != ZORVA_OK || engine->SetOptions(Options(impl)) != ZORVA_OK) {
      return Fail(error, "options refused");
    }
    uint32_t path;
    bool packed;
    if (c.fp64) {
      auto* e = static_cast<MlpNeuralNetwork::FP64Engine*>(engine);
      path = e->GetCodePath();
      packed = e->UsesPackedWeights();
      CopyWeights(*e);
    } else {
      auto* e = static_cast<MlpNeuralNetwork::FP32Engine*>(engine);
      path = e->GetCodePath();
      packed = e->UsesPackedWeights();
      CopyWeights(*e);
    }
    const uint32_t wanted = impl == kFMA512 ? uint32_t(zorva::kMlpCodePathFMA) : uint32_t(impl - kFPU);
    if (path != wanted || packed != (impl == kFMA512)) return Fail(error, "processor lacks this code path");
    return true;
  }

  mlReturnCode Predict(const void* in, void* out, uint32_t samples, bool fp64, uint32_t inDim, uint32_t outDim) {
    IODataBuffers b;
    b.input = in;
    b.inputCount = samples * inDim;
    b.inputType = fp64 ? IO_TYPE_FP64 : IO_TYPE_FP32;
    b.output = out;
    b.outputCount = samples * outDim;
    b.outputType = b.inputType;
    return model_->Predict(b, 0u, 0u);
  }

  // Weights as the Eigen reference takes them: per layer rows of width + 1.
  const std::vector<std::vector<double>>& Weights() const { return weights_; }

 private:
  static bool Fail(std::string& error, const char* text) {
    error = text;
    return false;
  }
  template <typename E>
  void CopyWeights(const E& e) {
    weights_.clear();
    for (uint32_t l = 0; l < e.GetNumLayers(); ++l) {
      const auto& w = e.GetWeights(l);
      std::vector<double> flat;
      for (uint32_t r = 0; r < w.Rows(); ++r) {
        for (uint32_t k = 0; k < w.Columns(); ++k) flat.push_back(w.At(r, k));
      }
      weights_.push_back(flat);
    }
  }

  std::unique_ptr<mlMachineLearningModel> model_;
  std::vector<std::vector<double>> weights_;
};

template <typename T>
std::vector<T> RandomInputs(size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<T> v(n);
  for (T& x : v) x = static_cast<T>(d(rng));
  return v;
}

// Times each call on its own (manual time), then records the summary.
template <typename T>
void Run(benchmark::State& state, Config c, Impl impl) {
  const NetworkShape& net = kNetworks[c.network];
  const uint32_t inDim = net.widths[0], outDim = net.widths[3];
  const std::vector<T> in = RandomInputs<T>(size_t(c.batch) * inDim);
  std::vector<T> out(size_t(c.batch) * outDim), check(size_t(c.batch) * outDim);
  // The engine is built for every implementation: Eigen takes its weights.
  EngineUnderTest engine;
  std::string error;
  const Impl built = impl == kEigen ? kFPU : impl;
  if (!engine.Build(c, built, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  zorva_bench::EigenReference* eigen = nullptr;
  {
    std::vector<const double*> w;
    for (const auto& layer : engine.Weights()) w.push_back(layer.data());
    eigen = zorva_bench::CreateEigenReference(c.fp64, net.widths, 3, c.relu, c.batch, w.data());
  }
  // Both compute the same network.
  zorva_bench::RunEigenReference(eigen, in.data(), check.data());
  if (engine.Predict(in.data(), out.data(), c.batch, c.fp64, inDim, outDim) != ZORVA_OK) {
    state.SkipWithError("prediction refused");
    zorva_bench::DestroyEigenReference(eigen);
    return;
  }
  for (size_t i = 0; i < out.size(); ++i) {
    if (std::fabs(double(out[i]) - double(check[i])) > 1e-4 * (1 + std::fabs(double(check[i])))) {
      state.SkipWithError("engine and Eigen disagree");
      zorva_bench::DestroyEigenReference(eigen);
      return;
    }
  }
  auto call = [&] {
    if (impl == kEigen) {
      zorva_bench::RunEigenReference(eigen, in.data(), out.data());
    } else {
      engine.Predict(in.data(), out.data(), c.batch, c.fp64, inDim, outDim);
    }
  };
  // Batch 256 in the thread's CPU time (the machine may be shared, and time
  // other programs take on the core is then not counted); batch 1 in
  // wall-clock time (its median call is one that nothing interrupted).
  Result r = zorva_bench::TimeEachCall(state, call, 20, c.batch,
                                       c.batch > 1 ? zorva_bench::CallClock::kThreadCpu : zorva_bench::CallClock::kWall);
  zorva_bench::DestroyEigenReference(eigen);
  if (c.batch > 1 && r.fastestNs > 0) r.samplesPerSecond = double(c.batch) / (r.fastestNs * 1e-9);
  // Over repetitions the best run counts: the machine's other load only
  // ever adds time.
  const auto key = std::make_tuple(c.network, c.fp64, c.relu, c.batch, int(impl));
  auto known = g_results.find(key);
  if (known == g_results.end() ||
      (c.batch == 1 ? r.medianNs < known->second.medianNs : r.fastestNs < known->second.fastestNs)) {
    g_results[key] = r;
  }
  state.counters["median_us"] = r.medianNs / 1e3;
  state.counters["p99.9_us"] = r.p999Ns / 1e3;
  state.counters["fastest_us"] = r.fastestNs / 1e3;
}

void FmaPeakBench(benchmark::State& state, bool fp64) {
  if (!zorva_bench::ProcessorHas(zorva::kMlpCodePathFMA)) {
    state.SkipWithError("processor lacks FMA");
    return;
  }
  constexpr uint64_t kIterations = 100000;
  const Result r = zorva_bench::TimeEachCall(
      state, [&] { benchmark::DoNotOptimize(zorva_bench::RunFmaPeakLoop(fp64, kIterations)); }, 2, 1,
      zorva_bench::CallClock::kThreadCpu);
  if (r.fastestNs <= 0) return;
  const double flops = zorva_bench::FmaPeakFlopsPerIteration(fp64) * kIterations / (r.fastestNs * 1e-9);
  double& peak = g_peakFlops[fp64];
  if (flops > peak) peak = flops;
  state.counters["GFLOPS"] = flops / 1e9;
}

void RegisterPeak(const char* when) {
  for (bool fp64 : {false, true}) {
    benchmark::RegisterBenchmark((std::string("FmaPeak/") + (fp64 ? "fp64/" : "fp32/") + when).c_str(), FmaPeakBench,
                                 fp64)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

void RegisterAll() {
  RegisterPeak("first");
  for (int n = 0; n < 3; ++n) {
    for (bool fp64 : {false, true}) {
      for (bool relu : {false, true}) {
        for (uint32_t batch : {1u, 256u}) {
          for (int impl = 0; impl < kImplCount; ++impl) {
            const Config c{n, fp64, relu, batch};
            const std::string name = std::string("Predict/") + (fp64 ? "fp64/" : "fp32/") + (relu ? "relu/" : "tanh/") +
                                     kNetworks[n].name + "/batch:" + std::to_string(batch) + "/" + kImplNames[impl];
            auto* b = fp64 ? benchmark::RegisterBenchmark(name.c_str(), Run<double>, c, Impl(impl))
                           : benchmark::RegisterBenchmark(name.c_str(), Run<float>, c, Impl(impl));
            b->UseManualTime()->Unit(batch == 1 ? benchmark::kMicrosecond : benchmark::kMillisecond);
          }
        }
      }
    }
  }
  RegisterPeak("last");
}

// The engines beside the Eigen reference: latency in microseconds (median
// and 99.9th percentile) at batch 1, millions of samples per second at
// batch 256, and the fastest path against Eigen (above 1: faster).
void PrintTable() {
  if (g_results.empty()) return;
  std::printf("\n%-24s %-4s %-4s %-5s", "network", "type", "act", "batch");
  for (int impl = 0; impl < kImplCount; ++impl) std::printf(" %15s", kImplNames[impl]);
  std::printf(" %13s %9s\n", "FMA/Eigen", "FMA/peak");
  for (int n = 0; n < 3; ++n) {
    for (bool fp64 : {false, true}) {
      for (bool relu : {false, true}) {
        for (uint32_t batch : {1u, 256u}) {
          auto at = [&](int impl) { return g_results.find(std::make_tuple(n, fp64, relu, batch, impl)); };
          if (at(kEigen) == g_results.end()) continue;
          std::printf("%-24s %-4s %-4s %-5u", kNetworks[n].name, fp64 ? "fp64" : "fp32", relu ? "relu" : "tanh", batch);
          double best = 0;
          for (int impl = 0; impl < kImplCount; ++impl) {
            auto it = at(impl);
            if (it == g_results.end()) {
              std::printf(" %15s", "-");
              continue;
            }
            char cell[32];
            if (batch == 1) {
              std::snprintf(cell, sizeof(cell), "%.2f/%.2f", it->second.medianNs / 1e3, it->second.p999Ns / 1e3);
              if (impl >= kFMA) best = best == 0 ? it->second.medianNs : std::min(best, it->second.medianNs);
            } else {
              std::snprintf(cell, sizeof(cell), "%.3fM/s", it->second.samplesPerSecond / 1e6);
              if (impl >= kFMA) best = std::max(best, it->second.samplesPerSecond);
            }
            std::printf(" %15s", cell);
          }
          const Result& e = at(kEigen)->second;
          const double ratio = best == 0 ? 0 : (batch == 1 ? e.medianNs / best : best / e.samplesPerSecond);
          std::printf(" %12.2fx", ratio);
          auto peak = g_peakFlops.find(fp64);
          if (batch > 1 && peak != g_peakFlops.end() && best > 0) {
            std::printf(" %8.0f%%", 100 * best * FlopsPerSample(kNetworks[n]) / peak->second);
          }
          std::printf("\n");
        }
      }
    }
  }
  std::printf(
      "batch 1: median/99.9th percentile latency per call in microseconds. batch 256: samples per second\n"
      "from the fastest call (CPU time, best repetition). FMA/Eigen: the faster FMA form against Eigen\n"
      "(batch 1: Eigen's median / ours; batch 256: our throughput / Eigen's); above 1 the engine is\n"
      "faster. FMA/peak: the faster FMA form's flops per second (2 per logical multiply-add) over the\n"
      "256-bit FMA peak loop's, same run.\n");
  for (const auto& peak : g_peakFlops) {
    std::printf("%s FMA peak loop (256-bit): %.1f GFLOPS\n", peak.first ? "fp64" : "fp32", peak.second / 1e9);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  return zorva_bench::RunBenchmarksThen(argc, argv, PrintTable);
}
