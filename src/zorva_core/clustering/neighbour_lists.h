// neighbour_lists.h - which potential micro-clusters lie within epsilon of each other, kept per slot.
//
// DBSCAN needs, for every potential micro-cluster, its epsilon-neighbourhood
// (the slots whose centres lie at a Euclidean distance of at most epsilon,
// itself included) in the order of the stream's potential list. The
// distances themselves are never needed again, so instead of a table of all
// pairwise distances each slot keeps the list of its neighbours, sorted by
// the order in which the slots entered the potential list (which is the
// list order: releases keep the relative order, new slots are appended).
// A region query then costs the size of the neighbourhood, not the number
// of micro-clusters, and a whole DBSCAN run the number of neighbour pairs.
//
// Memory: capacity x capacity slot numbers at most (a row per slot, each
// with room for every slot), reserved by Allocate; rows are touched only as
// far as they are filled. Nothing else allocates. One thread at a time.
#ifndef ZORVA_CORE_CLUSTERING_NEIGHBOUR_LISTS_H
#define ZORVA_CORE_CLUSTERING_NEIGHBOUR_LISTS_H

#include <cstdint>

#include "zorva_core/clustering/clustering_fp64_engine.h"
#include "zorva_core/clustering/host_array.h"

namespace ClusteringUnsupervised {

class NeighbourLists {
 public:
  // Bytes Allocate takes for a capacity (saturating, never wraps).
  static uint64_t RequiredBytes(uint32_t capacity);

  // Room for `capacity` slots, every row empty; false (and empty) when the
  // memory cannot be had.
  bool Allocate(uint32_t capacity);
  void Release();

  // A slot entering the potential list: it comes after every listed slot
  // and has no neighbours until Update.
  void Take(uint32_t slot);
  // A slot leaving the list: removed from every neighbour's row, its own
  // row emptied.
  void Drop(uint32_t slot);
  // Recomputes the neighbourhood of `slot` (whose centre moved or is new)
  // against the n listed slots `list` (list order; `slot` among them), from
  // the distances between the centres of `clusters` (indexed by slot), and
  // adds or removes `slot` in the rows of the slots whose relation changed.
  void Update(uint32_t slot, const uint32_t* list, uint32_t n, const FP64Engine::potentialMicroCluster* clusters,
              double epsilon);

  // The neighbours of a slot in list order (itself included once listed and
  // updated), and their number.
  const uint32_t* Row(uint32_t slot) const { return rows_.Data() + uint64_t(slot) * capacity_; }
  uint32_t RowCount(uint32_t slot) const { return counts_[slot]; }
  uint32_t Capacity() const { return capacity_; }

 private:
  uint32_t* _Row(uint32_t slot) { return rows_.Data() + uint64_t(slot) * capacity_; }
  // Position of the first entry of `slot`'s row whose order key is not
  // below `key`.
  uint32_t _LowerBound(uint32_t slot, uint64_t key) const;
  void _Insert(uint32_t row, uint32_t slot);
  void _Remove(uint32_t row, uint32_t slot);

  uint32_t capacity_ = 0;
  HostArray<uint32_t> rows_;
  HostArray<uint32_t> counts_;
  // The order key of every slot: increasing with each Take.
  HostArray<uint64_t> keys_;
  uint64_t nextKey_ = 0;
  // Scratch for Update: the new row and marks of the old neighbours.
  HostArray<uint32_t> scratch_;
  HostArray<uint8_t> marks_;
};

}  // namespace ClusteringUnsupervised

#endif  // ZORVA_CORE_CLUSTERING_NEIGHBOUR_LISTS_H
