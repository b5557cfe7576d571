// io_data.h - the records that cross the engine interface: data type codes
// of prediction buffers, the buffers of one call, and what an engine accepts.
//
// All three are plain values owned by the caller. IODataBuffers only points
// at the caller's buffers; it never owns or frees them.
#ifndef ZORVA_CORE_MODEL_IO_DATA_H
#define ZORVA_CORE_MODEL_IO_DATA_H

#include <cstdint>

#include "zorva_core/core/ordered_containers.h"

// Element type of a prediction buffer (one unsigned byte). No other value is
// a data type; the host refuses other codes before a call reaches an engine.
enum IODataType : uint8_t {
  IO_TYPE_INT8 = 10,
  IO_TYPE_INT16 = 20,
  IO_TYPE_INT32 = 30,
  IO_TYPE_INT64 = 40,
  IO_TYPE_FP32 = 60,
  IO_TYPE_FP64 = 70,
  // One composite record per sample (the indexed 3-D affine engine's input).
  IO_TYPE_COMPOSITE = 99,
};

// True for the seven codes above.
bool IsIODataType(uint8_t code);
// Bytes per element of the six numeric codes; 0 for the composite record and
// any other code (the composite engine knows its own record size).
uint32_t IODataTypeElementSize(uint8_t code);
// "IO_TYPE_INT8" ... for the seven codes; "IO_TYPE_UNKNOWN" otherwise. Static.
const char* IODataTypeName(uint8_t code);

// The buffers of one prediction call. Counts are elements, not bytes.
struct IODataBuffers {
  const void* input = nullptr;
  uint32_t inputCount = 0;
  uint8_t inputType = 0;
  void* output = nullptr;
  uint32_t outputCount = 0;
  uint8_t outputType = 0;
};

// What an engine accepts, filled by Engine::GetIODataSpecification. A new
// record has zero dimensions, batch rows and concurrency and four empty sets.
struct IODataSpecification {
  // Values per sample.
  uint32_t inputDim = 0;
  uint32_t outputDim = 0;
  // Codes the engine converts from / to.
  DataTypeSet supportedInputTypes;
  DataTypeSet supportedOutputTypes;
  // Samples handled per internal batch (the multipredict count).
  uint32_t batchRows = 0;
  // Concurrency ids with their own working buffers: 0 .. maxConcurrency - 1.
  uint32_t maxConcurrency = 0;
  // Codes that need no conversion.
  DataTypeSet preferredInputTypes;
  DataTypeSet preferredOutputTypes;

  // Back to the state of a new record.
  void Clear();
};

#endif  // ZORVA_CORE_MODEL_IO_DATA_H
