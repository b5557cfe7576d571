// shared_ptr.h - shared handle whose object lives inside its control block.
//
// mlSharedPtr<T> holds one T that was built inside a single host block
// together with two atomic counts: the use count (handles that share the
// object) and the weak count (one reference held on behalf of all handles).
// Both start at 1. Copying a handle adds a use; releasing one removes it, and
// the release that ends the last use destroys the object in place, then drops
// the weak reference; the block is freed when the weak count reaches 0.
//
// Threads: the counts are std::atomic, so handles to one object may be
// copied and released on several threads at once. One handle object itself
// is not to be assigned on one thread while another thread reads it (as with
// any plain value). The object is destroyed on the thread of the last release.
//
// mlHL_Prediction's loader hands out mlSharedPtr<mlHL_Prediction>.
#ifndef ZORVA_CORE_MODEL_SHARED_PTR_H
#define ZORVA_CORE_MODEL_SHARED_PTR_H

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "zorva_core/core/fatal_error.h"
#include "zorva_core/core/host_memory.h"

template <typename T>
class mlSharedPtr {
 public:
  // Empty handle.
  mlSharedPtr() noexcept : object_(nullptr), block_(nullptr) {}
  // One more use of the other's object (nothing for an empty handle).
  mlSharedPtr(const mlSharedPtr& other) noexcept : object_(other.object_), block_(other.block_) {
    if (block_ != nullptr) block_->use.fetch_add(1, std::memory_order_relaxed);
  }
  // Takes over the other's use; the other becomes empty.
  mlSharedPtr(mlSharedPtr&& other) noexcept : object_(other.object_), block_(other.block_) {
    other.object_ = nullptr;
    other.block_ = nullptr;
  }
  ~mlSharedPtr() { Release(); }

  mlSharedPtr& operator=(const mlSharedPtr& other) noexcept {
    mlSharedPtr copy(other);  // taken first, so self-assignment is safe
    Swap(copy);
    return *this;
  }
  mlSharedPtr& operator=(mlSharedPtr&& other) noexcept {
    mlSharedPtr taken(std::move(other));
    Swap(taken);
    return *this;
  }

  // A new T(args...) inside a new control block. Running out of host memory
  // is the fatal allocation stop.
  template <typename... Args>
  static mlSharedPtr Create(Args&&... args) {
    mlSharedPtr handle = TryCreate(std::forward<Args>(args)...);
    if (handle.IsNull()) mlFatalStop(zorva::kFatalAllocationFailure);
    return handle;
  }
  // As Create, but an empty handle when the host has no memory.
  template <typename... Args>
  static mlSharedPtr TryCreate(Args&&... args) {
    void* memory = zorva::HostAllocate(sizeof(ControlBlock));
    mlSharedPtr handle;
    if (memory == nullptr) return handle;
    ControlBlock* block = ::new (memory) ControlBlock();
    handle.object_ = ::new (static_cast<void*>(block->storage)) T(std::forward<Args>(args)...);
    handle.block_ = block;
    return handle;
  }

  // Drops this handle's use (destroying the object and freeing the block when
  // it was the last); the handle becomes empty. Nothing on an empty handle.
  void Release() noexcept {
    ControlBlock* block = block_;
    T* object = object_;
    object_ = nullptr;
    block_ = nullptr;
    if (block == nullptr) return;
    if (block->use.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    object->~T();
    if (block->weak.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    block->~ControlBlock();
    zorva::HostFree(block);
  }

  void Swap(mlSharedPtr& other) noexcept {
    std::swap(object_, other.object_);
    std::swap(block_, other.block_);
  }

  // The object, or null for an empty handle; valid while this handle holds it.
  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  bool IsNull() const noexcept { return object_ == nullptr; }
  bool NotNull() const noexcept { return object_ != nullptr; }

  // Handles sharing the object (0 for an empty handle); a snapshot only.
  uint32_t UseCount() const noexcept {
    return block_ == nullptr ? 0 : block_->use.load(std::memory_order_relaxed);
  }

 private:
  struct ControlBlock {
    std::atomic<uint32_t> use{1};
    std::atomic<uint32_t> weak{1};
    alignas(T) unsigned char storage[sizeof(T)];
  };
  static_assert(alignof(ControlBlock) <= 16, "the host allocator aligns blocks to 16 bytes");

  T* object_;
  ControlBlock* block_;
};

#endif  // ZORVA_CORE_MODEL_SHARED_PTR_H
