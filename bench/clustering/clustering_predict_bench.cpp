// clustering_predict_bench.cpp - k-means Predict beside a naive nearest-centre loop, and DenStream time per sample
// against the number of potential micro-clusters.
//
//   build/bench/clustering_predict_bench [--benchmark_filter=KMeans/...]
//
// k-means: 8 and 64 centres of 16 dimensions, batches of 1 and 256 samples
// per call. "Engine" goes through mlMachineLearningModel::Predict, the
// floating-point guard included, as the host's calls do; "Naive" is the
// loop a user would write (one centre at a time, squared distances, the
// first smallest kept) over the same centres and samples. A setup check
// compares their answers. (scikit-learn's KMeans.predict on the same shapes:
// bench/clustering/kmeans_sklearn_predict.py.)
//
// DenStream: a stream holding N potential micro-clusters on a grid (farther
// apart than the DBSCAN radius, so neighbourhoods stay small) takes samples
// that each fall into one of them; the time per sample covers the nearest
// search, the neighbour update, the fading of every micro-cluster and the
// DBSCAN run, and should grow linearly with N.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "zorva_core/clustering/clustering_fp64_engine.h"
#include "zorva_core/clustering/clustering_identifier.h"
#include "zorva_core/clustering/den_stream.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/model/machine_learning_model.h"

namespace {

constexpr uint32_t kDim = 16;

void AddInt64(mlParameterTree& tree, const char* key, int64_t value) {
  mlParameter p(key);
  p.SetValue_int64(value);
  tree.AddParameter(p, PARAM_ADD_OVERWRITE);
}

// A k-means model with k random centres of kDim values.
struct KMeansModel {
  explicit KMeansModel(uint32_t k) : model(new mlMachineLearningModel) {
    std::mt19937_64 rng(k);
    std::normal_distribution<double> n(0.0, 3.0);
    centres.resize(size_t(k) * kDim);
    for (double& v : centres) v = n(rng);
    mlParameterTree config("Configuration");
    config.AddParameter(mlParameter("clusteringAlg", "CLUST_TYPE_K_MEANS"), PARAM_ADD_OVERWRITE);
    AddInt64(config, "numClusters", k);
    AddInt64(config, "inputDimension", kDim);
    mlParameterTree engine("Parameters");
    engine.AddParameter(mlParameter("engine", ClusteringUnsupervised::kEngineTypeName), PARAM_ADD_OVERWRITE);
    mlParameterTree* sub = engine.AddSubtree("ClusterCenters");
    std::vector<int64_t> counts(k, 1);
    sub->AddArrayParameter("PointCount", counts.data(), PARAM_TYPE_INT64, k, PARAM_ADD_OVERWRITE);
    for (uint32_t i = 0; i < k; ++i) {
      char key[16];
      std::snprintf(key, sizeof(key), "CC%u", i);
      sub->AddArrayParameter(key, &centres[size_t(i) * kDim], PARAM_TYPE_FP64, kDim, PARAM_ADD_OVERWRITE);
    }
    if (model->CreateModel(ClusteringUnsupervised::kFamilyName) != ZORVA_OK ||
        model->GetConfiguration()->ReadFromParameterTree(config) != ZORVA_OK ||
        model->AddEngine(ClusteringUnsupervised::kEngineTypeName, nullptr) != ZORVA_OK ||
        model->GetActiveEngine()->ReadFromParameterTree(engine) != ZORVA_OK) {
      std::fprintf(stderr, "cannot build the k-means model\n");
      std::abort();
    }
  }
  std::unique_ptr<mlMachineLearningModel> model;
  std::vector<double> centres;
};

std::vector<double> Samples(uint32_t n) {
  std::mt19937_64 rng(99);
  std::normal_distribution<double> d(0.0, 4.0);
  std::vector<double> x(size_t(n) * kDim);
  for (double& v : x) v = d(rng);
  return x;
}

// The loop a user would write for a model loaded at run time: the shape is
// known only then, as it is to the engine (so the compiler cannot unroll for
// this benchmark's dimension).
__attribute__((noinline)) void NaiveNearest(const double* x, uint32_t samples, const double* centres, uint32_t k,
                                            uint32_t dim, int32_t* out) {
  for (uint32_t s = 0; s < samples; ++s) {
    const double* xs = x + size_t(s) * dim;
    double best = INFINITY;
    int32_t index = -1;
    for (uint32_t i = 0; i < k; ++i) {
      const double* c = centres + size_t(i) * dim;
      double d = 0.0;
      for (uint32_t j = 0; j < dim; ++j) d += (xs[j] - c[j]) * (xs[j] - c[j]);
      if (d < best) {
        best = d;
        index = int32_t(i);
      }
    }
    out[s] = index;
  }
}

// Pool of distinct inputs, so that a batch-1 benchmark does not keep one
// sample in registers.
constexpr uint32_t kPool = 4096;

void KMeansEngine(benchmark::State& state) {
  const uint32_t k = uint32_t(state.range(0));
  const uint32_t batch = uint32_t(state.range(1));
  KMeansModel m(k);
  const std::vector<double> x = Samples(kPool);
  std::vector<int32_t> out(batch), naive(kPool), engine(kPool);
  // The engine and the naive loop agree on every sample of the pool.
  NaiveNearest(x.data(), kPool, m.centres.data(), k, kDim, naive.data());
  IODataBuffers all{x.data(), kPool * kDim, IO_TYPE_FP64, engine.data(), kPool, IO_TYPE_INT32};
  if (m.model->Predict(all, 0u, 0u) != ZORVA_OK || naive != engine) {
    state.SkipWithError("engine and naive loop disagree");
    return;
  }
  uint32_t at = 0;
  for (auto _ : state) {
    IODataBuffers b{x.data() + size_t(at) * kDim, batch * kDim, IO_TYPE_FP64, out.data(), batch, IO_TYPE_INT32};
    benchmark::DoNotOptimize(m.model->Predict(b, 0u, 0u));
    benchmark::ClobberMemory();
    at = (at + batch) % kPool;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * batch);
}

void KMeansNaive(benchmark::State& state) {
  const uint32_t k = uint32_t(state.range(0));
  const uint32_t batch = uint32_t(state.range(1));
  KMeansModel m(k);
  const std::vector<double> x = Samples(kPool);
  std::vector<int32_t> out(batch);
  // The dimension as the engine sees it: a value read at run time.
  volatile uint32_t loaded = kDim;
  const uint32_t dim = loaded;
  uint32_t at = 0;
  for (auto _ : state) {
    NaiveNearest(x.data() + size_t(at) * kDim, batch, m.centres.data(), k, dim, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    at = (at + batch) % kPool;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * batch);
}

BENCHMARK(KMeansEngine)->ArgNames({"centres", "batch"})->ArgsProduct({{8, 64}, {1, 256}});
BENCHMARK(KMeansNaive)->ArgNames({"centres", "batch"})->ArgsProduct({{8, 64}, {1, 256}});

// ---- DenStream -----------------------------------------------------------------

constexpr uint32_t kStreamDim = 4;
constexpr double kSpacing = 2.0;  // grid spacing: above epsilon (0.75) and 2 x maxEps

void DenStreamPerSample(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  ClusteringUnsupervised::FP64Engine::DenStream stream;
  if (stream.Configure(0.5, 1e-6, 2.0, 0.75, 2.0, kStreamDim, n + 16, n + 16) != ZORVA_OK) {
    state.SkipWithError("configure");
    return;
  }
  // n grid points, each given three samples: one potential micro-cluster
  // of weight 3 each, every one its own cluster.
  std::vector<double> grid(size_t(n) * kStreamDim);
  const uint32_t side = uint32_t(std::ceil(std::sqrt(double(n))));
  for (uint32_t i = 0; i < n; ++i) {
    grid[size_t(i) * kStreamDim] = kSpacing * double(i % side);
    grid[size_t(i) * kStreamDim + 1] = kSpacing * double(i / side);
  }
  uint64_t t = 0;
  int32_t label;
  uint32_t clusters, potential, outliers;
  for (int round = 0; round < 3; ++round) {
    for (uint32_t i = 0; i < n; ++i) {
      const double* x = &grid[size_t(i) * kStreamDim];
      t += 1000000;
      stream.Call(x, x + kStreamDim, t, &label, &clusters, &potential, &outliers);
    }
  }
  if (stream.GetPotentialCount() != n || stream.GetClusterCount() != n) {
    state.SkipWithError("the grid did not become n potential micro-clusters");
    return;
  }
  // Samples drawn beforehand, each near a random grid point.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> jitter(-0.05, 0.05);
  std::vector<double> pool(size_t(kPool) * kStreamDim);
  for (uint32_t s = 0; s < kPool; ++s) {
    const uint32_t i = uint32_t(rng() % n);
    for (uint32_t j = 0; j < kStreamDim; ++j) {
      pool[size_t(s) * kStreamDim + j] = grid[size_t(i) * kStreamDim + j] + jitter(rng);
    }
  }
  uint32_t at = 0;
  for (auto _ : state) {
    const double* x = &pool[size_t(at) * kStreamDim];
    at = (at + 1) % kPool;
    t += 1000000;
    benchmark::DoNotOptimize(stream.Call(x, x + kStreamDim, t, &label, &clusters, &potential, &outliers));
  }
  if (stream.GetPotentialCount() != n) state.SkipWithError("micro-clusters were lost");
  state.counters["ns_per_mc"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(DenStreamPerSample)->ArgName("potential")->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
