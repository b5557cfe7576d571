// ml_vector.h - the library's growable array.
//
// mlVector<T> owns a contiguous block of T from the host allocator. Growth
// by one or a few elements (Resize, Insert, PushBack, EmplaceBack) takes
// max(2 x capacity, required count); operations that state a final size
// (constructors, Reserve, Assign) take exactly the required count; nothing
// ever shrinks the block except Deallocate and destruction. Running out of
// memory ends in the fatal allocation stop; At() outside the elements in the
// fatal range stop. A vector belongs to one owner and one thread at a time.
//
// Elements: plain values are copied byte-wise and zeroed when created
// without a value. Other types are copy- or move-constructed. When the block
// grows, elements are relocated by moving (inner vectors, owned pointers and
// any type without a copy constructor: the new element takes the old one's
// block) unless mlRelocatesByCopy<T> says they are copied (mlString). New
// elements made from a value are constructed before the old block goes, so
// the value may live inside the vector itself.
//
// Owned polymorphic objects are held as mlVector<mlOwnedPtr<T>>, which is
// move-only (copying it would delete the objects twice).
#ifndef ZORVA_CORE_CORE_ML_VECTOR_H
#define ZORVA_CORE_CORE_ML_VECTOR_H

#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "zorva_core/core/fatal_error.h"
#include "zorva_core/core/host_memory.h"

// True for element types that a growing vector copies (and then destroys)
// instead of moving; specialise it for such types.
template <typename T>
struct mlRelocatesByCopy : std::false_type {};

class mlString;
// Relocated strings are copied: each gets a block of exactly its size.
template <>
struct mlRelocatesByCopy<mlString> : std::true_type {};

template <typename T>
class mlVector {
 public:
  typedef T value_type;
  typedef T* iterator;
  typedef const T* const_iterator;

  // Empty: no block.
  mlVector() noexcept : data_(nullptr), count_(0), capacity_(0) {}
  // n zeroed or default-constructed elements; capacity exactly n.
  explicit mlVector(uint64_t n) : mlVector() {
    if (n == 0) return;
    data_ = _AllocateBlock(n);
    capacity_ = n;
    _ConstructDefault(data_, n);
    count_ = n;
  }
  // n copies of value; capacity exactly n.
  mlVector(uint64_t n, const T& value) : mlVector() {
    if (n == 0) return;
    data_ = _AllocateBlock(n);
    capacity_ = n;
    _ConstructFill(data_, n, value);
    count_ = n;
  }
  // Copies of [first, last); capacity exactly its length.
  mlVector(const T* first, const T* last) : mlVector() {
    uint64_t n = static_cast<uint64_t>(last - first);
    if (first == nullptr || n == 0) return;
    data_ = _AllocateBlock(n);
    capacity_ = n;
    _ConstructCopies(data_, first, n);
    count_ = n;
  }
  // A block of the source's capacity (not its count), elements copied.
  mlVector(const mlVector& other) : mlVector() {
    if (other.capacity_ == 0) return;
    data_ = _AllocateBlock(other.capacity_);
    capacity_ = other.capacity_;
    _ConstructCopies(data_, other.data_, other.count_);
    count_ = other.count_;
  }
  // Takes the other's block; the other is left empty.
  mlVector(mlVector&& other) noexcept : data_(other.data_), count_(other.count_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.count_ = 0;
    other.capacity_ = 0;
  }
  ~mlVector() { Deallocate(); }

  // The contents become copies of the other's elements (Assign).
  mlVector& operator=(const mlVector& other) {
    if (this != &other) Assign(other.begin(), other.end());
    return *this;
  }
  mlVector& operator=(mlVector&& other) noexcept {
    if (this != &other) {
      Deallocate();
      data_ = other.data_;
      count_ = other.count_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.count_ = 0;
      other.capacity_ = 0;
    }
    return *this;
  }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  uint64_t Count() const { return count_; }
  uint64_t Capacity() const { return capacity_; }
  bool Empty() const { return count_ == 0; }

  // Unchecked access (asserted in debug builds).
  T& operator[](uint64_t i) {
    assert(i < count_ && "mlVector index out of range");
    return data_[i];
  }
  const T& operator[](uint64_t i) const {
    assert(i < count_ && "mlVector index out of range");
    return data_[i];
  }
  // Checked access: i >= Count() is the fatal range stop.
  T& At(uint64_t i) {
    if (i >= count_) mlFatalStop(zorva::kFatalOutOfRange);
    return data_[i];
  }
  const T& At(uint64_t i) const {
    if (i >= count_) mlFatalStop(zorva::kFatalOutOfRange);
    return data_[i];
  }
  T& Front() { return (*this)[0]; }
  const T& Front() const { return (*this)[0]; }
  T& Back() { return (*this)[count_ - 1]; }
  const T& Back() const { return (*this)[count_ - 1]; }

  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

  // When the capacity is below n: a block of exactly n, elements relocated.
  void Reserve(uint64_t n) {
    if (capacity_ >= n) return;
    T* block = _AllocateBlock(n);
    _RelocateInto(block);
    capacity_ = n;
  }

  // Grows with zeroed / default elements, or destroys elements from the back.
  void Resize(uint64_t n) {
    if (n > count_) {
      if (n > capacity_) {
        uint64_t capacity = _GrownCapacity(n);
        T* block = _AllocateBlock(capacity);
        _ConstructDefault(block + count_, n - count_);
        _RelocateInto(block);
        capacity_ = capacity;
      } else {
        _ConstructDefault(data_ + count_, n - count_);
      }
      count_ = n;
    } else {
      Truncate(n);
    }
  }
  // Grows with copies of value (which may lie inside this vector), or
  // destroys elements from the back.
  void Resize(uint64_t n, const T& value) {
    if (n > count_) {
      if (n > capacity_) {
        uint64_t capacity = _GrownCapacity(n);
        T* block = _AllocateBlock(capacity);
        _ConstructFill(block + count_, n - count_, value);
        _RelocateInto(block);
        capacity_ = capacity;
      } else {
        _ConstructFill(data_ + count_, n - count_, value);
      }
      count_ = n;
    } else {
      Truncate(n);
    }
  }

  // Destroys the elements from the last down to index n; the block stays.
  // n >= Count() does nothing.
  void Truncate(uint64_t n) {
    while (count_ > n) {
      --count_;
      data_[count_].~T();
    }
  }

  // n copies of value; a capacity below n is replaced by a block of exactly n.
  void Assign(uint64_t n, const T& value) {
    if (capacity_ < n) {
      T* block = _AllocateBlock(n);
      _ConstructFill(block, n, value);
      _DestroyAll();
      zorva::HostFree(data_);
      data_ = block;
      capacity_ = n;
      count_ = n;
      return;
    }
    uint64_t common = n < count_ ? n : count_;
    for (uint64_t i = 0; i < common; ++i) data_[i] = value;
    if (n > count_) {
      _ConstructFill(data_ + count_, n - count_, value);
      count_ = n;
    } else {
      Truncate(n);
    }
  }
  // The contents become copies of [first, last) (which may lie inside this
  // vector): with too little capacity exactly its length is reserved.
  void Assign(const T* first, const T* last) {
    uint64_t n = first == nullptr ? 0 : static_cast<uint64_t>(last - first);
    if (capacity_ < n) {
      // A range longer than the capacity cannot lie inside this vector.
      _DestroyAll();
      zorva::HostFree(data_);
      data_ = _AllocateBlock(n);
      capacity_ = n;
      _ConstructCopies(data_, first, n);
      count_ = n;
      return;
    }
    uint64_t common = n < count_ ? n : count_;
    for (uint64_t i = 0; i < common; ++i) data_[i] = first[i];
    if (n > count_) {
      _ConstructCopies(data_ + count_, first + count_, n - count_);
      count_ = n;
    } else {
      Truncate(n);
    }
  }

  // Inserts copies of [first, last) before `position` (a pointer into this
  // vector, end() appends) and returns the position of the first inserted
  // element. An empty range changes nothing. The range may lie inside this
  // vector. A position outside [begin(), end()] is the fatal range stop.
  T* Insert(T* position, const T* first, const T* last) {
    uint64_t index = static_cast<uint64_t>(position - data_);
    if (position < data_ || index > count_) mlFatalStop(zorva::kFatalOutOfRange);
    if (first == nullptr || last <= first) return position;
    uint64_t n = static_cast<uint64_t>(last - first);
    if (data_ != nullptr && first < data_ + capacity_ && last > data_) {
      // Shifting the tail would overwrite the range: insert from a copy.
      mlVector copy(first, last);
      return Insert(position, copy.begin(), copy.end());
    }
    if (count_ + n > capacity_) {
      uint64_t capacity = _GrownCapacity(count_ + n);
      T* block = _AllocateBlock(capacity);
      _ConstructCopies(block + index, first, n);
      _RelocateRange(block, data_, index);
      _RelocateRange(block + index + n, data_ + index, count_ - index);
      zorva::HostFree(data_);
      data_ = block;
      capacity_ = capacity;
      count_ += n;
      return data_ + index;
    }
    if constexpr (std::is_trivially_copyable<T>::value) {
      std::memmove(static_cast<void*>(data_ + index + n), data_ + index, (count_ - index) * sizeof(T));
      std::memcpy(static_cast<void*>(data_ + index), first, n * sizeof(T));
    } else {
      for (uint64_t i = count_; i-- > index;) {
        if (i + n >= count_) {
          _ConstructRelocated(data_ + i + n, data_ + i);
        } else {
          _AssignRelocated(data_ + i + n, data_ + i);
        }
      }
      for (uint64_t k = 0; k < n; ++k) {
        uint64_t slot = index + k;
        if (slot < count_) {
          data_[slot] = first[k];
        } else {
          ::new (static_cast<void*>(data_ + slot)) T(first[k]);
        }
      }
    }
    count_ += n;
    return data_ + index;
  }
  // Inserts one copy of value before position.
  T* Insert(T* position, const T& value) { return Insert(position, &value, &value + 1); }

  // Appends a copy or a moved value (which may lie inside this vector);
  // growth max(2 x capacity, count + 1). Returns the new element.
  T& PushBack(const T& value) { return EmplaceBack(value); }
  T& PushBack(T&& value) { return EmplaceBack(std::move(value)); }
  template <typename... Args>
  T& EmplaceBack(Args&&... args) {
    if (count_ == capacity_) {
      uint64_t capacity = _GrownCapacity(count_ + 1);
      T* block = _AllocateBlock(capacity);
      ::new (static_cast<void*>(block + count_)) T(std::forward<Args>(args)...);
      _RelocateInto(block);
      capacity_ = capacity;
    } else {
      ::new (static_cast<void*>(data_ + count_)) T(std::forward<Args>(args)...);
    }
    ++count_;
    return data_[count_ - 1];
  }
  // Destroys the last element; nothing on an empty vector.
  void PopBack() {
    if (count_ != 0) Truncate(count_ - 1);
  }

  // Removes min(n, Count() - index) elements at index, moving the tail down.
  // index > Count() is the fatal range stop.
  void Erase(uint64_t index, uint64_t n = 1) {
    if (index > count_) mlFatalStop(zorva::kFatalOutOfRange);
    uint64_t removed = n < count_ - index ? n : count_ - index;
    if (removed == 0) return;
    for (uint64_t i = index; i + removed < count_; ++i) _AssignRelocated(data_ + i, data_ + i + removed);
    Truncate(count_ - removed);
  }

  // Destroys every element; the block stays.
  void Clear() { Truncate(0); }
  // Destroys every element and frees the block; the vector is empty again.
  void Deallocate() {
    _DestroyAll();
    if (capacity_ != 0 && data_ != nullptr) zorva::HostFree(data_);
    data_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }
  void Swap(mlVector& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  static constexpr bool kCopyOnRelocate = mlRelocatesByCopy<T>::value;

  static T* _AllocateBlock(uint64_t n) {
    static_assert(alignof(T) <= 16, "the host allocator aligns blocks to 16 bytes");
    if (n > ~static_cast<uint64_t>(0) / sizeof(T)) mlFatalStop(zorva::kFatalAllocationFailure);
    return static_cast<T*>(zorva::HostAllocateOrDie(n * sizeof(T)));
  }
  uint64_t _GrownCapacity(uint64_t required) const {
    uint64_t doubled = capacity_ > ~static_cast<uint64_t>(0) / 2 ? ~static_cast<uint64_t>(0) : 2 * capacity_;
    return doubled > required ? doubled : required;
  }
  static void _ConstructDefault(T* at, uint64_t n) {
    if constexpr (std::is_trivially_default_constructible<T>::value && std::is_trivially_copyable<T>::value) {
      std::memset(static_cast<void*>(at), 0, n * sizeof(T));
    } else {
      for (uint64_t i = 0; i < n; ++i) ::new (static_cast<void*>(at + i)) T();
    }
  }
  static void _ConstructFill(T* at, uint64_t n, const T& value) {
    for (uint64_t i = 0; i < n; ++i) ::new (static_cast<void*>(at + i)) T(value);
  }
  static void _ConstructCopies(T* at, const T* from, uint64_t n) {
    if constexpr (std::is_trivially_copyable<T>::value) {
      if (n != 0) std::memcpy(static_cast<void*>(at), from, n * sizeof(T));
    } else {
      for (uint64_t i = 0; i < n; ++i) ::new (static_cast<void*>(at + i)) T(from[i]);
    }
  }
  static void _ConstructRelocated(T* at, T* from) {
    if constexpr (kCopyOnRelocate) {
      ::new (static_cast<void*>(at)) T(*from);
    } else {
      ::new (static_cast<void*>(at)) T(std::move(*from));
    }
  }
  static void _AssignRelocated(T* at, T* from) {
    if constexpr (kCopyOnRelocate) {
      *at = *from;
    } else {
      *at = std::move(*from);
    }
  }
  // Relocates n elements into raw memory of another block and destroys them.
  static void _RelocateRange(T* to, T* from, uint64_t n) {
    if constexpr (std::is_trivially_copyable<T>::value) {
      if (n != 0) std::memcpy(static_cast<void*>(to), from, n * sizeof(T));
    } else {
      for (uint64_t i = 0; i < n; ++i) {
        _ConstructRelocated(to + i, from + i);
        from[i].~T();
      }
    }
  }
  // Moves all elements into `block`, frees the old block and installs the
  // new one (the caller sets the capacity).
  void _RelocateInto(T* block) {
    _RelocateRange(block, data_, count_);
    if (data_ != nullptr) zorva::HostFree(data_);
    data_ = block;
  }
  void _DestroyAll() {
    if constexpr (!std::is_trivially_destructible<T>::value) {
      for (uint64_t i = count_; i-- > 0;) data_[i].~T();
    }
    count_ = 0;
  }

  T* data_;
  uint64_t count_;
  uint64_t capacity_;
};

#endif  // ZORVA_CORE_CORE_ML_VECTOR_H
