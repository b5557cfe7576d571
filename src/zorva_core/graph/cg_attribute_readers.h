// cg_attribute_readers.h - array attributes read from a parameter tree.
//
// Shared by the graph operators and by the families whose tables have the
// same array form (random forest, SVM). Each reader looks the named parameter
// up directly in `tree` (no path search beyond FindParameter) and never logs:
// the caller knows what a missing array means and says so.
//
// On success the destination holds the values and the answer is true. On
// failure (absent, empty or of a type the reader does not take) the
// destination becomes a copy of `fallback` when one is given and is left as
// it was otherwise, and the answer is false.
#ifndef ZORVA_CORE_GRAPH_CG_ATTRIBUTE_READERS_H
#define ZORVA_CORE_GRAPH_CG_ATTRIBUTE_READERS_H

#include <cstdint>

#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"

class mlParameterTree;

// An FP64 array or scalar with at least one value.
bool ReadArrayParameter_FP64(const mlParameterTree& tree, const char* name, mlVector<double>& out,
                             const mlVector<double>* fallback);
// As ReadArrayParameter_FP64, but INT8 to INT64, FP32 or FP64, each value
// converted to double.
bool ReadArrayParameter_FP64Any(const mlParameterTree& tree, const char* name, mlVector<double>& out,
                                const mlVector<double>* fallback);
// An FP32 array or scalar with at least one value. When the parameter exists
// `out` is first resized to its element count (new elements 0), so a failure
// on a present parameter of another type leaves that many zeros unless a
// fallback replaces them.
bool ReadArrayParameter_FP32(const mlParameterTree& tree, const char* name, mlVector<float>& out,
                             const mlVector<float>* fallback);
// An INT64 array or scalar with at least one value; a present parameter
// resizes `out` first, as for ReadArrayParameter_FP32.
bool ReadArrayParameter_INT64(const mlParameterTree& tree, const char* name, mlVector<int64_t>& out,
                              const mlVector<int64_t>* fallback);
// An INT8 to INT64 array or scalar with at least one value, each value
// converted to int32 (cut to its low 32 bits, as a C++ conversion does).
bool ReadIntListParameter(const mlParameterTree& tree, const char* name, mlVector<int32_t>& out,
                          const mlVector<int32_t>* fallback);
// The subtree `key` holding INT64 "arrlen" = n > 0 and the STRING scalars
// "0" .. "n-1". False (out cleared) when any part is missing or not text.
bool ReadStringArrayParameter(const mlParameterTree& tree, const char* key, mlVector<mlString>& out);

#endif  // ZORVA_CORE_GRAPH_CG_ATTRIBUTE_READERS_H
