// saturating_arithmetic.h - unsigned 64-bit sums and products that stick at the largest value.
//
// For sizes computed from counts a file or a caller gives: a result that
// would wrap is the largest value instead, which every limit refuses.
#ifndef ZORVA_CORE_CORE_SATURATING_ARITHMETIC_H
#define ZORVA_CORE_CORE_SATURATING_ARITHMETIC_H

#include <cstdint>

namespace zorva {

inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? ~uint64_t(0) : r;
}

inline uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? ~uint64_t(0) : r;
}

}  // namespace zorva

#endif  // ZORVA_CORE_CORE_SATURATING_ARITHMETIC_H
