// indexed_affine_input_record.h - the composite input record of the indexed 3-D affine engine (data type 99).
//
// One prediction passes one record as its input buffer (input count 42,
// input type 99). The record only points at the caller's arrays, so points
// and indices of several element types are given without copying. Byte
// layout, little-endian, no padding:
//
//   offset size field
//        0   16 type id: FF 90 78 56 34 12 FF FF 01 FF 00 00 FF FF 80 80 (the
//               GUID {567890FF-1234-FFFF-01FF-0000FFFF8080} in memory order)
//       16    8 pointer to the coordinates: x, y, z of point 0, of point 1, ...
//       24    8 pointer to the indices, one per output point
//       32    4 coordinate count (unsigned; 3 x the number of points)
//       36    4 index count (unsigned; the number of output points)
//       40    1 element type of the coordinates: 10, 20, 30, 40, 60 or 70
//       41    1 element type of the indices: 10, 20, 30 or 40
//
// The record and the arrays it points at may sit at any address: every read
// goes through byte copies. The caller owns the arrays; the engine only
// reads them during the call.
#ifndef ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_INPUT_RECORD_H
#define ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_INPUT_RECORD_H

#include <cstdint>

namespace SpecialTransformation {

// The record's size in bytes and its input count.
constexpr uint32_t kIdx3dAffineInputRecordSize = 42;
// The 16 bytes the record starts with.
extern const uint8_t kIdx3dAffineInputRecordTypeId[16];

// The fields of one record, decoded. (The struct itself is larger than the
// record and is never copied to or from a buffer as a whole.)
struct Idx3dAffineInputRecord {
  uint8_t typeId[16];
  const void* points;
  const void* indices;
  uint32_t coordinateCount;
  uint32_t indexCount;
  uint8_t coordinateType;
  uint8_t indexType;
};

// Decodes the 42 bytes at `bytes` (not null, any alignment).
Idx3dAffineInputRecord ReadIdx3dAffineInputRecord(const void* bytes);
// Encodes a record into the 42 bytes at `bytes` (any alignment); the type id
// is the record's own field, so callers set it (from the constant above) or
// deliberately not.
void WriteIdx3dAffineInputRecord(const Idx3dAffineInputRecord& record, void* bytes);
// A record of the given arrays with the right type id.
Idx3dAffineInputRecord MakeIdx3dAffineInputRecord(const void* points, uint32_t coordinateCount, uint8_t coordinateType,
                                                  const void* indices, uint32_t indexCount, uint8_t indexType);

}  // namespace SpecialTransformation

#endif  // ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_INPUT_RECORD_H
