// owned_ptr.h - sole owner of one library object.
//
// mlOwnedPtr<T> deletes its object (through the object's virtual deleting
// destructor, so the memory goes back to the allocator of the object's own
// class) when it is destroyed or reset. It is move-only, and so is any
// mlVector of them: two owners of one object would delete it twice.
#ifndef ZORVA_CORE_CORE_OWNED_PTR_H
#define ZORVA_CORE_CORE_OWNED_PTR_H

#include <type_traits>

template <typename T>
class mlOwnedPtr {
 public:
  mlOwnedPtr() noexcept : object_(nullptr) {}
  // Takes ownership of object (may be null).
  explicit mlOwnedPtr(T* object) noexcept : object_(object) {}
  mlOwnedPtr(mlOwnedPtr&& other) noexcept : object_(other.Release()) {}
  template <typename U, typename = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
  mlOwnedPtr(mlOwnedPtr<U>&& other) noexcept : object_(other.Release()) {}  // NOLINT: like a pointer
  mlOwnedPtr& operator=(mlOwnedPtr&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  mlOwnedPtr(const mlOwnedPtr&) = delete;
  mlOwnedPtr& operator=(const mlOwnedPtr&) = delete;
  ~mlOwnedPtr() { delete object_; }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Gives up ownership and returns the object.
  T* Release() noexcept {
    T* object = object_;
    object_ = nullptr;
    return object;
  }
  // Deletes the current object and takes `object`.
  void Reset(T* object = nullptr) noexcept {
    T* old = object_;
    object_ = object;
    delete old;
  }

 private:
  T* object_;
};

#endif  // ZORVA_CORE_CORE_OWNED_PTR_H
