// random_numbers.h - the library's two process-wide pseudo-random generators.
//
// A 15-bit linear congruential generator (seeded once at load from a SHA3
// digest of process-dependent addresses) serves integers and bytes: salts,
// padding, overwriting secrets, training draws. Its 32-bit state is updated
// by an atomic read-modify-write, so concurrent draws (the random forest's
// tie breaking during predictions) never corrupt it.
//
// A Wichmann-Hill generator with fixed start values, never reseeded, serves
// uniform floating-point fills, so the first weight fill of every process
// yields the same values. It takes no lock: use it from one thread at a time.
//
// Seeding: RandomSeedFromEnvironment runs from a static initialiser of this
// file when the library is loaded (for the host module: when its image is
// loaded, before DllGetVxCtrl). Nothing is cryptographically strong here.
#ifndef ZORVA_CORE_CORE_RANDOM_NUMBERS_H
#define ZORVA_CORE_CORE_RANDOM_NUMBERS_H

#include <cstddef>
#include <cstdint>

// Seeds the linear congruential generator from a SHA3 digest of addresses
// (the generator's state, the stack, three fresh host blocks) and of 8 bytes
// read at `caller_frame` (a location in the caller's stack frame; null mixes
// in nothing). Allocation failure leaves the missing blocks out; never fatal.
void RandomSeedFromEnvironment(const void* caller_frame);

// Next 15-bit value, 0 to 32767: state = state * 1103515245 + 12345,
// value = (state >> 16) & 0x7FFF.
uint32_t NextRandom15();

// Sets the linear congruential state (1 before seeding).
void SetRandomSeed(uint32_t seed);

// A value in [a, b] (the caller keeps a <= b). Ranges below 32767 values take
// one draw, larger ones three combined draws; values are not exactly uniform.
// The full 32-bit range takes the combined draw as it is.
int32_t RandomInt(int32_t a, int32_t b);
uint32_t RandomUInt(uint32_t a, uint32_t b);

// n distinct values of [a, b] into out, in draw order. False (out untouched)
// when b < a, the range holds fewer than n values, or out is null with n > 0.
// Each value is drawn until it differs from all taken so far: cost grows
// with n squared, meant for small n.
bool RandomDistinctInts(int32_t* out, uint32_t n, int32_t a, int32_t b);

// n bytes, each the low 8 bits of one NextRandom15. The bytes are written
// through a volatile pointer, so overwriting a secret before its memory is
// released is never dropped by the optimiser. Null buffer: nothing.
void RandomBytes(void* buffer, size_t n);

// Next Wichmann-Hill value, a double in [1, 2); also written to *out unless
// out is null.
double UniformRandom(double* out);

// n values uniformly in [a, b): v = (u - 1) * (b - a) + a with u from
// UniformRandom. The float variant takes b - a in float, the rest in double.
// Null values: nothing.
void RandomFillUniform(double* values, size_t n, double a, double b);
void RandomFillUniform(float* values, size_t n, float a, float b);
// The same, values v with -threshold < v < threshold replaced by 0.
void RandomFillUniform(double* values, size_t n, double a, double b, double threshold);
void RandomFillUniform(float* values, size_t n, float a, float b, float threshold);

#endif  // ZORVA_CORE_CORE_RANDOM_NUMBERS_H
