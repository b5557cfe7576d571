// svm_predict_bench.cpp - Predict of the SVM engine beside a bare svm_predict loop on the same nodes, with a summary table.
//
//   build/bench/svm_predict_bench [--models DIR] [--benchmark_filter=...]
//
// Every <name>.xml with its <name>.cases.txt in DIR (the models and samples
// bench/svm/svm_sklearn_bench.py writes, the same ones it times
// scikit-learn's predict on; by default build/bench/svm_bench_models) is
// loaded through mlHL_Prediction and predicts its samples:
//   Engine: the engine's Predict, fp64 in and out;
//   Model:  the same through mlMachineLearningModel::Predict, the
//           floating-point guard included, as the host's calls go;
//   Bare:   svm_predict on node lists built beforehand from the same
//           samples: libsvm's own cost, the floor the engine adds to.
// batch 1 times one sample per call (each call on its own: the median);
// batch 256 one call for all samples. A setup check makes the three give
// the same bits. After the benchmarks a table gives nanoseconds per sample
// and the engine's overhead over the bare loop.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <libsvm/svm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/svm/svm_fp64_engine.h"
#include "zorva_core/svm/svm_node_conversion.h"

namespace {

enum Impl { kBare = 0, kEngine, kModel, kImplCount };
const char* const kImplNames[kImplCount] = {"Bare", "Engine", "Model"};

std::string g_modelsDir = ZORVA_SVM_BENCH_MODELS_DIR;

struct BenchModel {
  std::string name;
  mlSharedPtr<mlHL_Prediction> handle;
  SupportVectorMachine::FP64Engine* engine = nullptr;
  uint32_t inputs = 0;
  std::vector<double> x;
  mlVector<mlVector<svm_node>> nodes;
  uint32_t Samples() const { return inputs == 0 ? 0 : static_cast<uint32_t>(x.size() / inputs); }
};

std::vector<std::unique_ptr<BenchModel>> g_models;
// (model, batch, impl) -> median nanoseconds per sample.
std::map<std::tuple<size_t, uint32_t, int>, double> g_results;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool LoadModel(const std::string& name, BenchModel& m) {
  std::ifstream cases(g_modelsDir + "/" + name + ".cases.txt");
  std::string line, word;
  uint32_t outputs = 0, samples = 0;
  if (!std::getline(cases, line)) return false;
  cases >> word >> m.inputs >> word >> outputs >> word >> samples;
  for (uint32_t s = 0; s < samples; ++s) {
    double v = 0;
    for (uint32_t i = 0; i < m.inputs; ++i) {
      cases >> v;
      m.x.push_back(v);
    }
    cases >> v;
  }
  if (!cases || outputs != 1 || samples == 0) return false;
  const std::string document = ReadFile(g_modelsDir + "/" + name + ".xml");
  int32_t error = -1;
  m.handle = mlHL_Prediction::LoadModelFromString(mlString(document.data(), document.size()), "xml", "", -1, -1, "", 1,
                                                  1, &error);
  if (error != ZORVA_OK) return false;
  m.engine = dynamic_cast<SupportVectorMachine::FP64Engine*>(m.handle.Get()->GetModel()->GetActiveEngine());
  m.name = name;
  // The bare loop sees the samples as they are: no transformation either side.
  return m.engine != nullptr && m.engine->SetIOTransformation(mlIOTransformation()) == ZORVA_OK &&
         SupportVectorMachine::DenseToSparseNodes(m.x.data(), samples, m.inputs, m.nodes);
}

void FindModels() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(g_modelsDir.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string file = e->d_name;
      if (file.size() > 4 && file.compare(file.size() - 4, 4, ".xml") == 0) names.push_back(file.substr(0, file.size() - 4));
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    auto m = std::make_unique<BenchModel>();
    if (LoadModel(name, *m)) {
      g_models.push_back(std::move(m));
    } else {
      std::fprintf(stderr, "skipping %s: not a model with its cases\n", name.c_str());
    }
  }
}

mlReturnCode EnginePredict(BenchModel& m, Impl impl, uint32_t first, uint32_t count, double* out) {
  IODataBuffers b;
  b.input = m.x.data() + uint64_t(first) * m.inputs;
  b.inputCount = count * m.inputs;
  b.inputType = IO_TYPE_FP64;
  b.output = out;
  b.outputCount = count;
  b.outputType = IO_TYPE_FP64;
  return impl == kModel ? m.handle.Get()->GetModel()->Predict(b, 0u, 0u) : m.engine->Predict(b, 0u, 0u);
}

void Call(BenchModel& m, Impl impl, uint32_t first, uint32_t count, double* out) {
  if (impl == kBare) {
    const svm_model* model = m.engine->GetSvmModel();
    for (uint32_t s = 0; s < count; ++s) out[s] = svm_predict(model, m.nodes[first + s].Data());
  } else {
    EnginePredict(m, impl, first, count, out);
  }
}

void Run(benchmark::State& state, size_t model, uint32_t batch, Impl impl) {
  BenchModel& m = *g_models[model];
  const uint32_t samples = m.Samples();
  if (batch > samples) {
    state.SkipWithError("fewer samples than the batch");
    return;
  }
  // All three give the same bits.
  std::vector<double> reference(samples), out(samples);
  Call(m, kBare, 0, samples, reference.data());
  for (int i = kEngine; i < kImplCount; ++i) {
    std::fill(out.begin(), out.end(), -1.0);
    if (EnginePredict(m, Impl(i), 0, samples, out.data()) != ZORVA_OK ||
        std::memcmp(out.data(), reference.data(), sizeof(double) * samples) != 0) {
      state.SkipWithError("engine and bare loop disagree");
      return;
    }
  }
  uint32_t next = 0;
  for (int i = 0; i < 50; ++i) Call(m, impl, 0, batch, out.data());
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    const uint32_t first = batch == 1 ? next : 0;
    next = next + 1 == samples ? 0 : next + 1;
    const auto t0 = std::chrono::steady_clock::now();
    Call(m, impl, first, batch, out.data());
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    ns.push_back(seconds * 1e9);
  }
  std::sort(ns.begin(), ns.end());
  const double perSample = ns[ns.size() / 2] / batch;
  g_results[std::make_tuple(model, batch, int(impl))] = perSample;
  state.SetItemsProcessed(int64_t(state.iterations()) * batch);
  state.counters["ns_per_sample"] = perSample;
}

void RegisterAll() {
  for (size_t i = 0; i < g_models.size(); ++i) {
    for (uint32_t batch : {1u, 256u}) {
      for (int impl = 0; impl < kImplCount; ++impl) {
        const std::string name =
            "Predict/" + g_models[i]->name + "/batch:" + std::to_string(batch) + "/" + kImplNames[impl];
        benchmark::RegisterBenchmark(name.c_str(), Run, i, batch, Impl(impl))
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

void PrintTable() {
  if (g_results.empty()) return;
  std::printf("\n%-28s %5s %5s %12s %12s %12s %10s\n", "model", "SVs", "batch", "bare ns/s", "engine ns/s",
              "model ns/s", "overhead");
  for (size_t i = 0; i < g_models.size(); ++i) {
    for (uint32_t batch : {1u, 256u}) {
      auto at = [&](int impl) {
        auto it = g_results.find(std::make_tuple(i, batch, impl));
        return it == g_results.end() ? 0.0 : it->second;
      };
      if (at(kBare) == 0 || at(kEngine) == 0) continue;
      std::printf("%-28s %5u %5u %12.1f %12.1f %12.1f %9.1f%%\n", g_models[i]->name.c_str(),
                  g_models[i]->engine->GetNumSupportVectors(), batch, at(kBare), at(kEngine), at(kModel),
                  100.0 * (at(kEngine) / at(kBare) - 1.0));
    }
  }
  std::printf("ns/s: median nanoseconds per sample (batch 1: per call; batch 256: per call / 256).\n"
              "overhead: the engine's Predict over the bare svm_predict loop on the same nodes.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--models") == 0 && i + 1 < argc) {
      g_modelsDir = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  FindModels();
  if (g_models.empty()) {
    std::fprintf(stderr, "no models in %s: run bench/svm/svm_sklearn_bench.py first\n", g_modelsDir.c_str());
    return 1;
  }
  RegisterAll();
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
