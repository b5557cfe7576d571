// cg_operator_support.h - small pieces every operator file uses: scalar
// attribute reads and the log entry of a failed add.
#ifndef ZORVA_CORE_GRAPH_CG_OPERATOR_SUPPORT_H
#define ZORVA_CORE_GRAPH_CG_OPERATOR_SUPPORT_H

#include <cstdint>

#include "zorva_core/core/return_codes.h"

class mlParameterTree;

namespace zorva {
namespace cg {

// An integer of any width (scalar or one-element array) or the fallback,
// saturated to the int32 range so that a hostile value stays out of range
// instead of wrapping into it.
int32_t ReadInt32Attribute(const mlParameterTree& tree, const char* name, int32_t fallback);
// A BOOL scalar or one-element array, else the fallback.
bool ReadBoolAttribute(const mlParameterTree& tree, const char* name, bool fallback);
// An FP32 or FP64 scalar or one-element array, else the fallback.
double ReadRealAttribute(const mlParameterTree& tree, const char* name, double fallback);
// True when the parameter exists.
bool HasAttribute(const mlParameterTree& tree, const char* name);
// Logs a refused add to an attribute tree (empty message) and answers 15.
// The entry names the caller's file and line (the defaults), since without
// a message they are what tells which add failed.
mlReturnCode AddFailed(const char* function, const void* instance, const char* file = __builtin_FILE(),
                       int32_t line = __builtin_LINE());
// True when a real attribute differs from its default (NaN always does).
inline bool Differs(double value, double fallback) { return !(value == fallback); }

}  // namespace cg
}  // namespace zorva

#endif  // ZORVA_CORE_GRAPH_CG_OPERATOR_SUPPORT_H
