// cg_attribute_writers.h - attribute values added to a parameter tree.
//
// Shared by the graph, its operators and the exports. Each adds one
// parameter in overwrite mode (a name present already is replaced in its
// place) and answers false when the tree refuses it (a locked tree, a name
// with '/', an empty array); nothing here logs: the caller logs under its
// own name.
#ifndef ZORVA_CORE_GRAPH_CG_ATTRIBUTE_WRITERS_H
#define ZORVA_CORE_GRAPH_CG_ATTRIBUTE_WRITERS_H

#include <cstdint>

#include "zorva_core/core/ml_vector.h"

class mlParameterTree;

bool AddInt64Attribute(mlParameterTree& tree, const char* name, int64_t value);
bool AddBoolAttribute(mlParameterTree& tree, const char* name, bool value);
bool AddFP64Attribute(mlParameterTree& tree, const char* name, double value);
bool AddStringAttribute(mlParameterTree& tree, const char* name, const char* text);
// Arrays of the values as they are; false for an empty vector.
bool AddFP64ArrayAttribute(mlParameterTree& tree, const char* name, const mlVector<double>& values);
bool AddInt32ArrayAttribute(mlParameterTree& tree, const char* name, const mlVector<int32_t>& values);
bool AddInt64ArrayAttribute(mlParameterTree& tree, const char* name, const mlVector<int64_t>& values);
// Arrays converted: doubles narrowed to FP32, int32 values widened to INT64.
bool AddFP32ArrayAttribute(mlParameterTree& tree, const char* name, const mlVector<double>& values);
bool AddInt64ArrayAttribute(mlParameterTree& tree, const char* name, const mlVector<int32_t>& values);

#endif  // ZORVA_CORE_GRAPH_CG_ATTRIBUTE_WRITERS_H
