// indexed_affine_general_path.cpp - index check and the scalar path over every coordinate, index and output type.
#include "zorva_core/special_transformation/indexed_affine_general_path.h"

#include <cstring>

#include "zorva_core/mlp/mlp_io_conversion.h"
#include "zorva_core/model/io_data.h"
#include "zorva_core/special_transformation/indexed_affine_kernels.h"

namespace SpecialTransformation {

namespace {

// Element i of an array of T at any alignment.
template <typename T>
T Load(const void* base, uint64_t i) {
  // The bytes go through a local because the caller's arrays may sit at any address, where reading
  // through a T pointer would need alignment.
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(base) + i * sizeof(T), sizeof(T));
  return value;
}

// One signature for every index type lets the general path choose its reader once per call instead
// of switching on the type for each output.
typedef int32_t (*IndexReader)(const void* indices, uint64_t i);

template <typename T>
int32_t ReadIndex(const void* indices, uint64_t i) {
  // Widening keeps the sign, so an int8 byte 0xFF becomes -1 and still means that the output is
  // skipped.
  return static_cast<int32_t>(Load<T>(indices, i));
}

// 64-bit indices count by their low 32 bits, taken as signed.
int32_t ReadIndex64(const void* indices, uint64_t i) {
  // For example, 0x0000000100000002 reads as 2, and 0x00000000FFFFFFFF reads as -1 and is skipped
  // although the 64-bit value is positive.
  return static_cast<int32_t>(static_cast<uint32_t>(Load<uint64_t>(indices, i)));
}

IndexReader IndexReaderFor(uint8_t type) {
  switch (type) {
    case IO_TYPE_INT8:
      return &ReadIndex<int8_t>;
    case IO_TYPE_INT16:
      return &ReadIndex<int16_t>;
    case IO_TYPE_INT32:
      return &ReadIndex<int32_t>;
    case IO_TYPE_INT64:
      return &ReadIndex64;
    default:
      return nullptr;
  }
}

typedef void (*PointReader)(const void* points, uint64_t k, float point[3]);

template <typename T>
void ReadPoint(const void* points, uint64_t k, float point[3]) {
  // Point k starts at element 3 * k, so k = 2 reads elements 6, 7 and 8. Integers beyond 24 bits
  // and doubles may be rounded by the conversion to float.
  for (uint64_t j = 0; j < 3; ++j) point[j] = static_cast<float>(Load<T>(points, 3 * k + j));
}

PointReader PointReaderFor(uint8_t type) {
  switch (type) {
    case IO_TYPE_INT8:
      return &ReadPoint<int8_t>;
    case IO_TYPE_INT16:
      return &ReadPoint<int16_t>;
    case IO_TYPE_INT32:
      return &ReadPoint<int32_t>;
    case IO_TYPE_INT64:
      return &ReadPoint<int64_t>;
    case IO_TYPE_FP32:
      return &ReadPoint<float>;
    case IO_TYPE_FP64:
      return &ReadPoint<double>;
    default:
      return nullptr;
  }
}

}  // namespace

namespace {

// The index check's loop for one index type, without a call per element:
// it runs on every prediction, the common one included.
template <typename T, int32_t (*Read)(const void*, uint64_t)>
bool CheckIndices(const void* indices, uint32_t count, uint64_t points, uint32_t transformations, bool* computed) {
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t k = Read(indices, i);
    // Negative indices must leave before the unsigned casts below, which would turn -1 into a huge
    // value and refuse the whole call.
    if (k < 0) continue;
    // An index selects both a point and a transformation.
    if (uint64_t(k) >= points || uint32_t(k) >= transformations) return false;
    any = true;
  }
  *computed = any;
  // *computed is stored only on this successful way out; after a refusal it keeps the false set by
  // CheckIdx3dAffineIndices.
  return true;
}

}  // namespace

bool CheckIdx3dAffineIndices(const Idx3dAffineInputRecord& record, uint64_t points, uint32_t transformations,
                             bool* computed) {
  *computed = false;
  // With no indices the type is not looked at, so an empty record passes even with an unknown
  // index type, as it does in RunIdx3dAffineGeneralPath.
  if (record.indexCount == 0) return true;
  const void* indices = record.indices;
  const uint32_t n = record.indexCount;
  // These cases use the same read functions as IndexReaderFor, so the value checked here is the
  // value the general path later uses. A type added to one switch has to be added to the other.
  switch (record.indexType) {
    case IO_TYPE_INT8:
      return CheckIndices<int8_t, &ReadIndex<int8_t>>(indices, n, points, transformations, computed);
    case IO_TYPE_INT16:
      return CheckIndices<int16_t, &ReadIndex<int16_t>>(indices, n, points, transformations, computed);
    case IO_TYPE_INT32:
      return CheckIndices<int32_t, &ReadIndex<int32_t>>(indices, n, points, transformations, computed);
    case IO_TYPE_INT64:
      return CheckIndices<int64_t, &ReadIndex64>(indices, n, points, transformations, computed);
    default:
      return false;
  }
}

bool RunIdx3dAffineGeneralPath(const float* slots, const Idx3dAffineInputRecord& record, void* output,
                               uint8_t outputType) {
  const IndexReader readIndex = IndexReaderFor(record.indexType);
  const PointReader readPoint = PointReaderFor(record.coordinateType);
  const zorva::OutputRowConverterFP32 write = zorva::GetOutputRowConverterFP32(outputType);
  // Outputs are spaced by the full row even when skipped: with doubles a row is 24 bytes, so
  // output 2 starts at byte 48.
  const uint64_t outputBytes = 3 * uint64_t(IODataTypeElementSize(outputType));
  uint8_t* const out = static_cast<uint8_t*>(output);
  if (readIndex == nullptr) return record.indexCount == 0;
  for (uint32_t i = 0; i < record.indexCount; ++i) {
    const int32_t k = readIndex(record.indices, i);
    if (k < 0) continue;
    // Found at the first computed output, so nothing has been written yet.
    if (readPoint == nullptr || write == nullptr) return false;
    float point[3];
    float result[3];
    readPoint(record.points, uint64_t(k), point);
    // Slot 0 holds the I/O transformation, so transformation k sits in slot k + 1; with 16 floats
    // per slot, k = 2 starts at float 48.
    Idx3dAffineTransformFPU(slots, slots + kIdx3dAffineSlotFloats * (uint64_t(k) + 1), point, result);
    write(result, out + uint64_t(i) * outputBytes, 3);
  }
  return true;
}

}  // namespace SpecialTransformation
