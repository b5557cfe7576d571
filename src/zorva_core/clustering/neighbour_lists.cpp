// neighbour_lists.cpp - the epsilon-neighbourhoods of the potential micro-clusters, updated one slot at a time.
#include "zorva_core/clustering/neighbour_lists.h"

#include <cmath>
#include <cstring>

#include "zorva_core/clustering/micro_cluster.h"
#include "zorva_core/core/saturating_arithmetic.h"

namespace ClusteringUnsupervised {

namespace {

using zorva::SaturatingAdd;
using zorva::SaturatingMul;


// The largest squared distance whose root is at most epsilon. The root is
// correctly rounded and monotonic, so sqrt(s) <= epsilon exactly when
// s <= this bound, and the neighbour test needs no root per pair.
double SquaredRadius(double epsilon) {
  double bound = epsilon * epsilon;
  while (std::sqrt(bound) > epsilon) bound = std::nextafter(bound, 0.0);
  while (bound < INFINITY && std::sqrt(std::nextafter(bound, INFINITY)) <= epsilon) {
    bound = std::nextafter(bound, INFINITY);
  }
  return bound;
}

}  // namespace

uint64_t NeighbourLists::RequiredBytes(uint32_t capacity) {
  const uint64_t perSlot = 2 * sizeof(uint32_t) + sizeof(uint64_t) + sizeof(uint32_t) + sizeof(uint8_t);
  const uint64_t rows = SaturatingMul(SaturatingMul(capacity, capacity), sizeof(uint32_t));
  const uint64_t rest = SaturatingMul(capacity, perSlot);
  return SaturatingAdd(rows, rest);
}

bool NeighbourLists::Allocate(uint32_t capacity) {
  Release();
  // The rows are filled before they are read: no need to touch them now.
  if (!rows_.Allocate(uint64_t(capacity) * capacity, false) || !counts_.Allocate(capacity, true) ||
      !keys_.Allocate(capacity, true) || !scratch_.Allocate(capacity, false) || !marks_.Allocate(capacity, true)) {
    Release();
    return false;
  }
  capacity_ = capacity;
  return true;
}

void NeighbourLists::Release() {
  rows_.Release();
  counts_.Release();
  keys_.Release();
  scratch_.Release();
  marks_.Release();
  capacity_ = 0;
  nextKey_ = 0;
}

void NeighbourLists::Take(uint32_t slot) {
  keys_[slot] = nextKey_++;
  counts_[slot] = 0;
}

void NeighbourLists::Drop(uint32_t slot) {
  const uint32_t* row = Row(slot);
  for (uint32_t k = 0; k < counts_[slot]; ++k) {
    if (row[k] != slot) _Remove(row[k], slot);
  }
  counts_[slot] = 0;
}

void NeighbourLists::Update(uint32_t slot, const uint32_t* list, uint32_t n,
                            const FP64Engine::potentialMicroCluster* clusters, double epsilon) {
  uint32_t* row = _Row(slot);
  const uint32_t oldCount = counts_[slot];
  const double bound = SquaredRadius(epsilon);
  for (uint32_t k = 0; k < oldCount; ++k) marks_[row[k]] = 1;
  uint32_t count = 0;
  for (uint32_t position = 0; position < n; ++position) {
    const uint32_t other = list[position];
    if (other == slot) {
      // A centre is at distance 0 from itself: always its own neighbour.
      scratch_[count++] = slot;
      continue;
    }
    const bool near = clusters[slot].SquaredDistanceTo(clusters[other].centre) <= bound;
    const bool was = marks_[other] != 0;
    if (near) scratch_[count++] = other;
    if (near && !was) {
      _Insert(other, slot);
    } else if (!near && was) {
      _Remove(other, slot);
    }
  }
  for (uint32_t k = 0; k < oldCount; ++k) marks_[row[k]] = 0;
  std::memcpy(row, scratch_.Data(), sizeof(uint32_t) * count);
  counts_[slot] = count;
}

uint32_t NeighbourLists::_LowerBound(uint32_t slot, uint64_t key) const {
  const uint32_t* row = Row(slot);
  uint32_t low = 0;
  uint32_t high = counts_[slot];
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (keys_[row[middle]] < key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

void NeighbourLists::_Insert(uint32_t row, uint32_t slot) {
  uint32_t* entries = _Row(row);
  const uint32_t at = _LowerBound(row, keys_[slot]);
  std::memmove(entries + at + 1, entries + at, sizeof(uint32_t) * (counts_[row] - at));
  entries[at] = slot;
  ++counts_[row];
}

void NeighbourLists::_Remove(uint32_t row, uint32_t slot) {
  uint32_t* entries = _Row(row);
  const uint32_t at = _LowerBound(row, keys_[slot]);
  if (at >= counts_[row] || entries[at] != slot) return;
  std::memmove(entries + at, entries + at + 1, sizeof(uint32_t) * (counts_[row] - at - 1));
  --counts_[row];
}

}  // namespace ClusteringUnsupervised
