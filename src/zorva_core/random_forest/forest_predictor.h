// forest_predictor.h - the forest prediction core: every tree walked for a sample, votes or values combined.
//
// A ForestPredictor holds a forest of decision trees in the packed layout
// of forest_tree.h. The engine builds one from its tables on every
// successful read (LoadForest checks and packs every tree; it is the only
// operation that allocates) and then asks it for one sample at a time.
//
// Per sample every tree is walked from its root to a leaf, eight trees in
// lock step so their memory reads overlap; the work is linear in the
// trees' depth and allocates nothing. The leaves are then taken in tree
// order:
// - ClassificationForestPredictor: each leaf adds its weight (split value)
//   to its class key (split variable) in the vote map (vote_map.h). Binary
//   mode off: the winning class of ChooseWinningClass. Binary mode on: the
//   sum s of key 1 when two keys voted, else of key 0 (a key that did not
//   vote sums 0.0); 1.0 when s > 0.5 (positive weights) or s > 0.0
//   (signed weights), else 0.0 (a NaN sum gives 0.0).
// - RegressionForestPredictor: the sum of the leaves' values, from 0.0 in
//   tree order (not divided by the number of trees).
// Ties draw from the library's shared generator exactly as a new vote map
// per sample would order them.
//
// Inputs are the caller's row of the forest's input count values, fp64 or
// fp32 (taken exactly as doubles). Threads: one sample at a time; the vote
// map is the forest's own.
#ifndef ZORVA_CORE_RANDOM_FOREST_FOREST_PREDICTOR_H
#define ZORVA_CORE_RANDOM_FOREST_FOREST_PREDICTOR_H

#include <cstdint>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/random_forest/forest_tree.h"
#include "zorva_core/random_forest/vote_map.h"

namespace RandomForest {

class ForestPredictor : public mlHostAllocated {
 public:
  virtual ~ForestPredictor();
  ForestPredictor(const ForestPredictor&) = delete;
  ForestPredictor& operator=(const ForestPredictor&) = delete;

  // The prediction for one sample of GetInputCount() values.
  virtual double PredictSample(const double* row) = 0;
  virtual double PredictSample(const float* row) = 0;

  uint32_t GetNumTrees() const { return static_cast<uint32_t>(roots_.Count()); }
  uint32_t GetInputCount() const { return inputCount_; }
  // Packed nodes of every tree (the shared leaf at index 0 included).
  uint64_t GetPackedNodeCount() const { return nodes_.Count(); }

 protected:
  ForestPredictor();
  // Checks and packs every tree for inputs of `inputCount` values; false
  // with `fault` filled at the first refused tree (the forest then holds
  // no usable trees).
  bool _LoadTrees(const ForestTreeTables* trees, uint32_t numTrees, uint32_t inputCount, bool withKeys,
                  ForestLoadFault& fault);
  // Calls leaf(index of the leaf reached) for every tree in order.
  template <typename T, typename LeafFunction>
  void _WalkTrees(const T* row, LeafFunction&& leaf) const;

  mlVector<ForestNode> nodes_;
  mlVector<uint32_t> roots_;
  // Indexed like nodes_; meaningful at leaves only.
  mlVector<double> leafValues_;
  mlVector<uint64_t> leafKeys_;
  uint32_t inputCount_;
};

class ClassificationForestPredictor final : public ForestPredictor {
 public:
  ClassificationForestPredictor();
  ~ClassificationForestPredictor() override;

  // See ForestPredictor::_LoadTrees; also gives the class keys their slots
  // and sizes the vote map for the largest vote, so no prediction ever
  // allocates.
  bool LoadForest(const ForestTreeTables* trees, uint32_t numTrees, uint32_t inputCount, bool binaryMode,
                  bool positiveWeights, ForestLoadFault& fault);

  double PredictSample(const double* row) override;
  double PredictSample(const float* row) override;

 private:
  template <typename T>
  double _Predict(const T* row);

  // Each distinct class key of the leaves has a slot: a sample sums its
  // leaves' weights per slot in tree order, then fills the vote map once
  // per key voted, in the order the keys were first voted. The map then
  // holds exactly what one insertion per leaf would have made of it (same
  // sums, same bucket and chain order), for a handful of insertions.
  mlVector<uint32_t> leafSlots_;  // indexed like nodes_
  mlVector<uint64_t> slotKeys_;
  mlVector<double> slotSums_;
  mlVector<uint8_t> slotVoted_;
  mlVector<uint32_t> votedSlots_;  // first-vote order
  VoteMap votes_;
  mlVector<uint64_t> candidates_;
  bool binaryMode_;
  bool positiveWeights_;
};

class RegressionForestPredictor final : public ForestPredictor {
 public:
  RegressionForestPredictor();
  ~RegressionForestPredictor() override;

  bool LoadForest(const ForestTreeTables* trees, uint32_t numTrees, uint32_t inputCount, ForestLoadFault& fault);

  double PredictSample(const double* row) override;
  double PredictSample(const float* row) override;

 private:
  template <typename T>
  double _Predict(const T* row) const;
};

}  // namespace RandomForest

#endif  // ZORVA_CORE_RANDOM_FOREST_FOREST_PREDICTOR_H
