// module_trace.cpp - trace lines of module objects.
#include "VxMachineLearningModel/module_trace.h"

#include <cstdarg>

// Filters an object's trace lines by its current level and forwards the unformatted arguments to
// the object server.
uint32_t ModuleTrace::MaskForLevel(int32_t level) {
  switch (level) {
    case 3:
      return kVxTraceMaskLevel3;
    case 2:
      return kVxTraceMaskLevel2;
    case 1:
      return kVxTraceMaskLevel1;
    default:
      return kVxTraceMaskPlain;
  }
}

void ModuleTrace::Trace(int32_t level, const char* format, ...) const {
  // Both pointers are read at each call, so lines before the server is set are dropped.
  IVxObjectServer* server = server_ != nullptr ? *server_ : nullptr;
  if (server == nullptr || trace_level_ == nullptr || *trace_level_ < level) return;
  va_list args;
  va_start(args, format);
  server->TraceMasked(MaskForLevel(level), format, args);
  va_end(args);
}
