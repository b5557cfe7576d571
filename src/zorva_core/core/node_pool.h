// node_pool.h - fixed-size nodes handed out from blocks, recycled through a
// free list.
//
// NodePool<T> owns its blocks; a node holds raw room for one T, which the
// caller constructs and destroys (the pool never runs T's constructor or
// destructor). Nodes never move. When the free list runs dry the pool grows
// to total + (total > 11 ? total / 2 : 5) nodes, and every growth adds at
// least the minimum growth. Running out of memory is the fatal allocation
// stop. Destroying or clearing the pool frees every block; payloads still in
// use must have been destroyed by their owner first.
#ifndef ZORVA_CORE_CORE_NODE_POOL_H
#define ZORVA_CORE_CORE_NODE_POOL_H

#include <cstdint>
#include <cstring>
#include <new>

#include "zorva_core/core/fatal_error.h"
#include "zorva_core/core/host_memory.h"

template <typename T>
class NodePool {
 public:
  // One node: the payload followed by two links. `next` threads the free
  // list while the node is free and the in-use list while it is used.
  struct Node {
    alignas(T) unsigned char storage[sizeof(T)];
    Node* previous;
    Node* next;

    T* Payload() { return std::launder(reinterpret_cast<T*>(storage)); }
    const T* Payload() const { return std::launder(reinterpret_cast<const T*>(storage)); }
  };
  static_assert(alignof(Node) <= 16, "the host allocator aligns blocks to 16 bytes");

  explicit NodePool(uint64_t minimum_growth = 0) : minimum_growth_(minimum_growth) {}
  ~NodePool() { Clear(); }
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  NodePool(NodePool&& other) noexcept { _Take(other); }
  NodePool& operator=(NodePool&& other) noexcept {
    if (this != &other) {
      Clear();
      _Take(other);
    }
    return *this;
  }

  // A node whose payload room the caller fills; grows the pool when no node
  // is free. Never null.
  Node* Allocate() {
    if (free_ == nullptr) Reserve(total_ + (total_ > 11 ? total_ / 2 : 5));
    Node* node = free_;
    free_ = node->next;
    node->previous = nullptr;
    node->next = in_use_;
    if (in_use_ != nullptr) in_use_->previous = node;
    in_use_ = node;
    ++in_use_count_;
    return node;
  }

  // Takes back a node handed out by Allocate (its payload already destroyed);
  // the whole node is zeroed.
  void Release(Node* node) {
    if (node->previous != nullptr) {
      node->previous->next = node->next;
    } else {
      in_use_ = node->next;
    }
    if (node->next != nullptr) node->next->previous = node->previous;
    std::memset(static_cast<void*>(node), 0, sizeof(Node));
    node->next = free_;
    free_ = node;
    --in_use_count_;
  }

  // When fewer than n nodes exist: one new zeroed block of max(n - total,
  // minimum growth) nodes, put in order at the front of the free list.
  void Reserve(uint64_t n) {
    if (total_ >= n) return;
    uint64_t added = n - total_;
    if (added < minimum_growth_) added = minimum_growth_;
    if (added > (~static_cast<uint64_t>(0) - kHeaderSize) / sizeof(Node)) {
      mlFatalStop(zorva::kFatalAllocationFailure);
    }
    uint64_t bytes = kHeaderSize + added * sizeof(Node);
    Block* block = static_cast<Block*>(zorva::HostAllocateOrDie(bytes));
    std::memset(static_cast<void*>(block), 0, bytes);
    block->next = blocks_;
    block->count = added;
    blocks_ = block;
    Node* nodes = _Nodes(block);
    for (uint64_t i = 0; i + 1 < added; ++i) nodes[i].next = &nodes[i + 1];
    nodes[added - 1].next = free_;
    free_ = &nodes[0];
    total_ += added;
  }

  // Frees every block; counts and lists start again, the minimum growth stays.
  void Clear() {
    while (blocks_ != nullptr) {
      Block* next = blocks_->next;
      zorva::HostFree(blocks_);
      blocks_ = next;
    }
    free_ = nullptr;
    in_use_ = nullptr;
    in_use_count_ = 0;
    total_ = 0;
  }

  uint64_t InUseCount() const { return in_use_count_; }
  uint64_t TotalCount() const { return total_; }
  uint64_t MinimumGrowth() const { return minimum_growth_; }
  void SetMinimumGrowth(uint64_t n) { minimum_growth_ = n; }
  // The newest node in use (follow ->next for older ones), or null.
  Node* FirstInUse() const { return in_use_; }

 private:
  struct Block {
    Block* next;
    uint64_t count;
  };
  static constexpr uint64_t kHeaderSize = (sizeof(Block) + alignof(Node) - 1) / alignof(Node) * alignof(Node);
  static Node* _Nodes(Block* block) {
    return reinterpret_cast<Node*>(reinterpret_cast<unsigned char*>(block) + kHeaderSize);
  }
  void _Take(NodePool& other) {
    minimum_growth_ = other.minimum_growth_;
    in_use_count_ = other.in_use_count_;
    total_ = other.total_;
    blocks_ = other.blocks_;
    free_ = other.free_;
    in_use_ = other.in_use_;
    other.in_use_count_ = 0;
    other.total_ = 0;
    other.blocks_ = nullptr;
    other.free_ = nullptr;
    other.in_use_ = nullptr;
  }

  uint64_t minimum_growth_ = 0;
  uint64_t in_use_count_ = 0;
  uint64_t total_ = 0;
  Block* blocks_ = nullptr;
  Node* free_ = nullptr;
  Node* in_use_ = nullptr;
};

#endif  // ZORVA_CORE_CORE_NODE_POOL_H
