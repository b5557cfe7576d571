// io_data.cpp - data type codes of prediction buffers.
#include "zorva_core/model/io_data.h"

// Classifies the one-byte type codes of prediction buffers through three separate switches. They
// take a plain byte, not the enum, so a new code missing from one of them falls silently to its
// default.
bool IsIODataType(uint8_t code) {
  switch (code) {
    case IO_TYPE_INT8:
    case IO_TYPE_INT16:
    case IO_TYPE_INT32:
    case IO_TYPE_INT64:
    case IO_TYPE_FP32:
    case IO_TYPE_FP64:
    case IO_TYPE_COMPOSITE:
      return true;
    default:
      return false;
  }
}

uint32_t IODataTypeElementSize(uint8_t code) {
  switch (code) {
    case IO_TYPE_INT8:
      return 1;
    case IO_TYPE_INT16:
      return 2;
    case IO_TYPE_INT32:
    case IO_TYPE_FP32:
      return 4;
    case IO_TYPE_INT64:
    case IO_TYPE_FP64:
      return 8;
    // Composite lands here too, so 0 alone does not mean an invalid code.
    default:
      return 0;
  }
}

const char* IODataTypeName(uint8_t code) {
  switch (code) {
    case IO_TYPE_INT8:
      return "IO_TYPE_INT8";
    case IO_TYPE_INT16:
      return "IO_TYPE_INT16";
    case IO_TYPE_INT32:
      return "IO_TYPE_INT32";
    case IO_TYPE_INT64:
      return "IO_TYPE_INT64";
    case IO_TYPE_FP32:
      return "IO_TYPE_FP32";
    case IO_TYPE_FP64:
      return "IO_TYPE_FP64";
    case IO_TYPE_COMPOSITE:
      return "IO_TYPE_COMPOSITE";
    default:
      return "IO_TYPE_UNKNOWN";
  }
}

// Members are reset one by one; a new field left out here would keep its old value in a reused
// record.
void IODataSpecification::Clear() {
  inputDim = 0;
  outputDim = 0;
  supportedInputTypes.Clear();
  supportedOutputTypes.Clear();
  batchRows = 0;
  maxConcurrency = 0;
  preferredInputTypes.Clear();
  preferredOutputTypes.Clear();
}
