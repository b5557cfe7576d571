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

// The value of one draw from its two steps' states: `x` after the first
// step gives the value, `l` after the second its low 16 bits.
inline double UniformFromStates(int32_t x1, int32_t x2, int32_t x3, int32_t l1, int32_t l2, int32_t l3) {
  const double x = x2 / 30307.0 + x1 / 30269.0 + x3 / 30323.0;
  double u = x - static_cast<double>(static_cast<int64_t>(x)) + 1.0;
  const uint32_t low = (static_cast<uint32_t>(l1) & 0xFFFFu) * (static_cast<uint32_t>(l2) & 0xFFFFu) +
                       (static_cast<uint32_t>(l3) & 0xFFFFu);
  uint64_t bits;
  std::memcpy(&bits, &u, sizeof(bits));
  bits = (bits & ~0xFFFFull) | (low & 0xFFFFu);
  std::memcpy(&u, &bits, sizeof(u));
  return u;
}

// The next value of the generator `s`, a double in [1, 2).
inline double DrawUniform(WichmannHillState& s) {
  StepWichmannHill(s);
  const int32_t x1 = s.s1, x2 = s.s2, x3 = s.s3;
  StepWichmannHill(s);
  s.last = UniformFromStates(x1, x2, x3, s.s1, s.s2, s.s3);
  return s.last;
}

// m^k mod p, and k steps of a generator at once: its state s < p times
// m^k mod p < p stays below 2^30, so the product is exact in 32 bits and
// equals k Schrage steps.
constexpr uint32_t PowMod(uint32_t m, uint32_t k, uint32_t p) { return k == 0 ? 1 : m * PowMod(m, k - 1, p) % p; }

template <uint32_t kM, uint32_t kP, uint32_t kSteps>
inline int32_t Steps(int32_t s) {
  constexpr uint32_t kFactor = PowMod(kM, kSteps, kP);
  return static_cast<int32_t>(kFactor * static_cast<uint32_t>(s) % kP);
}

// values[i] = (draw - 1) * width + a for n values, from the shared state. The
// state lives in registers for the fill and is stored back once; two draws
// take their four steps of each generator straight from the state before
// them, so that the steps do not wait for one another. The same values and
// the same state after as n single draws (engines draw a million or more at
// creation).
template <typename T>
void FillUniform(T* values, size_t n, double width, double a) {
  WichmannHillState s = g_wh;
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const int32_t a1 = Steps<171, 30269, 1>(s.s1), b1 = Steps<171, 30269, 2>(s.s1);
    const int32_t c1 = Steps<171, 30269, 3>(s.s1), d1 = Steps<171, 30269, 4>(s.s1);
    const int32_t a2 = Steps<172, 30307, 1>(s.s2), b2 = Steps<172, 30307, 2>(s.s2);
    const int32_t c2 = Steps<172, 30307, 3>(s.s2), d2 = Steps<172, 30307, 4>(s.s2);
    const int32_t a3 = Steps<170, 30323, 1>(s.s3), b3 = Steps<170, 30323, 2>(s.s3);
    const int32_t c3 = Steps<170, 30323, 3>(s.s3), d3 = Steps<170, 30323, 4>(s.s3);
    values[i] = static_cast<T>((UniformFromStates(a1, a2, a3, b1, b2, b3) - 1.0) * width + a);
    s.last = UniformFromStates(c1, c2, c3, d1, d2, d3);
    values[i + 1] = static_cast<T>((s.last - 1.0) * width + a);
    s.s1 = d1;
    s.s2 = d2;
    s.s3 = d3;
  }
  if (i < n) values[i] = static_cast<T>((DrawUniform(s) - 1.0) * width + a);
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
