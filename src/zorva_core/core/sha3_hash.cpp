// sha3_hash.cpp - Keccak-f[1600] sponge and the SHA3 digests built on it.
#include "zorva_core/core/sha3_hash.h"

#include <cstring>
#include <new>

#include "zorva_core/core/fatal_error.h"

namespace {

// Input bytes are XORed into the first lanes of a 25-lane state, and whenever these rate lanes are
// full a permutation mixes the whole state; padding and a last permutation then leave the digest
// in the first lanes. The single sponge collects a partial lane before XORing it in, while the
// paired one XORs bytes straight in and keeps a byte position per side, so that two inputs can
// share one vector permutation. The digest class and the one-shot functions run on the single
// sponge. Input may come in pieces of any length, but after finishing, the single sponge must be
// begun again, whereas the paired one clears the finished side itself.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808Aull, 0x8000000080008000ull,
    0x000000000000808Bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008Aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000Aull,
    0x000000008000808Bull, 0x800000000000008Bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800Aull, 0x800000008000000Aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull,
};

// Two lanes, the same lane of two states, in one 128-bit vector.
typedef uint64_t LanePair __attribute__((vector_size(16)));

// n must be 1 to 63, since 0 would shift by the full 64 bits, which is undefined; the one lane
// with rotation 0 therefore bypasses this function. On a vector the shifts apply to each lane
// separately.
template <typename Lane>
inline Lane RotlLane(Lane v, unsigned n) {
  return (v << n) | (v >> (64 - n));
}

// The permutation on 25 named lanes (aXY is lane x + 5y), so the whole state
// lives in registers for all 24 rounds; the steps are theta, rho and pi
// combined (B[y][2x+3y] = rot(A[x][y] ^ D[x], r[x][y])), chi and iota. `Lane`
// is one 64-bit lane, or a vector of the same lane of several states, which
// runs one permutation of each state in the same instructions.
template <typename Lane>
void KeccakF1600(Lane st[25]) {
  Lane a00 = st[0];
  Lane a10 = st[1];
  Lane a20 = st[2];
  Lane a30 = st[3];
  Lane a40 = st[4];
  Lane a01 = st[5];
  Lane a11 = st[6];
  Lane a21 = st[7];
  Lane a31 = st[8];
  Lane a41 = st[9];
  Lane a02 = st[10];
  Lane a12 = st[11];
  Lane a22 = st[12];
  Lane a32 = st[13];
  Lane a42 = st[14];
  Lane a03 = st[15];
  Lane a13 = st[16];
  Lane a23 = st[17];
  Lane a33 = st[18];
  Lane a43 = st[19];
  Lane a04 = st[20];
  Lane a14 = st[21];
  Lane a24 = st[22];
  Lane a34 = st[23];
  Lane a44 = st[24];
  for (int round = 0; round < 24; ++round) {
    // The column parities must all be taken before any lane changes, because each d value mixes
    // the parities of two neighbouring columns.
    const Lane c0 = a00 ^ a01 ^ a02 ^ a03 ^ a04;
    const Lane c1 = a10 ^ a11 ^ a12 ^ a13 ^ a14;
    const Lane c2 = a20 ^ a21 ^ a22 ^ a23 ^ a24;
    const Lane c3 = a30 ^ a31 ^ a32 ^ a33 ^ a34;
    const Lane c4 = a40 ^ a41 ^ a42 ^ a43 ^ a44;
    const Lane d0 = c4 ^ RotlLane(c1, 1);
    const Lane d1 = c0 ^ RotlLane(c2, 1);
    const Lane d2 = c1 ^ RotlLane(c3, 1);
    const Lane d3 = c2 ^ RotlLane(c4, 1);
    const Lane d4 = c3 ^ RotlLane(c0, 1);
    // Each lane moves to its new place as it is rotated: a01 has x = 0, y = 1, so it goes to row
    // 1, column 2*0 + 3*1 = 3, which is b13.
    const Lane b00 = a00 ^ d0;
    const Lane b13 = RotlLane(a01 ^ d0, 36);
    const Lane b21 = RotlLane(a02 ^ d0, 3);
    const Lane b34 = RotlLane(a03 ^ d0, 41);
    const Lane b42 = RotlLane(a04 ^ d0, 18);
    const Lane b02 = RotlLane(a10 ^ d1, 1);
    const Lane b10 = RotlLane(a11 ^ d1, 44);
    const Lane b23 = RotlLane(a12 ^ d1, 10);
    const Lane b31 = RotlLane(a13 ^ d1, 45);
    const Lane b44 = RotlLane(a14 ^ d1, 2);
    const Lane b04 = RotlLane(a20 ^ d2, 62);
    const Lane b12 = RotlLane(a21 ^ d2, 6);
    const Lane b20 = RotlLane(a22 ^ d2, 43);
    const Lane b33 = RotlLane(a23 ^ d2, 15);
    const Lane b41 = RotlLane(a24 ^ d2, 61);
    const Lane b01 = RotlLane(a30 ^ d3, 28);
    const Lane b14 = RotlLane(a31 ^ d3, 55);
    const Lane b22 = RotlLane(a32 ^ d3, 25);
    const Lane b30 = RotlLane(a33 ^ d3, 21);
    const Lane b43 = RotlLane(a34 ^ d3, 56);
    const Lane b03 = RotlLane(a40 ^ d4, 27);
    const Lane b11 = RotlLane(a41 ^ d4, 20);
    const Lane b24 = RotlLane(a42 ^ d4, 39);
    const Lane b32 = RotlLane(a43 ^ d4, 8);
    const Lane b40 = RotlLane(a44 ^ d4, 14);
    // Chi reads only b lanes, so the a lanes can be overwritten in any order without losing an
    // input.
    a00 = b00 ^ (~b10 & b20);
    a10 = b10 ^ (~b20 & b30);
    a20 = b20 ^ (~b30 & b40);
    a30 = b30 ^ (~b40 & b00);
    a40 = b40 ^ (~b00 & b10);
    a01 = b01 ^ (~b11 & b21);
    a11 = b11 ^ (~b21 & b31);
    a21 = b21 ^ (~b31 & b41);
    a31 = b31 ^ (~b41 & b01);
    a41 = b41 ^ (~b01 & b11);
    a02 = b02 ^ (~b12 & b22);
    a12 = b12 ^ (~b22 & b32);
    a22 = b22 ^ (~b32 & b42);
    a32 = b32 ^ (~b42 & b02);
    a42 = b42 ^ (~b02 & b12);
    a03 = b03 ^ (~b13 & b23);
    a13 = b13 ^ (~b23 & b33);
    a23 = b23 ^ (~b33 & b43);
    a33 = b33 ^ (~b43 & b03);
    a43 = b43 ^ (~b03 & b13);
    a04 = b04 ^ (~b14 & b24);
    a14 = b14 ^ (~b24 & b34);
    a24 = b24 ^ (~b34 & b44);
    a34 = b34 ^ (~b44 & b04);
    a44 = b44 ^ (~b04 & b14);
    // In the vector form the scalar constant is applied to both states.
    a00 ^= kRoundConstants[round];

  }
  st[0] = a00;
  st[1] = a10;
  st[2] = a20;
  st[3] = a30;
  st[4] = a40;
  st[5] = a01;
  st[6] = a11;
  st[7] = a21;
  st[8] = a31;
  st[9] = a41;
  st[10] = a02;
  st[11] = a12;
  st[12] = a22;
  st[13] = a32;
  st[14] = a42;
  st[15] = a03;
  st[16] = a13;
  st[17] = a23;
  st[18] = a33;
  st[19] = a43;
  st[20] = a04;
  st[21] = a14;
  st[22] = a24;
  st[23] = a34;
  st[24] = a44;
}

// Built from the highest byte down, so the result depends neither on the host's byte order nor on
// the alignment of p: bytes 01 02 followed by six zeros give 0x0201.
inline uint64_t LoadLittleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The 200 state bytes less a capacity of twice the digest size: 200 - 2 * 64 = 72, or 9 lanes.
constexpr uint32_t kRate512 = 72;  // bytes per block of SHA3-512
constexpr uint32_t kRateLanes512 = kRate512 / 8;

template <uint32_t kCapacityLanes, uint32_t kDigestSize>
bool ComputeOneShot(const void* data, uint64_t length, uint8_t* out) {
  if (data == nullptr || length == 0 || out == nullptr) return false;
  Sha3Hash context;
  if (kCapacityLanes == 8) {
    context.Begin256();
  } else {
    context.Begin512();
  }
  context.Absorb(data, length);
  // The digest lies inside the context, whose destructor wipes it, so it has to be copied out
  // before returning.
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
  capacity_lanes_ = 0;
}

void Sha3Hash::Begin256() {
  Reset();
  // Leaves 25 - 8 = 17 rate lanes, 136 bytes.
  capacity_lanes_ = 8;
}

void Sha3Hash::Begin512() {
  Reset();
  // Leaves 25 - 16 = 9 rate lanes, 72 bytes.
  capacity_lanes_ = 16;
}

void Sha3Hash::AbsorbLane(uint64_t lane) {
  state_[lane_index_] ^= lane;
  // Permuting as soon as the rate is full keeps lane_index_ inside the rate between calls. Finish
  // relies on this: a message of exactly one block gets a further block holding only padding.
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
    // The bytes of saved_ from byte_index_ upwards are zero, so OR places the new byte: with 3
    // bytes held it is shifted by 24 bits.
    saved_ |= static_cast<uint64_t>(*p++) << (8 * byte_index_);
    --length;
    if (++byte_index_ == 8) {
      AbsorbLane(saved_);
      saved_ = 0;
      byte_index_ = 0;
    }
  }
  // Either byte_index_ is 0 here or no input is left, so whole lanes can bypass saved_.
  for (; length >= 8; length -= 8, p += 8) AbsorbLane(LoadLittleEndian64(p));
  // At most 7 bytes remain, so saved_ never fills here and waits for the next Absorb or for
  // Finish.
  for (; length > 0; --length) saved_ |= static_cast<uint64_t>(*p++) << (8 * byte_index_++);
}

const uint8_t* Sha3Hash::Finish() {
  // The SHA3 suffix and the first padding bit go right after the last message byte; byte_index_ is
  // at most 7, so they fit in this lane.
  state_[lane_index_] ^= saved_ ^ (0x06ull << (8 * byte_index_));
  // Closes the padding in the top byte of the last rate lane, lane 16 for SHA3-256 and lane 8 for
  // SHA3-512. If the message ends one byte short of a block, both marks share that byte, and XOR
  // merges them into 0x86.
  state_[24 - capacity_lanes_] ^= 0x80ull << 56;
  KeccakF1600(state_);
  saved_ = 0;
  byte_index_ = 0;
  lane_index_ = 0;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(state_);
  // The state is rewritten in place, so each lane is read whole before its own bytes are stored.
  for (int i = 0; i < 25; ++i) {
    const uint64_t lane = state_[i];
    for (int b = 0; b < 8; ++b) bytes[8 * i + b] = static_cast<uint8_t>(lane >> (8 * b));
  }
  return bytes;
}

// All-zero lanes and positions are the begun state of both sides; the rate is fixed, so there is
// nothing to select.
Sha3HashPair::Sha3HashPair() : position_{0, 0} { std::memset(lanes_, 0, sizeof(lanes_)); }

Sha3HashPair::~Sha3HashPair() {
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(lanes_);
  for (size_t i = 0; i < sizeof(lanes_); ++i) p[i] = 0;
}

// May leave the position at 72, a full block; the caller must then permute before it uses this
// side again.
uint64_t Sha3HashPair::_Fill(int which, const uint8_t* data, uint64_t length) {
  uint32_t at = position_[which];
  // With 70 bytes already in the block and 10 offered, only 2 are taken.
  const uint64_t taken = length < kRate512 - at ? length : kRate512 - at;
  const uint8_t* end = data + taken;
  // Bytes up to a lane boundary, whole lanes, then the rest.
  for (; data < end && at % 8 != 0; ++data, ++at) {
    lanes_[at / 8][which] ^= static_cast<uint64_t>(*data) << (8 * (at % 8));
  }
  // If 8 or more bytes remain, the loop above has brought `at` to a lane boundary, so each load
  // covers exactly one lane.
  for (; end - data >= 8; data += 8, at += 8) lanes_[at / 8][which] ^= LoadLittleEndian64(data);
  for (; data < end; ++data, ++at) lanes_[at / 8][which] ^= static_cast<uint64_t>(*data) << (8 * (at % 8));
  position_[which] = at;
  return taken;
}

// The lanes of the two sides are interleaved, so this side is gathered into a plain state and
// scattered back; the other side is untouched.
void Sha3HashPair::_PermuteOne(int which) {
  uint64_t st[25];
  for (int l = 0; l < 25; ++l) st[l] = lanes_[l][which];
  KeccakF1600(st);
  for (int l = 0; l < 25; ++l) lanes_[l][which] = st[l];
  position_[which] = 0;
}

void Sha3HashPair::Absorb(int which, const void* data, uint64_t length) {
  if (data == nullptr) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const uint64_t taken = _Fill(which, p, length);
    p += taken;
    length -= taken;
    // A full block is permuted at once, so the position is below 72 whenever this method returns,
    // as Finish needs.
    if (position_[which] == kRate512) _PermuteOne(which);
  }
}

void Sha3HashPair::AbsorbBoth(const void* first, const void* second, uint64_t length) {
  const uint8_t* p[2] = {static_cast<const uint8_t*>(first), static_cast<const uint8_t*>(second)};
  // A null input counts as zero bytes, so the other side still absorbs all of its own.
  uint64_t left[2] = {p[0] != nullptr ? length : 0, p[1] != nullptr ? length : 0};
  // The vector form runs on a copy of the lanes (copied, never cast, so that
  // no lane is read through another type).
  LanePair state[25];
  for (;;) {
    // Sides that start at different offsets can still get here. With positions 10 and 0 and 200
    // bytes each, the fills below take 62 and 72, both blocks are permuted together, and the next
    // pass finds both positions at 0 with 138 and 128 bytes left.
    if (position_[0] == 0 && position_[1] == 0 && left[0] >= kRate512 && left[1] >= kRate512) {
      // Both at a block boundary: whole blocks side by side, the common case.
      std::memcpy(state, lanes_, sizeof(state));
      do {
        for (uint32_t l = 0; l < kRateLanes512; ++l) {
          const LanePair block = {LoadLittleEndian64(p[0] + 8 * l), LoadLittleEndian64(p[1] + 8 * l)};
          state[l] ^= block;
        }
        KeccakF1600(state);
        for (int i = 0; i < 2; ++i) {
          p[i] += kRate512;
          left[i] -= kRate512;
        }
      } while (left[0] >= kRate512 && left[1] >= kRate512);
      // The lanes must be written back before _Fill, which works on lanes_ and not on the vector
      // copy.
      std::memcpy(lanes_, state, sizeof(state));
    }
    for (int i = 0; i < 2; ++i) {
      const uint64_t taken = _Fill(i, p[i], left[i]);
      p[i] += taken;
      left[i] -= taken;
    }
    const bool full0 = position_[0] == kRate512, full1 = position_[1] == kRate512;
    if (full0 && full1) {
      std::memcpy(state, lanes_, sizeof(state));
      KeccakF1600(state);
      std::memcpy(lanes_, state, sizeof(state));
      position_[0] = position_[1] = 0;
    } else if (full0 || full1) {
      // A fill stops only at a full block or at the end of its input, so the side that is not full
      // has no bytes left and only the full one needs a permutation.
      _PermuteOne(full0 ? 0 : 1);
    } else {
      return;  // both took all their bytes
    }
  }
}

void Sha3HashPair::Finish(int which, uint8_t* out) {
  const uint32_t at = position_[which];
  // The position is at most 71 here, so the suffix falls inside the 9 rate lanes.
  lanes_[at / 8][which] ^= 0x06ull << (8 * (at % 8));
  lanes_[kRateLanes512 - 1][which] ^= 0x80ull << 56;
  _PermuteOne(which);
  for (uint32_t l = 0; l < kSha3_512DigestSize / 8; ++l) {
    const uint64_t lane = lanes_[l][which];
    for (int b = 0; b < 8; ++b) out[8 * l + b] = static_cast<uint8_t>(lane >> (8 * b));
  }
  // _PermuteOne has already set the position to 0; clearing the lanes completes the fresh start
  // and removes the old digest.
  for (int l = 0; l < 25; ++l) lanes_[l][which] = 0;
}

// Init is needed because a newly constructed context has no capacity selected yet.
mlHashSHA3_512::mlHashSHA3_512() : context_(new Sha3Hash) {
  if (context_ == nullptr) mlFatalStop(zorva::kFatalAllocationFailure);
  Init();
}

mlHashSHA3_512::~mlHashSHA3_512() { delete context_; }

void mlHashSHA3_512::Init() { context_->Begin512(); }

void mlHashSHA3_512::Update(const void* data, uint32_t length) { context_->Absorb(data, length); }

void mlHashSHA3_512::Final(uint8_t* out) {
  // Finish runs even when out is null, so the context is used up either way.
  const uint8_t* digest = context_->Finish();
  if (out != nullptr) std::memcpy(out, digest, kSha3_512DigestSize);
}

bool ComputeSHA3_256(const void* data, uint64_t length, uint8_t* out) {
  // The capacity of 8 lanes is 64 bytes, twice the digest size; the 16 lanes used below for
  // SHA3-512 follow the same rule.
  return ComputeOneShot<8, kSha3_256DigestSize>(data, length, out);
}

bool ComputeSHA3_512(const void* data, uint64_t length, uint8_t* out) {
  return ComputeOneShot<16, kSha3_512DigestSize>(data, length, out);
}

bool VerifyDigest(mlHash* hash, const uint8_t* expected) {
  if (hash == nullptr || expected == nullptr) return false;
  const uint32_t size = hash->GetDigestSize();
  uint8_t local[kSha3_512DigestSize];
  // Digests of up to 64 bytes use the stack buffer; a longer one from another mlHash
  // implementation gets a host block, released below.
  uint8_t* digest = size <= sizeof(local) ? local : static_cast<uint8_t*>(zorva::HostAllocate(size));
  // Returns before Final, so after a failed allocation the hash can still go on.
  if (digest == nullptr) return false;
  hash->Final(digest);
  uint8_t difference = 0;
  // Differences are gathered over every byte with no early exit, so the number of steps does not
  // show where the first mismatch lies.
  for (uint32_t i = 0; i < size; ++i) difference |= static_cast<uint8_t>(digest[i] ^ expected[i]);
  if (digest != local) zorva::HostFree(digest);
  return difference == 0;
}

bool VerifySHA3_512(const void* data, uint64_t length, const uint8_t* expected) {
  if (expected == nullptr) return false;
  uint8_t digest[kSha3_512DigestSize];
  // Without this check a refused input would leave digest uninitialised for the comparison.
  if (!ComputeSHA3_512(data, length, digest)) return false;
  uint8_t difference = 0;
  for (uint32_t i = 0; i < kSha3_512DigestSize; ++i) difference |= static_cast<uint8_t>(digest[i] ^ expected[i]);
  return difference == 0;
}
