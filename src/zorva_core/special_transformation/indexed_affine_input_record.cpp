// indexed_affine_input_record.cpp - decoding and encoding the 42-byte composite record.
#include "zorva_core/special_transformation/indexed_affine_input_record.h"

#include <cstring>

namespace SpecialTransformation {

namespace {

// Field offsets of the byte layout.
constexpr uint32_t kPointsAt = 16;
constexpr uint32_t kIndicesAt = 24;
constexpr uint32_t kCoordinateCountAt = 32;
constexpr uint32_t kIndexCountAt = 36;
constexpr uint32_t kCoordinateTypeAt = 40;
constexpr uint32_t kIndexTypeAt = 41;
// The last field is one byte at offset 41, so the record ends at 42; a moved or added field that
// breaks this sum stops the build.
static_assert(kIndexTypeAt + 1 == kIdx3dAffineInputRecordSize, "the record ends with the index type");
static_assert(sizeof(void*) == 8, "the record holds 64-bit pointers");

}  // namespace

const uint8_t kIdx3dAffineInputRecordTypeId[16] = {0xFF, 0x90, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF,
                                                   0x01, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x80, 0x80};

// Fields are copied one by one because the struct is padded to 48 bytes for its pointers, while
// the record has 42. The type id is returned unchecked, so the caller has to compare it.
Idx3dAffineInputRecord ReadIdx3dAffineInputRecord(const void* bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  Idx3dAffineInputRecord r;
  std::memcpy(r.typeId, b, sizeof(r.typeId));
  // Only the pointer value is copied; the coordinates themselves stay in the caller's array.
  std::memcpy(&r.points, b + kPointsAt, 8);
  std::memcpy(&r.indices, b + kIndicesAt, 8);
  std::memcpy(&r.coordinateCount, b + kCoordinateCountAt, 4);
  std::memcpy(&r.indexCount, b + kIndexCountAt, 4);
  r.coordinateType = b[kCoordinateTypeAt];
  r.indexType = b[kIndexTypeAt];
  return r;
}

// Uses the same offsets as the reader, so a record written here decodes to the same fields.
// Exactly 42 bytes are stored.
void WriteIdx3dAffineInputRecord(const Idx3dAffineInputRecord& r, void* bytes) {
  uint8_t* b = static_cast<uint8_t*>(bytes);
  std::memcpy(b, r.typeId, sizeof(r.typeId));
  std::memcpy(b + kPointsAt, &r.points, 8);
  std::memcpy(b + kIndicesAt, &r.indices, 8);
  std::memcpy(b + kCoordinateCountAt, &r.coordinateCount, 4);
  std::memcpy(b + kIndexCountAt, &r.indexCount, 4);
  b[kCoordinateTypeAt] = r.coordinateType;
  b[kIndexTypeAt] = r.indexType;
}

// The record borrows both arrays, which must outlive its use. The first count is in coordinates,
// not points: 5 points need 15. Counts and types are stored as given, without a check.
Idx3dAffineInputRecord MakeIdx3dAffineInputRecord(const void* points, uint32_t coordinateCount, uint8_t coordinateType,
                                                  const void* indices, uint32_t indexCount, uint8_t indexType) {
  Idx3dAffineInputRecord r;
  std::memcpy(r.typeId, kIdx3dAffineInputRecordTypeId, sizeof(r.typeId));
  r.points = points;
  r.indices = indices;
  r.coordinateCount = coordinateCount;
  r.indexCount = indexCount;
  r.coordinateType = coordinateType;
  r.indexType = indexType;
  return r;
}

}  // namespace SpecialTransformation
