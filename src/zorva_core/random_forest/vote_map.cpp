// vote_map.cpp - the winning class of a vote, ties drawn from the shared generator.
#include "zorva_core/random_forest/vote_map.h"

#include <cmath>

#include "zorva_core/core/random_numbers.h"

namespace RandomForest {

double ChooseWinningClass(const VoteMap& votes, mlVector<uint64_t>& candidates) {
  candidates.Clear();
  double best = 0.0;
  for (const VoteMap::Pair& vote : votes) {
    if (vote.value > best) {
      best = vote.value;
      candidates.Clear();
      candidates.PushBack(vote.key);
    } else if (std::fabs(vote.value - best) <= kVoteTieTolerance) {
      candidates.PushBack(vote.key);
    }
  }
  if (candidates.Count() == 1) return static_cast<double>(candidates[0]);
  if (candidates.Count() > 1) {
    const uint32_t pick = RandomUInt(0, static_cast<uint32_t>(candidates.Count() - 1));
    return static_cast<double>(candidates[pick]);
  }
  // Only negative (or NaN) sums: the greatest one wins, nothing is drawn.
  const VoteMap::Pair* winner = nullptr;
  for (const VoteMap::Pair& vote : votes) {
    if (winner == nullptr || vote.value > winner->value) winner = &vote;
  }
  return winner != nullptr ? static_cast<double>(winner->key) : 0.0;
}

}  // namespace RandomForest
