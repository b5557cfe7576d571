// mlp_io_conversion.h - rows of prediction buffers converted to and from the engines' element type.
//
// Buffer element types are the I/O data type codes: 10 int8, 20 int16,
// 30 int32, 40 int64, 60 float, 70 double. Into the element type T (float
// or double) values are taken exactly or rounded to nearest. Out of T:
//   60, 70   rounded to nearest (float) or exact;
//   30       truncated toward zero to a 32-bit integer;
//   40       truncated toward zero to a 64-bit integer;
//   10, 20   truncated toward zero to a 32-bit integer, its low 8 or 16
//            bits stored (300.7 gives 44 as an int8, -1.9 gives -1).
// A NaN or a value outside the 32-bit (64-bit) range truncates to the
// processor's integer-indefinite value, 0x80000000 (0x8000000000000000),
// which is what the truncating conversion instructions give; no conversion
// has undefined behaviour. Converters allocate nothing and touch exactly n
// elements on either side.
#ifndef ZORVA_CORE_MLP_MLP_IO_CONVERSION_H
#define ZORVA_CORE_MLP_MLP_IO_CONVERSION_H

#include <cstdint>

namespace zorva {

// n elements of the buffer type at `from` into `to`.
typedef void (*InputRowConverterFP32)(const void* from, float* to, uint32_t n);
typedef void (*InputRowConverterFP64)(const void* from, double* to, uint32_t n);
// n elements at `from` into the buffer type at `to`.
typedef void (*OutputRowConverterFP32)(const float* from, void* to, uint32_t n);
typedef void (*OutputRowConverterFP64)(const double* from, void* to, uint32_t n);

// The converter of a data type code, or null for a code outside the six.
InputRowConverterFP32 GetInputRowConverterFP32(uint8_t type);
InputRowConverterFP64 GetInputRowConverterFP64(uint8_t type);
OutputRowConverterFP32 GetOutputRowConverterFP32(uint8_t type);
OutputRowConverterFP64 GetOutputRowConverterFP64(uint8_t type);

// The truncations the converters use.
int32_t TruncateToInt32(double value);
int32_t TruncateToInt32(float value);
int64_t TruncateToInt64(double value);
int64_t TruncateToInt64(float value);

}  // namespace zorva

#endif  // ZORVA_CORE_MLP_MLP_IO_CONVERSION_H
