// linked_list.h - doubly linked list with two sentinels and elements that
// never move.
//
// LinkedList<T> owns one host allocation per element; an element keeps its
// address while it is in the list. Iterators stay valid until their own
// element is erased. Advancing from the tail sentinel (end) stays there.
// Running out of memory is the fatal allocation stop. A list has one owner.
#ifndef ZORVA_CORE_CORE_LINKED_LIST_H
#define ZORVA_CORE_CORE_LINKED_LIST_H

#include <cstdint>
#include <new>
#include <utility>

#include "zorva_core/core/host_memory.h"

template <typename T>
class LinkedList {
 public:
  enum : uint8_t { kHeadSentinel = 1, kElement = 2, kTailSentinel = 3 };

  struct Link {
    Link* previous;
    Link* next;
    uint8_t state;
  };
  struct Node : Link {
    T payload;
    template <typename... Args>
    explicit Node(Args&&... args) : Link{nullptr, nullptr, kElement}, payload(std::forward<Args>(args)...) {}
  };

  class Iterator {
   public:
    Iterator() = default;
    explicit Iterator(Link* link) : link_(link) {}
    T& operator*() const { return static_cast<Node*>(link_)->payload; }
    T* operator->() const { return &static_cast<Node*>(link_)->payload; }
    Iterator& operator++() {
      if (link_->state != kTailSentinel) link_ = link_->next;
      return *this;
    }
    Iterator& operator--() {
      if (link_->state != kHeadSentinel && link_->previous->state != kHeadSentinel) link_ = link_->previous;
      return *this;
    }
    bool operator==(const Iterator& other) const { return link_ == other.link_; }
    bool operator!=(const Iterator& other) const { return link_ != other.link_; }
    Link* GetLink() const { return link_; }

   private:
    Link* link_ = nullptr;
  };

  LinkedList() { _InitEmpty(); }
  // A copy of every element, in the source's order, in nodes of its own.
  LinkedList(const LinkedList& other) {
    _InitEmpty();
    _CopyFrom(other);
  }
  LinkedList& operator=(const LinkedList& other) {
    if (this != &other) {
      Clear();
      _CopyFrom(other);
    }
    return *this;
  }
  // Takes the other's nodes; the other is left empty.
  LinkedList(LinkedList&& other) noexcept {
    _InitEmpty();
    _Take(other);
  }
  LinkedList& operator=(LinkedList&& other) noexcept {
    if (this != &other) {
      Clear();
      _Take(other);
    }
    return *this;
  }
  ~LinkedList() { Clear(); }

  // Inserts a copy (or a value built from arguments) before position (an
  // element or end) and returns the new element.
  Iterator InsertBefore(Iterator position, const T& value) { return EmplaceBefore(position, value); }
  Iterator Insert(Iterator position, const T& value) { return EmplaceBefore(position, value); }
  template <typename... Args>
  Iterator EmplaceBefore(Iterator position, Args&&... args) {
    void* block = zorva::HostAllocateOrDie(sizeof(Node));
    Node* node = ::new (block) Node(std::forward<Args>(args)...);
    Link* at = position.GetLink();
    node->next = at;
    node->previous = at->previous;
    at->previous->next = node;
    at->previous = node;
    ++count_;
    return Iterator(node);
  }
  Iterator PushBack(const T& value) { return EmplaceBefore(end(), value); }
  Iterator PushFront(const T& value) { return EmplaceBefore(begin(), value); }

  // Removes the element and returns the one after it; erasing end does
  // nothing and returns end.
  Iterator Erase(Iterator position) {
    Link* link = position.GetLink();
    // The sentinels are compared by address as well, so the compiler sees
    // that they never reach the node destruction below.
    if (link == &tail_ || link == &head_ || link->state != kElement) return end();
    Link* next = link->next;
    link->previous->next = next;
    next->previous = link->previous;
    Node* node = static_cast<Node*>(link);
    node->~Node();
    zorva::HostFree(node);
    --count_;
    return Iterator(next);
  }
  // Erases element after element from first until last is reached.
  Iterator EraseRange(Iterator first, Iterator last) {
    while (first != last && first != end()) first = Erase(first);
    return first;
  }
  void Clear() { EraseRange(begin(), end()); }

  Iterator begin() { return Iterator(head_.next); }
  Iterator end() { return Iterator(&tail_); }
  Iterator begin() const { return Iterator(head_.next); }
  Iterator end() const { return Iterator(const_cast<Link*>(&tail_)); }
  uint64_t Size() const { return count_ - 2; }
  bool Empty() const { return count_ == 2; }
  T& Front() { return *begin(); }
  T& Back() { return static_cast<Node*>(tail_.previous)->payload; }

 private:
  void _InitEmpty() {
    head_ = Link{nullptr, &tail_, kHeadSentinel};
    tail_ = Link{&head_, nullptr, kTailSentinel};
    count_ = 2;
  }
  void _CopyFrom(const LinkedList& other) {
    // From last to first, each before the current first element.
    for (Link* l = other.tail_.previous; l->state == kElement; l = l->previous) {
      EmplaceBefore(begin(), static_cast<const Node*>(l)->payload);
    }
  }
  void _Take(LinkedList& other) {
    if (other.Empty()) return;
    head_.next = other.head_.next;
    tail_.previous = other.tail_.previous;
    head_.next->previous = &head_;
    tail_.previous->next = &tail_;
    count_ = other.count_;
    other._InitEmpty();
  }

  Link head_;
  Link tail_;
  uint64_t count_;
};

#endif  // ZORVA_CORE_CORE_LINKED_LIST_H
