// vote_map.h - the class votes of one sample and the choice of the winning class.
//
// VoteMap is the library's hash map from a leaf's class key (8 bytes,
// hashed over its bytes in memory order) to the summed weight of the
// leaves that voted it. Its iteration order (buckets in index order, each
// chain from its head, as a new map filled in the sample's tree order
// would have them) is the candidate order of a tie, and so decides which
// class a tie's random draw picks: the forest refills one map per sample
// after HashMap::Reset, which keeps that order and allocates nothing.
#ifndef ZORVA_CORE_RANDOM_FOREST_VOTE_MAP_H
#define ZORVA_CORE_RANDOM_FOREST_VOTE_MAP_H

#include <cstdint>

#include "zorva_core/core/hash_map.h"
#include "zorva_core/core/ml_vector.h"

namespace RandomForest {

typedef HashMap<uint64_t, double> VoteMap;

// Sums within this distance of the best so far tie with it.
constexpr double kVoteTieTolerance = 1e-5;

// The winning class key, as a double. In iteration order, starting from a
// best sum of 0.0: a sum above the best becomes the best and the only
// candidate; a sum within the tolerance of the best joins the candidates.
// Several candidates: the one at RandomUInt(0, count - 1) of the library's
// shared generator. No candidate (every sum below -1e-5, or NaN): the key
// of the greatest sum, the first met among equals, without a draw; an
// empty map gives 0.0. `candidates` is the caller's scratch: with a
// capacity of at least the map's count it is never grown.
double ChooseWinningClass(const VoteMap& votes, mlVector<uint64_t>& candidates);

}  // namespace RandomForest

#endif  // ZORVA_CORE_RANDOM_FOREST_VOTE_MAP_H
