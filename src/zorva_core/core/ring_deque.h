// ring_deque.h - double-ended queue of elements that never move.
//
// RingDeque<T> keeps each element in its own NodePool node and the node
// pointers in a power-of-two ring of slots (at most capacity - 1 elements;
// the first slot array has 64 slots). Elements keep their addresses for as
// long as they are in the deque, also when the ring grows or others are
// erased. Running out of memory, or a slot count that would overflow, is the
// fatal allocation stop. The deque owns its elements and destroys them.
#ifndef ZORVA_CORE_CORE_RING_DEQUE_H
#define ZORVA_CORE_CORE_RING_DEQUE_H

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "zorva_core/core/fatal_error.h"
#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/node_pool.h"

template <typename T>
class RingDeque {
 public:
  typedef typename NodePool<T>::Node Node;

  // A ring position; adding n adds n modulo the capacity.
  class Iterator {
   public:
    Iterator() = default;
    Iterator(const RingDeque* deque, uint64_t position) : deque_(deque), position_(position) {}
    T& operator*() const { return *deque_->slots_[position_]->Payload(); }
    T* operator->() const { return deque_->slots_[position_]->Payload(); }
    Iterator& operator++() {
      position_ = (position_ + 1) & deque_->_Mask();
      return *this;
    }
    Iterator& operator--() {
      position_ = (position_ - 1) & deque_->_Mask();
      return *this;
    }
    Iterator operator+(uint64_t n) const { return Iterator(deque_, (position_ + n) & deque_->_Mask()); }
    // Distance in elements from `other` (both of the same deque).
    uint64_t operator-(const Iterator& other) const { return (position_ - other.position_) & deque_->_Mask(); }
    bool operator==(const Iterator& other) const { return position_ == other.position_ && deque_ == other.deque_; }
    bool operator!=(const Iterator& other) const { return !(*this == other); }
    uint64_t Position() const { return position_; }

   private:
    const RingDeque* deque_ = nullptr;
    uint64_t position_ = 0;
  };

  // minimum_growth: the least number of nodes one pool growth adds.
  explicit RingDeque(uint64_t minimum_growth = 63) : pool_(minimum_growth) {}
  ~RingDeque() { Clear(true); }
  RingDeque(const RingDeque&) = delete;
  RingDeque& operator=(const RingDeque&) = delete;
  RingDeque(RingDeque&& other) noexcept
      : head_(other.head_), tail_(other.tail_), capacity_(other.capacity_), slots_(other.slots_),
        pool_(std::move(other.pool_)) {
    other.head_ = other.tail_ = other.capacity_ = 0;
    other.slots_ = nullptr;
  }
  RingDeque& operator=(RingDeque&& other) noexcept {
    if (this != &other) {
      Clear(true);
      head_ = other.head_;
      tail_ = other.tail_;
      capacity_ = other.capacity_;
      slots_ = other.slots_;
      pool_ = std::move(other.pool_);
      other.head_ = other.tail_ = other.capacity_ = 0;
      other.slots_ = nullptr;
    }
    return *this;
  }

  // Room for n elements: the slot count doubles (from 1) until capacity - 1
  // >= n (at least 64 slots on first use) and the pool gets n nodes. n = 0
  // does nothing.
  void Reserve(uint64_t n) {
    if (n == 0) return;
    uint64_t wanted = n;
    if (capacity_ == 0 && wanted < 63) wanted = 63;
    uint64_t capacity = capacity_ == 0 ? 1 : capacity_;
    while (capacity - 1 < wanted) {
      if (capacity > (~static_cast<uint64_t>(0) >> 1)) mlFatalStop(zorva::kFatalAllocationFailure);
      capacity *= 2;
    }
    if (capacity != capacity_) _Regrow(capacity);
    pool_.Reserve(n);
  }

  // Appends an element (copied, moved or built from arguments); returns it.
  T& PushBack(const T& value) { return EmplaceBack(value); }
  T& PushBack(T&& value) { return EmplaceBack(std::move(value)); }
  template <typename... Args>
  T& EmplaceBack(Args&&... args) {
    Reserve(Size() + 1);
    Node* node = pool_.Allocate();
    T* element = ::new (static_cast<void*>(node->storage)) T(std::forward<Args>(args)...);
    slots_[tail_] = node;
    tail_ = (tail_ + 1) & _Mask();
    return *element;
  }

  // Inserts an element before the first one; returns it.
  T& PushFront(const T& value) {
    Reserve(Size() + 1);
    Node* node = pool_.Allocate();
    T* element = ::new (static_cast<void*>(node->storage)) T(value);
    head_ = (head_ - 1) & _Mask();
    slots_[head_] = node;
    return *element;
  }

  uint64_t Size() const { return (tail_ - head_) & _Mask(); }
  bool Empty() const { return head_ == tail_; }
  uint64_t Capacity() const { return capacity_; }
  // Element i from the front; unchecked (the deque must hold more than i).
  T& operator[](uint64_t i) { return *slots_[(head_ + i) & _Mask()]->Payload(); }
  const T& operator[](uint64_t i) const { return *slots_[(head_ + i) & _Mask()]->Payload(); }
  T& Front() { return (*this)[0]; }
  T& Back() { return *slots_[(tail_ - 1) & _Mask()]->Payload(); }

  Iterator begin() const { return Iterator(this, head_); }
  Iterator end() const { return Iterator(this, tail_); }

  // Removes [first, last) and returns the iterator at first's index: the
  // shorter side is shifted over the gap (by exchanging node pointers, so the
  // remaining elements do not move) and the freed nodes go back to the pool.
  Iterator Erase(Iterator first, Iterator last) {
    uint64_t index = first - begin();
    uint64_t n = last - first;
    if (n == 0) return first;
    uint64_t size = Size();
    uint64_t before = index;
    uint64_t after = size - index - n;
    if (after < before) {
      for (uint64_t k = 0; k < after; ++k) std::swap(_Slot(index + k), _Slot(index + n + k));
      for (uint64_t k = 0; k < n; ++k) {
        tail_ = (tail_ - 1) & _Mask();
        _Destroy(slots_[tail_]);
      }
    } else {
      for (uint64_t k = before; k-- > 0;) std::swap(_Slot(k), _Slot(k + n));
      for (uint64_t k = 0; k < n; ++k) {
        _Destroy(slots_[head_]);
        head_ = (head_ + 1) & _Mask();
      }
    }
    return begin() + index;
  }
  void PopFront() {
    if (!Empty()) Erase(begin(), begin() + 1);
  }
  void PopBack() {
    if (Empty()) return;
    Iterator last = end();
    Iterator first = last;
    --first;
    Erase(first, last);
  }

  // Destroys every element (nodes back to the pool); with free_slots the
  // slot array goes too.
  void Clear(bool free_slots) {
    while (!Empty()) {
      tail_ = (tail_ - 1) & _Mask();
      _Destroy(slots_[tail_]);
    }
    if (free_slots) {
      zorva::HostFree(slots_);
      slots_ = nullptr;
      capacity_ = 0;
      head_ = tail_ = 0;
    }
  }

  NodePool<T>& Pool() { return pool_; }
  const NodePool<T>& Pool() const { return pool_; }

 private:
  uint64_t _Mask() const { return capacity_ - 1; }
  Node*& _Slot(uint64_t i) { return slots_[(head_ + i) & _Mask()]; }
  void _Destroy(Node* node) {
    node->Payload()->~T();
    pool_.Release(node);
  }
  void _Regrow(uint64_t capacity) {
    if (capacity > ~static_cast<uint64_t>(0) / sizeof(Node*)) mlFatalStop(zorva::kFatalAllocationFailure);
    Node** slots = static_cast<Node**>(zorva::HostAllocateOrDie(capacity * sizeof(Node*)));
    std::memset(static_cast<void*>(slots), 0, capacity * sizeof(Node*));
    if (head_ < tail_) {
      std::memcpy(slots + head_, slots_ + head_, (tail_ - head_) * sizeof(Node*));
    } else if (head_ > tail_) {
      std::memcpy(slots, slots_, tail_ * sizeof(Node*));
      uint64_t moved = capacity_ - head_;
      std::memcpy(slots + capacity - moved, slots_ + head_, moved * sizeof(Node*));
      head_ = capacity - capacity_ + head_;
    }
    zorva::HostFree(slots_);
    slots_ = slots;
    capacity_ = capacity;
  }

  uint64_t head_ = 0;
  uint64_t tail_ = 0;
  uint64_t capacity_ = 0;
  Node** slots_ = nullptr;
  NodePool<T> pool_;
};

#endif  // ZORVA_CORE_CORE_RING_DEQUE_H
