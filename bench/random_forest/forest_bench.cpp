// forest_bench.cpp - Predict of the random-forest engine beside a plain flat-array tree walker.
//
//   build-<name>/bench/forest_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
//
// Forests of 100 trees of depth 10 over 20 inputs, built from a seeded
// generator in scikit-learn's node order (a node's left child follows it,
// depth first), splitting almost every node down to depth 10 (about 1800
// nodes a tree): a regressor (leaf values summed) and a 5-class classifier
// (leaves vote with weights in [0.5, 1.5)). 4096 different samples are cycled through,
// so no walker can learn the paths (one repeated sample lets the branch
// predictor learn them and flatters every walker).
//   batch 1:   one sample per call of mlMachineLearningModel::Predict (the
//              floating-point guard included, as the host calls it);
//   batch 256: 256 samples per call; items are samples.
// The flat walker (flat_tree_walker.h) walks the same trees from the same
// tables; a setup check compares its answers with the engine's.
// scikit-learn's predict on a forest of the same shape is measured by
// sklearn_forest_bench.py beside this file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flat_tree_walker.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/model/machine_learning_model.h"

namespace {

constexpr uint32_t kTrees = 100;
constexpr uint32_t kDepth = 10;
constexpr uint32_t kInputs = 20;
constexpr uint32_t kClasses = 5;
constexpr uint32_t kSamples = 4096;

// One tree in the engine's tables.
struct Tree {
  std::vector<double> values;
  std::vector<int64_t> variables, left, right;
};

// Depth-first, left child first (scikit-learn's numbering); a node at depth
// d < kDepth splits with probability 0.97.
Tree RandomTree(std::mt19937_64& random, bool classifier) {
  Tree t;
  std::normal_distribution<double> threshold(0.0, 0.6);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto add = [&]() {
    t.values.push_back(0);
    t.variables.push_back(0);
    t.left.push_back(0);
    t.right.push_back(0);
    return static_cast<int64_t>(t.values.size() - 1);
  };
  // Each entry: a node to fill and the parent slot that waits for its id.
  struct Pending {
    uint32_t depth;
    int64_t parent;
    bool right;
  };
  std::vector<Pending> todo = {{0, -1, false}};
  while (!todo.empty()) {
    const Pending p = todo.back();
    todo.pop_back();
    const int64_t id = add();
    if (p.parent >= 0) (p.right ? t.right : t.left)[p.parent] = id;
    if (p.depth < kDepth && (p.depth < 4 || unit(random) < 0.97)) {
      t.variables[id] = static_cast<int64_t>(random() % kInputs);
      t.values[id] = threshold(random);
      todo.push_back({p.depth + 1, id, true});  // popped after the left subtree
      todo.push_back({p.depth + 1, id, false});
    } else if (classifier) {
      t.variables[id] = static_cast<int64_t>(random() % kClasses);
      t.values[id] = 0.5 + unit(random);  // weights that rarely tie
    } else {
      t.values[id] = threshold(random) / kTrees;
    }
  }
  return t;
}

struct Forest {
  bool classifier;
  std::vector<Tree> trees;
  std::unique_ptr<mlMachineLearningModel> model;
  zorva_bench::FlatForest flat;
};

std::unique_ptr<Forest> Build(bool classifier) {
  std::unique_ptr<Forest> f(new Forest);
  f->classifier = classifier;
  std::mt19937_64 random(classifier ? 16 : 61);
  for (uint32_t t = 0; t < kTrees; ++t) f->trees.push_back(RandomTree(random, classifier));

  f->model.reset(new mlMachineLearningModel);
  if (f->model->CreateModel("random_forest") != ZORVA_OK) return nullptr;
  mlParameterTree config("Configuration");
  config.AddParameter(Int64Parameter("inputDimension", kInputs), PARAM_ADD_OVERWRITE);
  config.AddParameter(Int64Parameter("numTrees", kTrees), PARAM_ADD_OVERWRITE);
  config.AddParameter(mlParameter("TreeType", classifier ? "TREE_TYPE_CLASSIFIER" : "TREE_TYPE_REGRESSOR"),
                      PARAM_ADD_OVERWRITE);
  config.AddParameter(Int64Parameter("numClasses", kClasses), PARAM_ADD_OVERWRITE);
  if (f->model->GetConfiguration()->ReadFromParameterTree(config) != ZORVA_OK) return nullptr;
  if (f->model->AddEngine("rf_fp64_engine", nullptr) != ZORVA_OK) return nullptr;

  mlParameterTree tree("Parameters");
  tree.AddParameter(mlParameter("engine", "rf_fp64_engine"), PARAM_ADD_OVERWRITE);
  int64_t leaves = 0;
  for (const Tree& t : f->trees) {
    for (size_t i = 0; i < t.left.size(); ++i) leaves += t.left[i] == 0;
  }
  std::vector<double> weights(leaves * kClasses, 0.2);
  mlParameterTree* cw = tree.AddSubtree("ClassWeights");
  cw->AddParameter(Int64Parameter("LF", leaves), PARAM_ADD_OVERWRITE);
  cw->AddParameter(Int64Parameter("N", static_cast<int64_t>(weights.size())), PARAM_ADD_OVERWRITE);
  cw->AddArrayParameter("Weights", weights.data(), PARAM_TYPE_FP64, weights.size(), PARAM_ADD_OVERWRITE);
  mlParameterTree* values = tree.AddSubtree("SplitValues");
  mlParameterTree* variables = tree.AddSubtree("SplitVars");
  mlParameterTree* children = tree.AddSubtree("ChildNodes");
  for (size_t i = 0; i < f->trees.size(); ++i) {
    const Tree& t = f->trees[i];
    const std::string nd = "ND_" + std::to_string(i), tr = "TR_" + std::to_string(i);
    std::vector<int64_t> ids = t.left;
    ids.insert(ids.end(), t.right.begin(), t.right.end());
    for (mlParameterTree* s : {values, variables, children}) {
      s->AddParameter(Int64Parameter(nd.c_str(), static_cast<int64_t>(t.values.size())), PARAM_ADD_OVERWRITE);
    }
    values->AddArrayParameter(tr.c_str(), t.values.data(), PARAM_TYPE_FP64, t.values.size(), PARAM_ADD_OVERWRITE);
    variables->AddArrayParameter(tr.c_str(), t.variables.data(), PARAM_TYPE_INT64, t.variables.size(),
                                 PARAM_ADD_OVERWRITE);
    children->AddArrayParameter(tr.c_str(), ids.data(), PARAM_TYPE_INT64, ids.size(), PARAM_ADD_OVERWRITE);
  }
  if (f->model->GetActiveEngine()->ReadFromParameterTree(tree) != ZORVA_OK) return nullptr;

  zorva_bench::FlatForest& flat = f->flat;
  flat.classes = classifier ? kClasses : 0;
  for (const Tree& t : f->trees) {
    const int32_t base = static_cast<int32_t>(flat.left.size());
    flat.roots.push_back(base);
    for (size_t i = 0; i < t.left.size(); ++i) {
      const bool leaf = t.left[i] == 0;
      flat.feature.push_back(static_cast<int32_t>(t.variables[i]));
      flat.threshold.push_back(t.values[i]);
      flat.left.push_back(leaf ? -1 : base + static_cast<int32_t>(t.left[i]));
      flat.right.push_back(leaf ? -1 : base + static_cast<int32_t>(t.right[i]));
    }
  }
  return f;
}

const std::vector<double>& Samples() {
  static const std::vector<double> samples = [] {
    std::mt19937_64 random(256);
    std::normal_distribution<double> normal;
    std::vector<double> x(kSamples * kInputs);
    for (double& v : x) v = normal(random);
    return x;
  }();
  return samples;
}

Forest* Get(bool classifier) {
  static std::unique_ptr<Forest> forests[2];
  std::unique_ptr<Forest>& f = forests[classifier ? 1 : 0];
  if (!f) {
    f = Build(classifier);
    if (!f) {
      std::fprintf(stderr, "forest_bench: the engine refused the forest\n");
      std::exit(1);
    }
    // The flat walker must compute what the engine computes (classes may
    // differ only where votes tie: the engine draws, the walker takes the
    // first).
    const std::vector<double>& x = Samples();
    uint32_t differ = 0;
    for (uint32_t s = 0; s < kSamples; ++s) {
      double y = 0;
      IODataBuffers b;
      b.input = &x[s * kInputs];
      b.inputCount = kInputs;
      b.inputType = IO_TYPE_FP64;
      b.output = &y;
      b.outputCount = 1;
      b.outputType = IO_TYPE_FP64;
      if (f->model->Predict(b, 0u, 0u) != ZORVA_OK) std::exit(1);
      differ += y != f->flat.Predict(&x[s * kInputs]);
    }
    if (!classifier ? differ != 0 : differ > kSamples / 100) {
      std::fprintf(stderr, "forest_bench: %u of %u samples differ from the flat walker\n", differ, kSamples);
      std::exit(1);
    }
  }
  return f.get();
}

void Engine(benchmark::State& state, bool classifier, uint32_t batch) {
  Forest* f = Get(classifier);
  const std::vector<double>& x = Samples();
  std::vector<double> y(batch);
  IODataBuffers b;
  b.inputCount = batch * kInputs;
  b.inputType = IO_TYPE_FP64;
  b.output = y.data();
  b.outputCount = batch;
  b.outputType = IO_TYPE_FP64;
  uint32_t next = 0;
  for (auto _ : state) {
    b.input = &x[uint64_t(next) * kInputs];
    if (f->model->Predict(b, 0u, 0u) != ZORVA_OK) state.SkipWithError("Predict failed");
    benchmark::DoNotOptimize(y.data());
    next = (next + batch) % kSamples;
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

void Flat(benchmark::State& state, bool classifier, uint32_t batch) {
  Forest* f = Get(classifier);
  const std::vector<double>& x = Samples();
  std::vector<double> y(batch);
  uint32_t next = 0;
  for (auto _ : state) {
    for (uint32_t s = 0; s < batch; ++s) y[s] = f->flat.Predict(&x[uint64_t(next + s) * kInputs]);
    benchmark::DoNotOptimize(y.data());
    next = (next + batch) % kSamples;
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

void Register() {
  for (bool classifier : {false, true}) {
    for (uint32_t batch : {1u, 256u}) {
      const std::string shape =
          std::string(classifier ? "classifier5" : "regressor") + "/batch" + std::to_string(batch);
      benchmark::RegisterBenchmark(("Engine/" + shape).c_str(), Engine, classifier, batch);
      benchmark::RegisterBenchmark(("FlatWalker/" + shape).c_str(), Flat, classifier, batch);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
