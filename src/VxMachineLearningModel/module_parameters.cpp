// module_parameters.cpp - fixed-size object parameters.
#include "VxMachineLearningModel/module_parameters.h"

#include <cstring>

// Copies parameters only when the caller's size matches the field exactly, so a refused write
// leaves the field unchanged; the text helpers build on that to keep strings terminated.
VxResult WriteFixedPara(void* field, uint32_t fieldSize, uint32_t size, const void* data) {
  if (size != fieldSize) return kVxErrBufferTooSmall;
  std::memcpy(field, data, fieldSize);
  return kVxOk;
}

VxResult WriteTextPara(char* field, uint32_t fieldSize, uint32_t size, const void* data) {
  const VxResult r = WriteFixedPara(field, fieldSize, size, data);
  if (r >= 0) field[fieldSize - 1] = '\0';
  return r;
}

void WipeBytes(void* field, uint32_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(field);
  for (uint32_t i = 0; i < size; ++i) p[i] = 0;
}

// The scan stops at fieldSize, so a field without a zero byte yields fieldSize.
uint32_t TextParaLength(const char* field, uint32_t fieldSize) {
  uint32_t n = 0;
  while (n < fieldSize && field[n] != '\0') ++n;
  return n;
}
