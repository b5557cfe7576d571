// cg_operator_support.cpp - scalar attribute reads shared by the operators.
#include "zorva_core/graph/cg_operator_support.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_functions.h"

namespace zorva {
namespace cg {

int32_t ReadInt32Attribute(const mlParameterTree& tree, const char* name, int32_t fallback) {
  // The value is taken at 64 bits before the clamp, so a stored 3000000000 gives INT32_MAX, where
  // a plain cast would wrap to -1294967296. The fallback passes through the same clamp unchanged,
  // being an int32 already.
  const int64_t v = tree.GetValue_int64(name, fallback, nullptr);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool ReadBoolAttribute(const mlParameterTree& tree, const char* name, bool fallback) {
  // The parameter is looked up first because the typed read is made on it; when it is absent, the
  // fallback is returned here without any read.
  const mlParameter* p = tree.FindParameter(name);
  return p != nullptr ? p->GetValue_bool(fallback, nullptr) : fallback;
}

double ReadRealAttribute(const mlParameterTree& tree, const char* name, double fallback) {
  return tree.GetValue_fp64(name, fallback, nullptr);
}

bool HasAttribute(const mlParameterTree& tree, const char* name) { return tree.FindParameter(name) != nullptr; }

mlReturnCode AddFailed(const char* function, const void* instance, const char* file, int32_t line) {
  // The logged code is also the returned one, so a caller can log and leave with a single return
  // statement.
  mlLog_Printf(ML_LOG_LEVEL_ERROR, ZORVA_ERROR_INTERNAL_ALLOCATION, function, mlLog_FileNameFromPath(file, file), line,
               instance);
  return ZORVA_ERROR_INTERNAL_ALLOCATION;
}

}  // namespace cg
}  // namespace zorva
