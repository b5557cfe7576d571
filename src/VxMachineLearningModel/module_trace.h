// module_trace.h - the trace of one module object: lines sent to the host's
// object server when the object's trace level asks for them.
//
// Holds pointers to the object's trace level and to its server pointer (both
// owned by the object, which outlives the trace), so it follows their
// changes. Used in the host's system context.
#ifndef VXMACHINELEARNINGMODEL_MODULE_TRACE_H
#define VXMACHINELEARNINGMODEL_MODULE_TRACE_H

#include <cstdint>

#include "VxObjectServer.h"

class ModuleTrace {
 public:
  ModuleTrace(const int32_t* traceLevel, IVxObjectServer* const* server) : trace_level_(traceLevel), server_(server) {}

  // Sends the formatted line with the mask for `level` when there is a
  // server and the trace level is at least `level`; nothing otherwise.
  void Trace(int32_t level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  // The server's trace mask for a level: 0x81 for 3, 0x82 for 2, 0x84 for 1,
  // 0x80 for any other level.
  static uint32_t MaskForLevel(int32_t level);

 private:
  const int32_t* trace_level_;
  IVxObjectServer* const* server_;
};

#endif  // VXMACHINELEARNINGMODEL_MODULE_TRACE_H
