// sha3_hash.h - SHA3-256 / SHA3-512 (FIPS 202): sponge, hash interface, one-shot digests.
//
// Sha3Hash is a plain byte-oriented Keccak-f[1600] sponge; mlHash is the
// abstract digest interface the container code names, mlHashSHA3_512 its
// only implementation. Nothing beyond the standard is computed, so every
// digest equals the one of any other FIPS 202 implementation.
#ifndef ZORVA_CORE_CORE_SHA3_HASH_H
#define ZORVA_CORE_CORE_SHA3_HASH_H

#include <cstddef>
#include <cstdint>

#include "zorva_core/core/host_memory.h"

// Byte sizes of the two digests.
constexpr uint32_t kSha3_256DigestSize = 32;
constexpr uint32_t kSha3_512DigestSize = 64;

// The sponge context. Not copyable on purpose: a copy of a context that has
// absorbed a secret would be one more place to wipe.
class Sha3Hash : public mlHostAllocated {
 public:
  Sha3Hash() { Reset(); }
  virtual ~Sha3Hash();
  Sha3Hash(const Sha3Hash&) = delete;
  Sha3Hash& operator=(const Sha3Hash&) = delete;

  // Zeroes everything, capacity included (call Begin256/Begin512 next).
  void Reset();
  // Reset, then select SHA3-256 (rate 136 bytes) or SHA3-512 (rate 72 bytes).
  void Begin256();
  void Begin512();
  // Absorbs `length` bytes; a null `data` absorbs nothing.
  void Absorb(const void* data, uint64_t length);
  // Pads, permutes and returns the state as 200 little-endian bytes; the
  // digest is the first 32 or 64 of them. The pointer lives as long as the
  // context and until its next Reset/Begin/Absorb. Absorbing or finishing
  // again without Begin gives no meaningful digest.
  const uint8_t* Finish();

 private:
  void AbsorbLane(uint64_t lane);

  uint64_t saved_;           // bytes absorbed since the last full lane, little-endian
  uint64_t state_[25];       // Keccak state, lane (x, y) at index x + 5y
  uint32_t byte_index_;      // bytes held in saved_ (0..7)
  uint32_t lane_index_;      // next rate lane to receive a full lane
  uint32_t capacity_lanes_;  // 8 for SHA3-256, 16 for SHA3-512
};

// Two SHA3-512 digests computed side by side, for readers that need two
// digests of the same bytes (or of a text and its decryption): each sponge
// absorbs its own bytes, and whenever both blocks are full one call of a
// two-way vector form of the permutation advances both, so the pair costs
// about one digest's time. The digests equal those of Sha3Hash.
class Sha3HashPair : public mlHostAllocated {
 public:
  Sha3HashPair();  // both sponges begun
  ~Sha3HashPair();  // wipes the state
  Sha3HashPair(const Sha3HashPair&) = delete;
  Sha3HashPair& operator=(const Sha3HashPair&) = delete;

  // Absorbs `length` bytes into sponge `which` (0 or 1) alone.
  void Absorb(int which, const void* data, uint64_t length);
  // Absorbs `length` bytes of `first` into sponge 0 and `length` bytes of
  // `second` (may be the same bytes) into sponge 1.
  void AbsorbBoth(const void* first, const void* second, uint64_t length);
  // Writes the digest of sponge `which` (64 bytes) to out and begins that
  // sponge anew; the other one goes on.
  void Finish(int which, uint8_t* out);

 private:
  // Absorbs up to one block into `which`, permuting nothing; returns the
  // bytes taken.
  uint64_t _Fill(int which, const uint8_t* data, uint64_t length);
  void _PermuteOne(int which);

  // Lane l of sponge i is lanes_[l][i].
  alignas(16) uint64_t lanes_[25][2];
  uint32_t position_[2];  // bytes absorbed into each current block (0 to 71)
};

// Abstract digest interface.
class mlHash : public mlHostAllocated {
 public:
  virtual ~mlHash() {}
  // Starts a new digest.
  virtual void Init() = 0;
  // Absorbs bytes; null `data` absorbs nothing.
  virtual void Update(const void* data, uint32_t length) = 0;
  // Digest length in bytes.
  virtual uint32_t GetDigestSize() const = 0;
  // Writes GetDigestSize() bytes to `out` (nothing when null). Changes the
  // context: call Init before the next digest.
  virtual void Final(uint8_t* out) = 0;
};

// SHA3-512 over an owned Sha3Hash context taken from the host allocator in
// the constructor (a refusal is the fatal allocation stop). Ready for Update
// after construction.
class mlHashSHA3_512 : public mlHash {
 public:
  mlHashSHA3_512();
  ~mlHashSHA3_512() override;
  mlHashSHA3_512(const mlHashSHA3_512&) = delete;
  mlHashSHA3_512& operator=(const mlHashSHA3_512&) = delete;

  void Init() override;
  void Update(const void* data, uint32_t length) override;
  uint32_t GetDigestSize() const override { return kSha3_512DigestSize; }
  void Final(uint8_t* out) override;

 private:
  Sha3Hash* context_;
};

// One-shot digests, context on the stack (nothing allocated). False, with
// nothing written, when data or out is null or length is 0.
bool ComputeSHA3_256(const void* data, uint64_t length, uint8_t* out);
bool ComputeSHA3_512(const void* data, uint64_t length, uint8_t* out);

// Finals `hash` (not re-initialised) and compares with `expected`, which holds
// GetDigestSize() bytes. False for a null hash or expected, or a mismatch.
bool VerifyDigest(mlHash* hash, const uint8_t* expected);

// True when expected is not null, data/length give a digest (a zero length
// never verifies) and the 64 bytes equal it.
bool VerifySHA3_512(const void* data, uint64_t length, const uint8_t* expected);

#endif  // ZORVA_CORE_CORE_SHA3_HASH_H
