// cg_attribute_readers.cpp - typed array attributes out of parameter trees.
#include "zorva_core/graph/cg_attribute_readers.h"

#include <cinttypes>
#include <cstdio>

#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"

namespace {

// The parameter's elements when it has exactly `type` and at least one
// value, else null; `count` receives the element count.
const void* ElementsOf(const mlParameter* p, int32_t type, uint32_t* count) {
  if (p == nullptr || p->Type() != type || p->Count() == 0) return nullptr;
  *count = p->Count();
  return p->GetDataPointer(type, p->Count());
}

template <typename T>
bool Fallback(mlVector<T>& out, const mlVector<T>* fallback) {
  if (fallback != nullptr) out = *fallback;
  return false;
}

template <typename T>
bool CopyExact(const mlParameterTree& tree, const char* name, int32_t type, mlVector<T>& out,
               const mlVector<T>* fallback) {
  uint32_t n = 0;
  const T* data = static_cast<const T*>(ElementsOf(tree.FindParameter(name), type, &n));
  if (data == nullptr) return Fallback(out, fallback);
  out.Assign(data, data + n);
  return true;
}

// As CopyExact, but a present parameter first resizes `out` to its element
// count (new elements 0), whatever its type.
template <typename T>
bool CopySized(const mlParameterTree& tree, const char* name, int32_t type, mlVector<T>& out,
               const mlVector<T>* fallback) {
  const mlParameter* p = tree.FindParameter(name);
  if (p != nullptr) out.Resize(p->Count(), T(0));
  uint32_t n = 0;
  const T* data = static_cast<const T*>(ElementsOf(p, type, &n));
  if (data == nullptr) return Fallback(out, fallback);
  out.Assign(data, data + n);
  return true;
}

// Element i of an integer or floating-point parameter as the wanted type.
template <typename T>
bool ConvertAny(const mlParameter* p, bool allowFloat, mlVector<T>& out) {
  if (p == nullptr || p->Count() == 0) return false;
  const uint32_t n = p->Count();
  const void* data = p->GetDataPointer(p->Type(), n);
  if (data == nullptr) return false;
  switch (p->Type()) {
    case PARAM_TYPE_INT8:
    case PARAM_TYPE_INT16:
    case PARAM_TYPE_INT32:
    case PARAM_TYPE_INT64:
      break;
    case PARAM_TYPE_FP32:
    case PARAM_TYPE_FP64:
      if (!allowFloat) return false;
      break;
    default:
      return false;
  }
  out.Resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    switch (p->Type()) {
      case PARAM_TYPE_INT8: out[i] = static_cast<T>(static_cast<const int8_t*>(data)[i]); break;
      case PARAM_TYPE_INT16: out[i] = static_cast<T>(static_cast<const int16_t*>(data)[i]); break;
      case PARAM_TYPE_INT32: out[i] = static_cast<T>(static_cast<const int32_t*>(data)[i]); break;
      case PARAM_TYPE_INT64: out[i] = static_cast<T>(static_cast<const int64_t*>(data)[i]); break;
      case PARAM_TYPE_FP32: out[i] = static_cast<T>(static_cast<const float*>(data)[i]); break;
      default: out[i] = static_cast<T>(static_cast<const double*>(data)[i]); break;
    }
  }
  return true;
}

}  // namespace

bool ReadArrayParameter_FP64(const mlParameterTree& tree, const char* name, mlVector<double>& out,
                             const mlVector<double>* fallback) {
  return CopyExact(tree, name, PARAM_TYPE_FP64, out, fallback);
}

bool ReadArrayParameter_FP64Any(const mlParameterTree& tree, const char* name, mlVector<double>& out,
                                const mlVector<double>* fallback) {
  if (ConvertAny(tree.FindParameter(name), true, out)) return true;
  return Fallback(out, fallback);
}

bool ReadArrayParameter_FP32(const mlParameterTree& tree, const char* name, mlVector<float>& out,
                             const mlVector<float>* fallback) {
  return CopySized(tree, name, PARAM_TYPE_FP32, out, fallback);
}

bool ReadArrayParameter_INT64(const mlParameterTree& tree, const char* name, mlVector<int64_t>& out,
                              const mlVector<int64_t>* fallback) {
  return CopySized(tree, name, PARAM_TYPE_INT64, out, fallback);
}

bool ReadIntListParameter(const mlParameterTree& tree, const char* name, mlVector<int32_t>& out,
                          const mlVector<int32_t>* fallback) {
  // Integers wider than 32 bits keep their low bits, as the conversion to the
  // list's element type does everywhere else in the library.
  mlVector<int64_t> wide;
  if (!ConvertAny(tree.FindParameter(name), false, wide)) return Fallback(out, fallback);
  out.Resize(wide.Count());
  for (uint64_t i = 0; i < wide.Count(); ++i) out[i] = static_cast<int32_t>(static_cast<uint32_t>(wide[i]));
  return true;
}

bool ReadStringArrayParameter(const mlParameterTree& tree, const char* key, mlVector<mlString>& out) {
  out.Clear();
  const mlParameterTree* sub = tree.FindSubtree(key);
  if (sub == nullptr) return false;
  const mlParameter* len = sub->FindParameter("arrlen");
  const int64_t n = len != nullptr ? len->GetValue_int64(-1, nullptr) : -1;
  if (n <= 0) return false;
  // Elements are looked up one by one, so a hostile length fails at the first
  // missing index instead of reserving memory for it.
  for (int64_t i = 0; i < n; ++i) {
    char index[24];
    std::snprintf(index, sizeof index, "%" PRId64, i);
    const mlParameter* element = sub->FindParameter(index);
    const char* text = element != nullptr && !element->IsArray() ? element->GetString() : nullptr;
    if (text == nullptr) {
      out.Clear();
      return false;
    }
    out.PushBack(mlString(text));
  }
  return true;
}
