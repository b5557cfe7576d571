// vx_ref.h - owning smart pointer for reference-counted host interfaces.
#ifndef HOST_VX_HOST_VX_REF_H
#define HOST_VX_HOST_VX_REF_H

#include <utility>

#include "VxCom.h"

namespace vxhost {

// Holds one reference to a T (anything with AddRef and Release) and releases
// it when reset or destroyed. Adopt() takes over a reference the caller
// already owns (an out parameter); the constructor from a raw pointer adds
// one.
template <typename T>
class VxRef {
 public:
  VxRef() = default;
  explicit VxRef(T* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  VxRef(const VxRef& other) : VxRef(other.p_) {}
  VxRef(VxRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  VxRef& operator=(VxRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~VxRef() { Reset(); }

  static VxRef Adopt(T* p) {
    VxRef r;
    r.p_ = p;
    return r;
  }

  void Reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // Address for an out parameter of type void**; releases what was held.
  void** OutVoid() {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }
  T** Out() {
    Reset();
    return &p_;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// Queries `iid` from `object` into a VxRef<T>; empty on failure.
template <typename T, typename U>
VxRef<T> QueryAs(U* object, const VxGuid& iid, VxResult* result = nullptr) {
  VxRef<T> out;
  VxResult r = kVxErrPointer;
  if (object != nullptr) r = object->QueryInterface(iid, out.OutVoid());
  if (result != nullptr) *result = r;
  if (r < 0) out.Detach();  // a failing query leaves null, but never trust it
  return out;
}

}  // namespace vxhost

#endif  // HOST_VX_HOST_VX_REF_H
