// forest_tree.cpp - checking one tree's tables and packing it breadth first.
#include "zorva_core/random_forest/forest_tree.h"

#include <limits>

#include "zorva_core/core/text_format.h"

namespace RandomForest {

namespace {

// Validates one tree's tables and appends its reachable nodes, breadth first, to the tables shared
// by the whole forest. CheckNodes first settles what a node shows on its own, so the packing loop
// can follow child ids without bounds tests; that loop then finds nodes reached twice. Refusals go
// through Refuse, which fills the fault and returns false for the caller to pass on, and
// DescribeForestLoadFault turns such a fault into text.
bool Refuse(ForestLoadFault& fault, ForestLoadFault::Kind kind, uint32_t tree, uint64_t node, uint64_t value,
            uint64_t limit, const char* table = "") {
  fault.kind = kind;
  fault.tree = tree;
  fault.node = node;
  fault.value = value;
  fault.limit = limit;
  fault.table = table;
  return false;
}

// Every check that needs one node only, for every node (reachable or not).
bool CheckNodes(const ForestTreeTables& t, uint32_t tree, uint32_t inputCount, ForestLoadFault& fault) {
  const uint64_t n = t.nodeCount;
  if (n == 0) return Refuse(fault, ForestLoadFault::kNoNodes, tree, 0, 0, 0);
  const struct {
    const char* name;
    uint64_t count;
  } tables[] = {{"split values", t.splitValueCount},
                {"split variables", t.splitVariableCount},
                {"left child ids", t.leftChildCount},
                {"right child ids", t.rightChildCount}};
  for (const auto& table : tables) {
    // Only a shortfall is refused; entries past n are not read. This has to precede the loop
    // below, which indexes the tables up to n - 1.
    if (table.count < n) return Refuse(fault, ForestLoadFault::kShortTable, tree, 0, table.count, n, table.name);
  }
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t left = t.leftChildIds[i];
    const uint64_t right = t.rightChildIds[i];
    if (left >= n) return Refuse(fault, ForestLoadFault::kChildOutOfRange, tree, i, left, n);
    if (right >= n) return Refuse(fault, ForestLoadFault::kChildOutOfRange, tree, i, right, n);
    // Ids (0, 0) pass as a leaf and (3, 4) as an inner node, while (0, 4) is refused. From here on
    // left == 0 alone identifies a leaf.
    if ((left == 0) != (right == 0)) return Refuse(fault, ForestLoadFault::kSingleZeroChild, tree, i, 0, n);
    // A leaf's entry is a class key, so the input limit does not apply to it. For inner nodes the
    // bound also keeps the later cast to 32 bits lossless.
    if (left != 0 && t.splitVariables[i] >= inputCount) {
      return Refuse(fault, ForestLoadFault::kSplitVariableOutOfRange, tree, i, t.splitVariables[i], inputCount);
    }
  }
  return true;
}

}  // namespace

void DescribeForestLoadFault(const ForestLoadFault& f, char* text, uint64_t size) {
  // These copies give %llu its exact argument type, as uint64_t is unsigned long on some
  // platforms.
  const unsigned long long node = f.node, value = f.value, limit = f.limit;
  switch (f.kind) {
    case ForestLoadFault::kNone:
      zorva::FormatText(text, size, "%s", "");
      break;
    case ForestLoadFault::kNoNodes:
      zorva::FormatText(text, size, "Random forest tree %u has no nodes.", f.tree);
      break;
    case ForestLoadFault::kShortTable:
      zorva::FormatText(text, size, "Random forest tree %u has %llu %s for its %llu nodes.", f.tree, value, f.table,
                        limit);
      break;
    case ForestLoadFault::kChildOutOfRange:
      zorva::FormatText(text, size, "Random forest tree %u: node %llu has the child id %llu, beyond its %llu nodes.",
                        f.tree, node, value, limit);
      break;
    case ForestLoadFault::kSingleZeroChild:
      zorva::FormatText(text, size,
                        "Random forest tree %u: node %llu has exactly one child id 0, a link back to the root.", f.tree,
                        node);
      break;
    case ForestLoadFault::kSplitVariableOutOfRange:
      zorva::FormatText(text, size, "Random forest tree %u: node %llu splits on input %llu of only %llu inputs.",
                        f.tree, node, value, limit);
      break;
    case ForestLoadFault::kNotATree:
      // The text names value, the node reached again; f.node holds the parent whose link was
      // refused.
      zorva::FormatText(text, size,
                        "Random forest tree %u is not a tree: node %llu is reached twice (a cycle or a shared child).",
                        f.tree, value);
      break;
    case ForestLoadFault::kTooManyNodes:
      zorva::FormatText(text, size, "Random forest has more than %llu nodes from tree %u on.", limit, f.tree);
      break;
  }
}

bool PackForestTree(const ForestTreeTables& t, uint32_t tree, uint32_t inputCount, ForestTreeSink& sink,
                    ForestLoadFault& fault) {
  if (!CheckNodes(t, tree, inputCount, fault)) return false;
  const uint64_t n = t.nodeCount;
  const uint64_t base = sink.nodes->Count();
  // Indices are 32-bit: the whole forest must stay below 2^32 nodes.
  constexpr uint64_t kMaxNodes = std::numeric_limits<uint32_t>::max();
  // Counts all n nodes although only reachable ones get packed, and runs before the first append,
  // so this refusal leaves the sink's tables untouched.
  if (base + n > kMaxNodes) return Refuse(fault, ForestLoadFault::kTooManyNodes, tree, 0, 0, kMaxNodes);

  // order[p] is the original id of packed slot base + p; the slots are laid
  // out breadth first, each inner node's two children appended together.
  mlVector<uint64_t>& order = *sink.order;
  mlVector<uint8_t>& reached = *sink.reached;
  order.Clear();
  reached.Clear();
  reached.Resize(n);
  order.PushBack(0);
  reached[0] = 1;
  const double kLeafSplit = std::numeric_limits<double>::quiet_NaN();
  // order is both the queue and the slot map: it grows inside the loop, so Count() must be read
  // afresh on each pass. The reached marks let an id in once, which bounds the loop at n passes.
  for (uint64_t p = 0; p < order.Count(); ++p) {
    const uint64_t id = order[p];
    const uint32_t self = static_cast<uint32_t>(base + p);
    const uint64_t left = t.leftChildIds[id];
    const uint64_t right = t.rightChildIds[id];
    // For a leaf in slot 12, leftChild is 11; comparing with NaN is false, so a step gives 11 + 1
    // = 12 again.
    if (left == 0) {
      // Both ids are 0 (checked above): a leaf that every step keeps.
      sink.nodes->PushBack(ForestNode{kLeafSplit, 0, self - 1});
      sink.leafValues->PushBack(t.splitValues[id]);
      if (sink.leafKeys != nullptr) sink.leafKeys->PushBack(t.splitVariables[id]);
      continue;
    }
    for (uint64_t child : {left, right}) {
      // Marking when a child is queued, not when it is visited, also catches a node whose left and
      // right ids are equal: the second pass sees the first one's mark.
      if (reached[child] != 0) return Refuse(fault, ForestLoadFault::kNotATree, tree, id, child, n);
      reached[child] = 1;
    }
    // Read order.Count() before the children are appended: with base 10 and only the root queued,
    // leftChild is 10 + 1 = 11, and the pushes below put the children in slots 11 and 12.
    sink.nodes->PushBack(ForestNode{t.splitValues[id], static_cast<uint32_t>(t.splitVariables[id]),
                                    static_cast<uint32_t>(base + order.Count())});
    // Inner nodes keep the tables aligned with the nodes.
    sink.leafValues->PushBack(0.0);
    if (sink.leafKeys != nullptr) sink.leafKeys->PushBack(0);
    order.PushBack(left);
    order.PushBack(right);
  }
  return true;
}

}  // namespace RandomForest
