// cg_attribute_writers.cpp - typed attribute values into parameter trees.
#include "zorva_core/graph/cg_attribute_writers.h"

#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"

namespace {

// Wraps a value or a vector as one named parameter and adds it to a tree, turning the tree's null
// answer into false. Scalars are built in the public functions and pass through AddScalar; arrays
// go through AddArray unchanged or through AddConverted element by element. The public functions
// fix the stored type, so callers never pass a type code themselves.
bool AddScalar(mlParameterTree& tree, const mlParameter& p) {
  return tree.AddParameter(p, PARAM_ADD_OVERWRITE) != nullptr;
}

// The type code must describe To, not From, since the tree is given the converted buffer. An empty
// vector is refused before that buffer is made.
template <typename From, typename To>
bool AddConverted(mlParameterTree& tree, const char* name, const mlVector<From>& values, int32_t type) {
  if (values.Count() == 0) return false;
  mlVector<To> converted(values.Count());
  for (uint64_t i = 0; i < values.Count(); ++i) converted[i] = static_cast<To>(values[i]);
  return tree.AddArrayParameter(name, converted.Data(), type, converted.Count(), PARAM_ADD_OVERWRITE) != nullptr;
}

// The type code must match T; nothing here checks that the two agree.
template <typename T>
bool AddArray(mlParameterTree& tree, const char* name, const mlVector<T>& values, int32_t type) {
  if (values.Count() == 0) return false;
  return tree.AddArrayParameter(name, values.Data(), type, values.Count(), PARAM_ADD_OVERWRITE) != nullptr;
}

}  // namespace

bool AddInt64Attribute(mlParameterTree& tree, const char* name, int64_t value) {
  mlParameter p(name);
  p.SetValue_int64(value);
  return AddScalar(tree, p);
}

bool AddBoolAttribute(mlParameterTree& tree, const char* name, bool value) {
  mlParameter p(name);
  p.SetValue_bool(value);
  return AddScalar(tree, p);
}

bool AddFP64Attribute(mlParameterTree& tree, const char* name, double value) {
  mlParameter p(name);
  p.SetValue_fp64(value);
  return AddScalar(tree, p);
}

bool AddStringAttribute(mlParameterTree& tree, const char* name, const char* text) {
  return AddScalar(tree, mlParameter(name, text));
}

bool AddFP64ArrayAttribute(mlParameterTree& tree, const char* name, const mlVector<double>& values) {
  return AddArray(tree, name, values, PARAM_TYPE_FP64);
}

bool AddInt32ArrayAttribute(mlParameterTree& tree, const char* name, const mlVector<int32_t>& values) {
  return AddArray(tree, name, values, PARAM_TYPE_INT32);
}

bool AddInt64ArrayAttribute(mlParameterTree& tree, const char* name, const mlVector<int64_t>& values) {
  return AddArray(tree, name, values, PARAM_TYPE_INT64);
}

// Narrowing rounds to the nearest float, so 0.1 is stored as about 0.100000001. Use the FP64
// variant where the exact double matters.
bool AddFP32ArrayAttribute(mlParameterTree& tree, const char* name, const mlVector<double>& values) {
  return AddConverted<double, float>(tree, name, values, PARAM_TYPE_FP32);
}

// The vector's element type selects this overload: an int32 list lands here and is widened without
// loss, so readers that accept only INT64 can take it.
bool AddInt64ArrayAttribute(mlParameterTree& tree, const char* name, const mlVector<int32_t>& values) {
  return AddConverted<int32_t, int64_t>(tree, name, values, PARAM_TYPE_INT64);
}
