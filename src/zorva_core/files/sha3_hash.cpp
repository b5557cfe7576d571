// sha3_hash.cpp - Keccak-f[1600] sponge and the SHA3 digests built on it.
#include "zorva_core/files/sha3_hash.h"

#include <cstring>
#include <new>

#include "zorva_core/core/fatal_error.h"

namespace {

// Computes SHA3 digests by XORing message lanes into a 25-lane state and permuting it whenever the
// rate part is full. A context goes through Begin256 or Begin512, any number of Absorb calls and
// then Finish, and needs a new Begin for the next message. Absorb gathers loose bytes in saved_
// until they make a lane, so the split of the input into calls does not affect the digest. The
// mlHash class, the one-shot functions and the verifiers all run on this one context.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808Aull, 0x8000000080008000ull,
    0x000000000000808Bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008Aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000Aull,
    0x000000008000808Bull, 0x800000000000008Bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800Aull, 0x800000008000000Aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull,
};

// Rho offsets and pi destinations along the lane walk that starts at (1, 0).
constexpr unsigned kRho[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                               27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
// Lane (x, y) is a[x + 5y]. The walk moves a[1] to a[10], a[10] to a[7] and so on, until the last
// entry closes the cycle at 1; lane 0 never moves.
constexpr unsigned kPi[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                              15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// n must be 1 to 63, as a shift by 64 is undefined; the rho table and the fixed 1 keep to that.
inline uint64_t Rotl(uint64_t v, unsigned n) { return (v << n) | (v >> (64 - n)); }

void KeccakF1600(uint64_t a[25]) {
  for (int round = 0; round < 24; ++round) {
    uint64_t c[5];
    // The column parities are taken before any lane changes, because each column's correction
    // depends on two other columns.
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      const uint64_t d = c[(x + 4) % 5] ^ Rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    uint64_t carried = a[1];
    for (int i = 0; i < 24; ++i) {
      // Saves the lane about to be overwritten; it is the next one to be rotated and placed.
      const uint64_t next = a[kPi[i]];
      a[kPi[i]] = Rotl(carried, kRho[i]);
      carried = next;
    }
    for (int y = 0; y < 25; y += 5) {
      uint64_t row[5];
      // The row is copied because each output lane mixes in two neighbours that must still have
      // their old values.
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    a[0] ^= kRoundConstants[round];
  }
}

inline uint64_t LoadLittleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  // Going from the highest byte down puts p[0] in the low bits, whatever the host's byte order.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

template <uint32_t kCapacityLanes, uint32_t kDigestSize>
bool ComputeOneShot(const void* data, uint64_t length, uint8_t* out) {
  // Refuses empty input as well as null pointers, leaving out unwritten.
  if (data == nullptr || length == 0 || out == nullptr) return false;
  Sha3Hash context;
  if (kCapacityLanes == 8) {
    context.Begin256();
  } else {
    context.Begin512();
  }
  context.Absorb(data, length);
  std::memcpy(out, context.Finish(), kDigestSize);
  return true;
}

}  // namespace

Sha3Hash::~Sha3Hash() {
  // A context may have absorbed a secret (key derivation): wipe it in a way
  // the compiler cannot drop as a dead store.
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(state_);
  for (size_t i = 0; i < sizeof(state_); ++i) p[i] = 0;
  *reinterpret_cast<volatile uint64_t*>(&saved_) = 0;
}

void Sha3Hash::Reset() {
  saved_ = 0;
  std::memset(state_, 0, sizeof(state_));
  byte_index_ = 0;
  lane_index_ = 0;
  // Without a Begin call to set the capacity, the whole state would count as rate.
  capacity_lanes_ = 0;
}

void Sha3Hash::Begin256() {
  Reset();
  // Leaves 25 - 8 = 17 rate lanes, or 136 bytes per permutation.
  capacity_lanes_ = 8;
}

void Sha3Hash::Begin512() {
  Reset();
  // Leaves 9 rate lanes, or 72 bytes per permutation.
  capacity_lanes_ = 16;
}

void Sha3Hash::AbsorbLane(uint64_t lane) {
  state_[lane_index_] ^= lane;
  if (++lane_index_ >= 25 - capacity_lanes_) {
    KeccakF1600(state_);
    lane_index_ = 0;
  }
}

void Sha3Hash::Absorb(const void* data, uint64_t length) {
  if (data == nullptr) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Complete the saved partial lane first.
  while (length > 0 && byte_index_ != 0) {
    saved_ |= static_cast<uint64_t>(*p++) << (8 * byte_index_);
    --length;
    if (++byte_index_ == 8) {
      AbsorbLane(saved_);
      saved_ = 0;
      byte_index_ = 0;
    }
  }
  // saved_ is empty here whenever input remains, so whole lanes can bypass it.
  for (; length >= 8; length -= 8, p += 8) AbsorbLane(LoadLittleEndian64(p));
  // Up to seven bytes stay behind, with byte_index_ counting them for the next Absorb or Finish.
  for (; length > 0; --length) saved_ |= static_cast<uint64_t>(*p++) << (8 * byte_index_++);
}

const uint8_t* Sha3Hash::Finish() {
  // Padding starts with 0x06 right after the last message byte and ends with 0x80 in the last rate
  // byte. After 71 bytes of a SHA3-512 message both fall into one byte, 0x86.
  state_[lane_index_] ^= saved_ ^ (0x06ull << (8 * byte_index_));
  state_[24 - capacity_lanes_] ^= 0x80ull << 56;
  KeccakF1600(state_);
  saved_ = 0;
  byte_index_ = 0;
  lane_index_ = 0;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(state_);
  for (int i = 0; i < 25; ++i) {
    // The lane is read before its own bytes are rewritten in little-endian order. The returned
    // pointer refers to state_ and holds the digest only until the context is used again or
    // destroyed.
    const uint64_t lane = state_[i];
    for (int b = 0; b < 8; ++b) bytes[8 * i + b] = static_cast<uint8_t>(lane >> (8 * b));
  }
  return bytes;
}

mlHashSHA3_512::mlHashSHA3_512() : context_(new Sha3Hash) {
  if (context_ == nullptr) mlFatalStop(zorva::kFatalAllocationFailure);
  Init();
}

mlHashSHA3_512::~mlHashSHA3_512() { delete context_; }

void mlHashSHA3_512::Init() { context_->Begin512(); }

void mlHashSHA3_512::Update(const void* data, uint32_t length) { context_->Absorb(data, length); }

void mlHashSHA3_512::Final(uint8_t* out) {
  // The sponge is finished even when out is null, so Init must come before the next Update in
  // either case.
  const uint8_t* digest = context_->Finish();
  if (out != nullptr) std::memcpy(out, digest, kSha3_512DigestSize);
}

bool ComputeSHA3_256(const void* data, uint64_t length, uint8_t* out) {
  return ComputeOneShot<8, kSha3_256DigestSize>(data, length, out);
}

bool ComputeSHA3_512(const void* data, uint64_t length, uint8_t* out) {
  return ComputeOneShot<16, kSha3_512DigestSize>(data, length, out);
}

bool VerifyDigest(mlHash* hash, const uint8_t* expected) {
  if (hash == nullptr || expected == nullptr) return false;
  const uint32_t size = hash->GetDigestSize();
  uint8_t local[kSha3_512DigestSize];
  // Digests longer than 64 bytes need a host block; if that is refused, the function returns
  // before Final and the hash is not finished.
  uint8_t* digest = size <= sizeof(local) ? local : static_cast<uint8_t*>(zorva::HostAllocate(size));
  if (digest == nullptr) return false;
  hash->Final(digest);
  uint8_t difference = 0;
  // Collects the differences of all bytes instead of stopping at the first, so the loop length
  // does not depend on where a mismatch lies.
  for (uint32_t i = 0; i < size; ++i) difference |= static_cast<uint8_t>(digest[i] ^ expected[i]);
  if (digest != local) zorva::HostFree(digest);
  return difference == 0;
}

bool VerifySHA3_512(const void* data, uint64_t length, const uint8_t* expected) {
  if (expected == nullptr) return false;
  uint8_t digest[kSha3_512DigestSize];
  // Null or empty data has no digest here and therefore counts as a failed verification.
  if (!ComputeSHA3_512(data, length, digest)) return false;
  uint8_t difference = 0;
  for (uint32_t i = 0; i < kSha3_512DigestSize; ++i) difference |= static_cast<uint8_t>(digest[i] ^ expected[i]);
  return difference == 0;
}
