// flat_tree_walker.h - the plain tree walker a user would write, the benchmark's reference for the forest core.
//
// Every tree's nodes in four flat arrays (feature, threshold, left and right
// child, -1 for a leaf's children) and one walk per tree after the other,
// branching on each comparison: what a straightforward implementation of a
// forest over sklearn-like tables does.
#ifndef BENCH_RANDOM_FOREST_FLAT_TREE_WALKER_H
#define BENCH_RANDOM_FOREST_FLAT_TREE_WALKER_H

#include <cstdint>
#include <vector>

namespace zorva_bench {

struct FlatForest {
  std::vector<int32_t> feature;      // leaf: class key
  std::vector<double> threshold;     // leaf: value
  std::vector<int32_t> left, right;  // absolute node indices, -1 at a leaf
  std::vector<int32_t> roots;
  uint32_t classes = 0;  // 0: a regressor

  int32_t Walk(int32_t node, const double* x) const {
    while (left[node] >= 0) node = x[feature[node]] <= threshold[node] ? left[node] : right[node];
    return node;
  }

  // A regressor's sum of leaf values, a classifier's class with the most
  // votes (the first of equals).
  double Predict(const double* x) const {
    if (classes == 0) {
      double sum = 0;
      for (int32_t root : roots) sum += threshold[Walk(root, x)];
      return sum;
    }
    double votes[64] = {0};
    for (int32_t root : roots) {
      const int32_t leaf = Walk(root, x);
      votes[feature[leaf]] += threshold[leaf];
    }
    uint32_t best = 0;
    for (uint32_t c = 1; c < classes; ++c) {
      if (votes[c] > votes[best]) best = c;
    }
    return best;
  }
};

}  // namespace zorva_bench

#endif  // BENCH_RANDOM_FOREST_FLAT_TREE_WALKER_H
