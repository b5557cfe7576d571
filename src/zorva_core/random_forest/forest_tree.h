// forest_tree.h - one decision tree's tables, checked and packed into the layout the forest walks.
//
// A tree arrives as the engine's four per-node tables (node ids count from
// 0, node 0 is the root): split values (threshold of an inner node, value
// or weight of a leaf), split variables (input index of an inner node,
// class key of a classification leaf), left and right child ids. A node
// whose two child ids are both 0 is a leaf; an inner node goes left when
// its input value is at most the split value (a NaN input goes right).
//
// PackForestTree checks the tables before anything reads them through an
// id: every table holds at least the node count of entries, every child id
// lies below the node count, no node has exactly one child id 0 (that
// would be a link back to the root), every inner node splits on an input
// below the input count, and the links below the root form a tree (no node
// is reached twice, so there is no cycle). The check is an iterative walk
// from the root: no recursion, whatever the depth.
//
// Packed layout: the nodes reachable from the root in breadth-first order,
// siblings side by side, so an inner node names only its left child and
// the walk's step is `left + !(x <= split value)` without a branch. A leaf
// has a NaN split value and names its own index - 1 as left child: every
// further step stays on it, so several walks can run in lock step until
// none moves. Leaf values and class keys live in tables beside the nodes,
// indexed like them.
#ifndef ZORVA_CORE_RANDOM_FOREST_FOREST_TREE_H
#define ZORVA_CORE_RANDOM_FOREST_FOREST_TREE_H

#include <cstdint>

#include "zorva_core/core/ml_vector.h"

namespace RandomForest {

// One tree's tables as the engine holds them; the caller owns the arrays.
struct ForestTreeTables {
  uint64_t nodeCount = 0;
  const double* splitValues = nullptr;
  uint64_t splitValueCount = 0;
  const uint64_t* splitVariables = nullptr;
  uint64_t splitVariableCount = 0;
  const uint64_t* leftChildIds = nullptr;
  uint64_t leftChildCount = 0;
  const uint64_t* rightChildIds = nullptr;
  uint64_t rightChildCount = 0;
};

// One packed node (16 bytes, four to a cache line).
struct ForestNode {
  double splitValue;       // threshold; NaN at a leaf
  uint32_t splitVariable;  // input index; 0 at a leaf
  uint32_t leftChild;      // index of the left child (the right one follows); a leaf: its own index - 1
};
static_assert(sizeof(ForestNode) == 16, "four nodes to a cache line");

// Why a tree was refused; `tree`, `node`, `value` and `limit` (the node or
// input count the value broke) say where.
struct ForestLoadFault {
  enum Kind : int32_t {
    kNone = 0,
    kNoNodes,                  // node count 0
    kShortTable,               // `table` holds `value` entries, fewer than the node count
    kChildOutOfRange,          // node's child id `value` is not below the node count
    kSingleZeroChild,          // node has exactly one child id 0
    kSplitVariableOutOfRange,  // inner node splits on input `value`, not below the input count
    kNotATree,                 // node `value` is reached twice from the root
    kTooManyNodes,             // the forest's packed nodes would not fit 32-bit indices
  };
  Kind kind = kNone;
  uint32_t tree = 0;
  uint64_t node = 0;
  uint64_t value = 0;
  uint64_t limit = 0;
  const char* table = "";
};

// A one-line English description of the fault (at most size - 1
// characters); the empty text for kNone.
void DescribeForestLoadFault(const ForestLoadFault& fault, char* text, uint64_t size);

// Where a tree's packed nodes go: the forest's node, leaf-value and (when
// `leafKeys` is not null) leaf-key tables, grown by the tree's reachable
// nodes. `order` and `reached` are the caller's scratch.
struct ForestTreeSink {
  mlVector<ForestNode>* nodes;
  mlVector<double>* leafValues;
  mlVector<uint64_t>* leafKeys;
  mlVector<uint64_t>* order;
  mlVector<uint8_t>* reached;
};

// Checks tree `treeIndex` and appends its packed nodes; its root lands at
// the first new index. False with `fault` filled (the sink's tables may
// then hold part of the tree).
bool PackForestTree(const ForestTreeTables& tables, uint32_t treeIndex, uint32_t inputCount, ForestTreeSink& sink,
                    ForestLoadFault& fault);

}  // namespace RandomForest

#endif  // ZORVA_CORE_RANDOM_FOREST_FOREST_TREE_H
