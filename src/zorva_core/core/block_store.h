// block_store.h - append-only store whose elements never move.
//
// BlockStore<T, B> keeps its elements in blocks of B (a power of two), each
// an mlVector reserved to exactly B elements when it is opened and never
// reallocated, so a pointer to a stored element stays valid until Clear or
// destruction. Element k lives in block k / B at position k mod B. The blocks
// are the elements of a RingDeque whose node pool grows by at least 63.
// Single elements are never removed. The store owns its elements; running
// out of memory is the fatal allocation stop.
#ifndef ZORVA_CORE_CORE_BLOCK_STORE_H
#define ZORVA_CORE_CORE_BLOCK_STORE_H

#include <cstdint>
#include <utility>

#include "zorva_core/core/fatal_error.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/ring_deque.h"

template <typename T, uint64_t kBlockSize>
class BlockStore {
  static_assert(kBlockSize != 0 && (kBlockSize & (kBlockSize - 1)) == 0, "blocks hold a power of two");

 public:
  static constexpr uint64_t kMinimumPoolGrowth = 63;

  BlockStore() : blocks_(kMinimumPoolGrowth) {}
  ~BlockStore() { Clear(); }
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;
  BlockStore(BlockStore&& other) noexcept : count_(other.count_), blocks_(std::move(other.blocks_)) {
    other.count_ = 0;
  }
  BlockStore& operator=(BlockStore&& other) noexcept {
    if (this != &other) {
      Clear();
      count_ = other.count_;
      blocks_ = std::move(other.blocks_);
      other.count_ = 0;
    }
    return *this;
  }

  // Stores a copy (or a moved value, or one built from arguments) at the end
  // and returns its lasting address.
  T* PushBack(const T& element) { return EmplaceBack(element); }
  T* PushBack(T&& element) { return EmplaceBack(std::move(element)); }
  template <typename... Args>
  T* EmplaceBack(Args&&... args) {
    if (count_ % kBlockSize == 0) {
      mlVector<T>& block = blocks_.EmplaceBack();
      block.Reserve(kBlockSize);
    }
    T* element = &blocks_.Back().EmplaceBack(std::forward<Args>(args)...);
    ++count_;
    return element;
  }

  uint64_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  uint64_t BlockCount() const { return blocks_.Size(); }

  // Element k; unchecked (k < Count()).
  T& operator[](uint64_t k) { return blocks_[k / kBlockSize][k % kBlockSize]; }
  const T& operator[](uint64_t k) const { return blocks_[k / kBlockSize][k % kBlockSize]; }
  // Element k; k >= Count() is the fatal range stop.
  T& At(uint64_t k) {
    if (k >= count_) mlFatalStop(zorva::kFatalOutOfRange);
    return (*this)[k];
  }

  // Destroys every element and frees every block, slot array and pool block;
  // the pool's minimum growth stays.
  void Clear() {
    count_ = 0;
    blocks_.Clear(true);
    blocks_.Pool().Clear();
  }

  const RingDeque<mlVector<T>>& Blocks() const { return blocks_; }

 private:
  uint64_t count_ = 0;
  RingDeque<mlVector<T>> blocks_;
};

#endif  // ZORVA_CORE_CORE_BLOCK_STORE_H
