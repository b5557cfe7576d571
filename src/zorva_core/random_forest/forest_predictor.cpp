// forest_predictor.cpp - walking the packed trees in lock step and combining their leaves.
#include "zorva_core/random_forest/forest_predictor.h"

#include <limits>

namespace RandomForest {

namespace {

// Walks in flight per sample: enough independent reads to hide a miss
// while the lane state stays in registers.
constexpr uint32_t kLanes = 8;

}  // namespace

ForestPredictor::ForestPredictor() : inputCount_(0) {}

ForestPredictor::~ForestPredictor() {}

bool ForestPredictor::_LoadTrees(const ForestTreeTables* trees, uint32_t numTrees, uint32_t inputCount, bool withKeys,
                                 ForestLoadFault& fault) {
  nodes_.Clear();
  roots_.Clear();
  leafValues_.Clear();
  leafKeys_.Clear();
  inputCount_ = inputCount;
  // Index 0: a leaf that pads the last lanes of a short group.
  nodes_.PushBack(ForestNode{std::numeric_limits<double>::quiet_NaN(), 0, std::numeric_limits<uint32_t>::max()});
  leafValues_.PushBack(0.0);
  leafKeys_.PushBack(0);
  mlVector<uint64_t> order;
  mlVector<uint8_t> reached;
  ForestTreeSink sink{&nodes_, &leafValues_, withKeys ? &leafKeys_ : nullptr, &order, &reached};
  roots_.Reserve(numTrees);
  for (uint32_t t = 0; t < numTrees; ++t) {
    roots_.PushBack(static_cast<uint32_t>(nodes_.Count()));
    if (!PackForestTree(trees[t], t, inputCount, sink, fault)) {
      roots_.Clear();
      return false;
    }
  }
  return true;
}

template <typename T, typename LeafFunction>
void ForestPredictor::_WalkTrees(const T* row, LeafFunction&& leaf) const {
  const ForestNode* nodes = nodes_.Data();
  const uint32_t* roots = roots_.Data();
  const uint32_t numTrees = static_cast<uint32_t>(roots_.Count());
  for (uint32_t first = 0; first < numTrees; first += kLanes) {
    const uint32_t lanes = numTrees - first < kLanes ? numTrees - first : kLanes;
    uint32_t at[kLanes];
    for (uint32_t k = 0; k < kLanes; ++k) at[k] = k < lanes ? roots[first + k] : 0;
    // A step from a leaf stays on it, so the group is done when no walk
    // moved: as many steps as its deepest path this sample, plus one.
    for (;;) {
      uint32_t moved = 0;
      for (uint32_t k = 0; k < kLanes; ++k) {
        const ForestNode& node = nodes[at[k]];
        const double x = static_cast<double>(row[node.splitVariable]);
        const uint32_t next = node.leftChild + static_cast<uint32_t>(!(x <= node.splitValue));
        moved |= next ^ at[k];
        at[k] = next;
      }
      if (moved == 0) break;
    }
    for (uint32_t k = 0; k < lanes; ++k) leaf(at[k]);
  }
}

// ---- Classification ----------------------------------------------------------------

ClassificationForestPredictor::ClassificationForestPredictor() : binaryMode_(false), positiveWeights_(true) {}

ClassificationForestPredictor::~ClassificationForestPredictor() {}

bool ClassificationForestPredictor::LoadForest(const ForestTreeTables* trees, uint32_t numTrees, uint32_t inputCount,
                                               bool binaryMode, bool positiveWeights, ForestLoadFault& fault) {
  binaryMode_ = binaryMode;
  positiveWeights_ = positiveWeights;
  if (!_LoadTrees(trees, numTrees, inputCount, true, fault)) return false;
  HashMap<uint64_t, uint32_t> slots;
  leafSlots_.Clear();
  leafSlots_.Resize(nodes_.Count());
  slotKeys_.Clear();
  for (uint64_t i = 0; i < nodes_.Count(); ++i) {
    // Inner nodes get key 0's slot too; no walk ends on one.
    auto found = slots.Insert(leafKeys_[i], static_cast<uint32_t>(slotKeys_.Count()));
    if (found.inserted) slotKeys_.PushBack(leafKeys_[i]);
    leafSlots_[i] = found.position.GetValue();
  }
  slotSums_.Clear();
  slotSums_.Resize(slotKeys_.Count());
  slotVoted_.Clear();
  slotVoted_.Resize(slotKeys_.Count());
  // A sample votes at most one key per tree: one fill with that many keys
  // gives the map (and its spare bucket array) and the lists all the room
  // any later sample needs.
  const uint64_t most = numTrees < slotKeys_.Count() ? numTrees : slotKeys_.Count();
  votedSlots_.Clear();
  votedSlots_.Reserve(most);
  votes_.Clear();
  for (uint64_t key = 0; key < most; ++key) votes_.Insert(key, 0.0);
  votes_.Reset();
  candidates_.Clear();
  candidates_.Reserve(most);
  return true;
}

template <typename T>
double ClassificationForestPredictor::_Predict(const T* row) {
  const double* values = leafValues_.Data();
  const uint32_t* slots = leafSlots_.Data();
  double* sums = slotSums_.Data();
  uint8_t* voted = slotVoted_.Data();
  votedSlots_.Clear();
  _WalkTrees(row, [&](uint32_t leaf) {
    const uint32_t slot = slots[leaf];
    if (voted[slot] == 0) {
      voted[slot] = 1;
      sums[slot] = 0.0;
      votedSlots_.PushBack(slot);
    }
    sums[slot] += values[leaf];
  });
  votes_.Reset();
  for (uint32_t slot : votedSlots_) {
    votes_.Insert(slotKeys_[slot], sums[slot]);
    voted[slot] = 0;
  }
  if (!binaryMode_) return ChooseWinningClass(votes_, candidates_);
  const uint64_t key = votes_.Count() == 2 ? 1 : 0;
  const VoteMap::Iterator it = votes_.Find(key);
  const double sum = it != votes_.end() ? it.GetValue() : 0.0;
  const double threshold = positiveWeights_ ? 0.5 : 0.0;
  return sum > threshold ? 1.0 : 0.0;
}

double ClassificationForestPredictor::PredictSample(const double* row) { return _Predict(row); }
double ClassificationForestPredictor::PredictSample(const float* row) { return _Predict(row); }

// ---- Regression ----------------------------------------------------------------------

RegressionForestPredictor::RegressionForestPredictor() {}

RegressionForestPredictor::~RegressionForestPredictor() {}

bool RegressionForestPredictor::LoadForest(const ForestTreeTables* trees, uint32_t numTrees, uint32_t inputCount,
                                           ForestLoadFault& fault) {
  return _LoadTrees(trees, numTrees, inputCount, false, fault);
}

template <typename T>
double RegressionForestPredictor::_Predict(const T* row) const {
  const double* values = leafValues_.Data();
  double sum = 0.0;
  _WalkTrees(row, [&](uint32_t leaf) { sum += values[leaf]; });
  return sum;
}

double RegressionForestPredictor::PredictSample(const double* row) { return _Predict(row); }
double RegressionForestPredictor::PredictSample(const float* row) { return _Predict(row); }

}  // namespace RandomForest
