// sha3_hash.cpp - Keccak-f[1600] sponge and the SHA3 digests built on it.
#include "zorva_core/core/sha3_hash.h"

#include <cstring>
#include <new>

#include "zorva_core/core/fatal_error.h"

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808Aull, 0x8000000080008000ull,
    0x000000000000808Bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008Aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000Aull,
    0x000000008000808Bull, 0x800000000000008Bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800Aull, 0x800000008000000Aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull,
};

inline uint64_t Rotl(uint64_t v, unsigned n) { return (v << n) | (v >> (64 - n)); }

// The permutation on 25 named lanes (aXY is lane x + 5y), so the whole state
// lives in registers for all 24 rounds; the steps are theta, rho and pi
// combined (B[y][2x+3y] = rot(A[x][y] ^ D[x], r[x][y])), chi and iota.
void KeccakF1600(uint64_t st[25]) {
  uint64_t a00 = st[0];
  uint64_t a10 = st[1];
  uint64_t a20 = st[2];
  uint64_t a30 = st[3];
  uint64_t a40 = st[4];
  uint64_t a01 = st[5];
  uint64_t a11 = st[6];
  uint64_t a21 = st[7];
  uint64_t a31 = st[8];
  uint64_t a41 = st[9];
  uint64_t a02 = st[10];
  uint64_t a12 = st[11];
  uint64_t a22 = st[12];
  uint64_t a32 = st[13];
  uint64_t a42 = st[14];
  uint64_t a03 = st[15];
  uint64_t a13 = st[16];
  uint64_t a23 = st[17];
  uint64_t a33 = st[18];
  uint64_t a43 = st[19];
  uint64_t a04 = st[20];
  uint64_t a14 = st[21];
  uint64_t a24 = st[22];
  uint64_t a34 = st[23];
  uint64_t a44 = st[24];
  for (int round = 0; round < 24; ++round) {
    const uint64_t c0 = a00 ^ a01 ^ a02 ^ a03 ^ a04;
    const uint64_t c1 = a10 ^ a11 ^ a12 ^ a13 ^ a14;
    const uint64_t c2 = a20 ^ a21 ^ a22 ^ a23 ^ a24;
    const uint64_t c3 = a30 ^ a31 ^ a32 ^ a33 ^ a34;
    const uint64_t c4 = a40 ^ a41 ^ a42 ^ a43 ^ a44;
    const uint64_t d0 = c4 ^ Rotl(c1, 1);
    const uint64_t d1 = c0 ^ Rotl(c2, 1);
    const uint64_t d2 = c1 ^ Rotl(c3, 1);
    const uint64_t d3 = c2 ^ Rotl(c4, 1);
    const uint64_t d4 = c3 ^ Rotl(c0, 1);
    const uint64_t b00 = a00 ^ d0;
    const uint64_t b13 = Rotl(a01 ^ d0, 36);
    const uint64_t b21 = Rotl(a02 ^ d0, 3);
    const uint64_t b34 = Rotl(a03 ^ d0, 41);
    const uint64_t b42 = Rotl(a04 ^ d0, 18);
    const uint64_t b02 = Rotl(a10 ^ d1, 1);
    const uint64_t b10 = Rotl(a11 ^ d1, 44);
    const uint64_t b23 = Rotl(a12 ^ d1, 10);
    const uint64_t b31 = Rotl(a13 ^ d1, 45);
    const uint64_t b44 = Rotl(a14 ^ d1, 2);
    const uint64_t b04 = Rotl(a20 ^ d2, 62);
    const uint64_t b12 = Rotl(a21 ^ d2, 6);
    const uint64_t b20 = Rotl(a22 ^ d2, 43);
    const uint64_t b33 = Rotl(a23 ^ d2, 15);
    const uint64_t b41 = Rotl(a24 ^ d2, 61);
    const uint64_t b01 = Rotl(a30 ^ d3, 28);
    const uint64_t b14 = Rotl(a31 ^ d3, 55);
    const uint64_t b22 = Rotl(a32 ^ d3, 25);
    const uint64_t b30 = Rotl(a33 ^ d3, 21);
    const uint64_t b43 = Rotl(a34 ^ d3, 56);
    const uint64_t b03 = Rotl(a40 ^ d4, 27);
    const uint64_t b11 = Rotl(a41 ^ d4, 20);
    const uint64_t b24 = Rotl(a42 ^ d4, 39);
    const uint64_t b32 = Rotl(a43 ^ d4, 8);
    const uint64_t b40 = Rotl(a44 ^ d4, 14);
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

inline uint64_t LoadLittleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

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
  capacity_lanes_ = 8;
}

void Sha3Hash::Begin512() {
  Reset();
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
  for (; length >= 8; length -= 8, p += 8) AbsorbLane(LoadLittleEndian64(p));
  for (; length > 0; --length) saved_ |= static_cast<uint64_t>(*p++) << (8 * byte_index_++);
}

const uint8_t* Sha3Hash::Finish() {
  state_[lane_index_] ^= saved_ ^ (0x06ull << (8 * byte_index_));
  state_[24 - capacity_lanes_] ^= 0x80ull << 56;
  KeccakF1600(state_);
  saved_ = 0;
  byte_index_ = 0;
  lane_index_ = 0;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(state_);
  for (int i = 0; i < 25; ++i) {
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
  uint8_t* digest = size <= sizeof(local) ? local : static_cast<uint8_t*>(zorva::HostAllocate(size));
  if (digest == nullptr) return false;
  hash->Final(digest);
  uint8_t difference = 0;
  for (uint32_t i = 0; i < size; ++i) difference |= static_cast<uint8_t>(digest[i] ^ expected[i]);
  if (digest != local) zorva::HostFree(digest);
  return difference == 0;
}

bool VerifySHA3_512(const void* data, uint64_t length, const uint8_t* expected) {
  if (expected == nullptr) return false;
  uint8_t digest[kSha3_512DigestSize];
  if (!ComputeSHA3_512(data, length, digest)) return false;
  uint8_t difference = 0;
  for (uint32_t i = 0; i < kSha3_512DigestSize; ++i) difference |= static_cast<uint8_t>(digest[i] ^ expected[i]);
  return difference == 0;
}
