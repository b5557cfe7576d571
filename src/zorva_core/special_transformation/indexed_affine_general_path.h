// indexed_affine_general_path.h - the indexed 3-D affine engine's index check and its path over every element type.
//
// Both run on the buffers of one checked composite record (the engine has
// checked type id, counts and pointers). Neither allocates or locks.
#ifndef ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_GENERAL_PATH_H
#define ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_GENERAL_PATH_H

#include <cstdint>

#include "zorva_core/special_transformation/indexed_affine_input_record.h"

namespace SpecialTransformation {

// Reads every index of the record in its index type (10, 20, 30: signed 8,
// 16, 32 bits; 40: the low 32 bits of the 64-bit element taken as signed).
// True when each one is negative or below both `points` and
// `transformations`; false at the first that is not, or for another index
// type when there are indices. *computed tells whether any index is not
// negative (some output will be computed).
bool CheckIdx3dAffineIndices(const Idx3dAffineInputRecord& record, uint64_t points, uint32_t transformations,
                             bool* computed);

// The general path: output i = point (index i) transformed by transformation
// (index i), with the FPU order of indexed_affine_kernels.h, written in the
// output type (60 float, 70 double, 10/20/30 truncated toward zero to 32
// bits and stored in 8/16/32 bits, 40 truncated to 64 bits); a negative
// index leaves its output as it is. The coordinates are read in their type
// (integers and doubles converted to float, floats as they are). `slots` is
// the engine's block (indexed_affine_kernels.h); the indices must have
// passed CheckIdx3dAffineIndices. False, with nothing written, for a
// coordinate or output type outside the six when some output is computed.
bool RunIdx3dAffineGeneralPath(const float* slots, const Idx3dAffineInputRecord& record, void* output,
                               uint8_t outputType);

}  // namespace SpecialTransformation

#endif  // ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_GENERAL_PATH_H
