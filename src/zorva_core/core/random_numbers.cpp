// random_numbers.cpp - linear congruential and Wichmann-Hill generators.
#include "zorva_core/core/random_numbers.h"

#include <atomic>
#include <cstring>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/sha3_hash.h"

namespace {

// Constant-initialised, so a draw from another file's static initialiser
// before the seeding below simply sees the unseeded state 1.
std::atomic<uint32_t> g_lcgState{1};

struct WichmannHillState {
  int32_t s1 = 1;
  int32_t s2 = 10000;
  int32_t s3 = 3000;
  double last = 0.0;  // last value handed out
};
WichmannHillState g_wh;

inline uint32_t LcgStep(uint32_t state) { return state * 1103515245u + 12345u; }

// Three draws combined into 32 bits (the bits of the draws overlap).
uint32_t CombinedDraw() {
  const uint32_t r1 = NextRandom15();
  const uint32_t r2 = NextRandom15();
  const uint32_t r3 = NextRandom15();
  return (((r1 << 12) ^ r2) << 12) ^ r3;
}

// r mod n for a range of n values; n == 0 is the whole 32-bit range (b - a + 1
// wrapped), where every combined draw is already in range.
uint32_t DrawInRange(uint32_t n) {
  if (n == 0) return CombinedDraw();
  return (n < 32767u ? NextRandom15() : CombinedDraw()) % n;
}

// s = m * s mod p without overflow (Schrage form with q = p / m).
inline int32_t WichmannHillStep(int32_t s, int32_t m, int32_t q, int32_t p) {
  int32_t next = s * m - (s / q) * p;
  if (next < 0) next += p;
  return next;
}

inline void StepWichmannHill(WichmannHillState& s) {
  s.s1 = WichmannHillStep(s.s1, 171, 177, 30269);
  s.s2 = WichmannHillStep(s.s2, 172, 176, 30307);
  s.s3 = WichmannHillStep(s.s3, 170, 178, 30323);
}

// The next value of the generator `s`, a double in [1, 2). The fills run it
// on a copy of the state that lives in registers and store it back once:
// the same values and the same state after, without a memory round trip
// per draw (engines draw a million or more at creation).
inline double DrawUniform(WichmannHillState& s) {
  StepWichmannHill(s);
  const double x = s.s2 / 30307.0 + s.s1 / 30269.0 + s.s3 / 30323.0;
  double u = x - static_cast<double>(static_cast<int64_t>(x)) + 1.0;
  StepWichmannHill(s);
  const uint32_t low = (static_cast<uint32_t>(s.s1) & 0xFFFFu) * (static_cast<uint32_t>(s.s2) & 0xFFFFu) +
                       (static_cast<uint32_t>(s.s3) & 0xFFFFu);
  uint64_t bits;
  std::memcpy(&bits, &u, sizeof(bits));
  bits = (bits & ~0xFFFFull) | (low & 0xFFFFu);
  std::memcpy(&u, &bits, sizeof(u));
  s.last = u;
  return u;
}

// values[i] = (draw - 1) * width + a for n values, from the shared state.
template <typename T>
void FillUniform(T* values, size_t n, double width, double a) {
  WichmannHillState s = g_wh;
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<T>((DrawUniform(s) - 1.0) * width + a);
  g_wh = s;
}

inline void StoreWord(uint8_t* buffer, size_t offset, uint64_t value) {
  std::memcpy(buffer + offset, &value, sizeof(value));
}

inline uint64_t AddressWord(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// A fresh 8-byte host block, zeroed (its first bytes are mixed in as well).
uint64_t* FreshBlock() {
  uint64_t* block = static_cast<uint64_t*>(zorva::HostAllocate(sizeof(uint64_t)));
  if (block != nullptr) *block = 0;
  return block;
}

// Seeds once when the library is loaded.
struct SeedAtLoad {
  SeedAtLoad() {
    uint64_t frame_word = AddressWord(this) ^ AddressWord(&frame_word);
    RandomSeedFromEnvironment(&frame_word);
  }
};
SeedAtLoad g_seedAtLoad;

}  // namespace

void RandomSeedFromEnvironment(const void* caller_frame) {
  uint8_t local[128];
  uint8_t* buffer = static_cast<uint8_t*>(zorva::HostAllocate(sizeof(local)));
  if (buffer == nullptr) buffer = local;
  std::memset(buffer, 0, sizeof(local));
  uint64_t* blocks[3] = {FreshBlock(), FreshBlock(), FreshBlock()};

  uint64_t caller_word = 0;
  if (caller_frame != nullptr) std::memcpy(&caller_word, caller_frame, sizeof(caller_word));
  uint64_t previous = 0;
  std::memcpy(&previous, buffer + 40, sizeof(previous));

  StoreWord(buffer, 8, AddressWord(&g_lcgState));
  StoreWord(buffer, 24, AddressWord(&caller_word));
  StoreWord(buffer, 40, previous ^ caller_word);
  StoreWord(buffer, 56, AddressWord(blocks[0]));
  StoreWord(buffer, 64, AddressWord(blocks[1]));
  StoreWord(buffer, 72, blocks[0] != nullptr ? *blocks[0] : 0);
  StoreWord(buffer, 80, blocks[1] != nullptr ? *blocks[1] : 0);
  ComputeSHA3_256(buffer, sizeof(local), buffer);
  StoreWord(buffer, 88, AddressWord(blocks[2]));
  StoreWord(buffer, 96, blocks[2] != nullptr ? *blocks[2] : 0);
  ComputeSHA3_512(buffer, sizeof(local), buffer);

  for (uint64_t* block : blocks) zorva::HostFree(block);
  uint32_t seed = 0;
  for (int i = 3; i >= 0; --i) seed = (seed << 8) | buffer[8 + i];
  if (buffer != local) zorva::HostFree(buffer);
  SetRandomSeed(seed);
}

uint32_t NextRandom15() {
  uint32_t state = g_lcgState.load(std::memory_order_relaxed);
  uint32_t next = LcgStep(state);
  while (!g_lcgState.compare_exchange_weak(state, next, std::memory_order_relaxed)) next = LcgStep(state);
  return (next >> 16) & 0x7FFFu;
}

void SetRandomSeed(uint32_t seed) { g_lcgState.store(seed, std::memory_order_relaxed); }

int32_t RandomInt(int32_t a, int32_t b) {
  const uint32_t n = static_cast<uint32_t>(b) - static_cast<uint32_t>(a) + 1u;
  return static_cast<int32_t>(static_cast<uint32_t>(a) + DrawInRange(n));
}

uint32_t RandomUInt(uint32_t a, uint32_t b) { return a + DrawInRange(b - a + 1u); }

bool RandomDistinctInts(int32_t* out, uint32_t n, int32_t a, int32_t b) {
  if (b < a) return false;
  const int64_t range = static_cast<int64_t>(b) - static_cast<int64_t>(a) + 1;
  if (range < static_cast<int64_t>(n)) return false;
  if (n == 0) return true;
  if (out == nullptr) return false;
  uint32_t taken = 0;
  while (taken < n) {
    const int32_t candidate = RandomInt(a, b);
    uint32_t i = 0;
    while (i < taken && out[i] != candidate) ++i;
    if (i == taken) out[taken++] = candidate;
  }
  return true;
}

void RandomBytes(void* buffer, size_t n) {
  if (buffer == nullptr) return;
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(buffer);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(NextRandom15());
}

double UniformRandom(double* out) {
  const double u = DrawUniform(g_wh);
  if (out != nullptr) *out = u;
  return u;
}

void RandomFillUniform(double* values, size_t n, double a, double b) {
  if (values == nullptr) return;
  FillUniform(values, n, b - a, a);
}

void RandomFillUniform(float* values, size_t n, float a, float b) {
  if (values == nullptr) return;
  FillUniform(values, n, static_cast<double>(b - a), static_cast<double>(a));
}

void RandomFillUniform(double* values, size_t n, double a, double b, double threshold) {
  if (values == nullptr) return;
  RandomFillUniform(values, n, a, b);
  for (size_t i = 0; i < n; ++i) {
    if (values[i] > -threshold && values[i] < threshold) values[i] = 0.0;
  }
}

void RandomFillUniform(float* values, size_t n, float a, float b, float threshold) {
  if (values == nullptr) return;
  RandomFillUniform(values, n, a, b);
  for (size_t i = 0; i < n; ++i) {
    if (values[i] > -threshold && values[i] < threshold) values[i] = 0.0f;
  }
}
