// host_array.h - a fixed-size array of plain values in one host block, for buffers sized once at load.
//
// HostArray<T> owns one host block of n elements. Unlike mlVector, running
// out of memory is not fatal: Allocate answers false and leaves the array
// empty, so an engine whose sizes come from a model file can refuse with a
// code. It never grows; it is move-free and copy-free (one owner).
#ifndef ZORVA_CORE_CLUSTERING_HOST_ARRAY_H
#define ZORVA_CORE_CLUSTERING_HOST_ARRAY_H

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zorva_core/core/host_memory.h"

namespace ClusteringUnsupervised {

template <typename T>
class HostArray {
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                "HostArray holds plain values only");

 public:
  HostArray() : data_(nullptr), count_(0) {}
  ~HostArray() { Release(); }
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;

  // n elements (all bytes zero when `zeroed`, else left as the host gives
  // them), replacing what the array held. False, with the array empty, when
  // the size overflows or the host has no memory.
  bool Allocate(uint64_t n, bool zeroed) {
    Release();
    if (n == 0) return true;
    if (n > ~uint64_t(0) / sizeof(T)) return false;
    void* block = zorva::HostAllocate(n * sizeof(T));
    if (block == nullptr) return false;
    if (zeroed) std::memset(block, 0, n * sizeof(T));
    data_ = static_cast<T*>(block);
    count_ = n;
    return true;
  }
  void Release() {
    zorva::HostFree(data_);
    data_ = nullptr;
    count_ = 0;
  }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  uint64_t Count() const { return count_; }
  T& operator[](uint64_t i) {
    assert(i < count_ && "HostArray index out of range");
    return data_[i];
  }
  const T& operator[](uint64_t i) const {
    assert(i < count_ && "HostArray index out of range");
    return data_[i];
  }

 private:
  T* data_;
  uint64_t count_;
};

}  // namespace ClusteringUnsupervised

#endif  // ZORVA_CORE_CLUSTERING_HOST_ARRAY_H
