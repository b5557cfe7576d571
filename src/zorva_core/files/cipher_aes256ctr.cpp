// cipher_aes256ctr.cpp - AES-256 block cipher, counter mode and key derivation.
#include "zorva_core/files/cipher_aes256ctr.h"

#include <cstring>

#include "zorva_core/core/fatal_error.h"
#include "zorva_core/core/random_numbers.h"
#include "zorva_core/core/sha3_hash.h"

namespace {

// Turns a secret into an AES-256 key and counter block and XORs caller buffers with the resulting
// keystream. SetKey hashes the secret together with fixed fill blocks, and AesCtr::Init expands
// the digest into the 256-byte context. Each Encrypt then runs AesCtr::Crypt, which encrypts
// successive counter values with Aes_EncryptBlock. The counter lives in the context and moves on
// with every block, so a reader must call SetKey again and repeat the writer's sequence of call
// lengths. Buffers that held key material are overwritten before they are released.
constexpr uint8_t kSBox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Round constants of the AES-256 schedule (seven are used).
constexpr uint8_t kRcon[7] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};

// Fourteen rounds need fifteen round keys, the 240 bytes of round_keys; changing one without the
// other reads past the schedule or leaves part of it unused.
constexpr int kRounds = 14;

// Doubles v in the AES field: a bit shifted out at the top is folded back as 0x1b. 0x57 gives
// 0xae, while 0x80 gives 0x100 ^ 0x1b, cut to 0x1b.
inline uint8_t Xtime(uint8_t v) { return static_cast<uint8_t>((v << 1) ^ ((v >> 7) * 0x1b)); }

inline void AddRoundKey(uint8_t* state, const uint8_t* round_key) {
  for (int i = 0; i < 16; ++i) state[i] ^= round_key[i];
}

// SubBytes and ShiftRows together; state byte (row r, column c) is at r + 4c.
inline void SubBytesShiftRows(uint8_t* state) {
  // Needs a separate output, because ShiftRows reads bytes from columns that an in-place loop
  // would already have replaced.
  uint8_t t[16];
  for (int c = 0; c < 4; ++c) {
    // Row r moves left by r columns, wrapping with & 3: for r = 1, c = 3 the source column is 0,
    // so t[13] comes from state[1].
    for (int r = 0; r < 4; ++r) t[r + 4 * c] = kSBox[state[r + 4 * ((c + r) & 3)]];
  }
  std::memcpy(state, t, 16);
}

inline void MixColumns(uint8_t* state) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = state + 4 * c;
    // All four old bytes are kept, since the last line still needs a0 after col[0] has changed.
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    const uint8_t all = a0 ^ a1 ^ a2 ^ a3;
    // Gives 2*a0 ^ 3*a1 ^ a2 ^ a3 with a single doubling: all cancels the a0 already in col[0],
    // and Xtime(a0 ^ a1) adds both doubled terms plus what remains.
    col[0] ^= all ^ Xtime(a0 ^ a1);
    col[1] ^= all ^ Xtime(a1 ^ a2);
    col[2] ^= all ^ Xtime(a2 ^ a3);
    col[3] ^= all ^ Xtime(a3 ^ a0);
  }
}

// Increments the 16-byte counter as one big-endian number, wrapping at 2^128.
inline void IncrementCounter(uint8_t* counter) {
  for (int i = 15; i >= 0; --i) {
    // A byte that does not wrap to 0 absorbs the carry and ends the loop: 00 FF becomes 01 00
    // after two steps.
    if (++counter[i] != 0) break;
  }
}

// Zeroes memory through a volatile pointer so the store survives the
// optimiser even when the memory is dead afterwards.
inline void WipeBytes(void* p, size_t n) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) bytes[i] = 0;
}

// Zeroes first (so nothing of a secret survives even if the generator were
// interrupted), then random bytes, as every released secret buffer gets.
inline void OverwriteSecret(void* p, size_t n) {
  // The order matters: zeroing goes through the volatile store first, so the secret is gone before
  // RandomBytes runs.
  WipeBytes(p, n);
  RandomBytes(p, n);
}

}  // namespace

// Run lengths and byte values of the eight passes over the fill blocks A and
// B. Any fixed choice works; this one is frozen by a known-answer test.
const CipherKeyDerivationPass kCipherKeyDerivationPasses[kCipherKeyDerivationPassCount] = {
    {32, 0x5C, 32, 0x36}, {29, 0xA7, 27, 0x1D}, {23, 0x3E, 21, 0xC9}, {19, 0x81, 17, 0x6B},
    {13, 0xF2, 11, 0x94}, {7, 0x2D, 9, 0xE8},   {5, 0xB3, 3, 0x47},   {2, 0x70, 1, 0xDA},
};

// The first eight words are the key itself; every later word is the word eight places back XORed
// with a transformed copy of its predecessor.
void Aes_ExpandKey(uint8_t* round_keys, const uint8_t* key) {
  std::memcpy(round_keys, key, 32);
  for (int i = 8; i < 60; ++i) {
    uint8_t t[4];
    std::memcpy(t, round_keys + 4 * (i - 1), 4);
    // Each eighth word is rotated by one byte, substituted and given a round constant. i runs from
    // 8 to 56 here, so i / 8 - 1 covers exactly 0 to 6.
    if (i % 8 == 0) {
      const uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(kSBox[t[1]] ^ kRcon[i / 8 - 1]);
      t[1] = kSBox[t[2]];
      t[2] = kSBox[t[3]];
      t[3] = kSBox[first];
    } else if (i % 8 == 4) {
      for (uint8_t& b : t) b = kSBox[b];
    }
    for (int b = 0; b < 4; ++b) round_keys[4 * i + b] = static_cast<uint8_t>(round_keys[4 * (i - 8) + b] ^ t[b]);
  }
}

void Aes_EncryptBlock(uint8_t* block, const AesCtr* context) {
  const uint8_t* round_key = context->round_keys;
  AddRoundKey(block, round_key);
  for (int round = 1; round < kRounds; ++round) {
    SubBytesShiftRows(block);
    MixColumns(block);
    AddRoundKey(block, round_key + 16 * round);
  }
  // The last round has no MixColumns, so it stands outside the loop.
  SubBytesShiftRows(block);
  AddRoundKey(block, round_key + 16 * kRounds);
}

void AesCtr::Init(AesCtr* context, const uint8_t* key, const uint8_t* counter_block) {
  Aes_ExpandKey(context->round_keys, key);
  std::memcpy(context->counter, counter_block, sizeof(context->counter));
}

void AesCtr::Crypt(AesCtr* context, uint8_t* data, size_t length) {
  uint8_t keystream[16];
  // For 40 bytes the loop takes pieces of 16, 16 and 8 and advances the counter by three; for 0
  // bytes it leaves the counter alone.
  for (size_t done = 0; done < length; done += 16) {
    std::memcpy(keystream, context->counter, 16);
    Aes_EncryptBlock(keystream, context);
    // Advancing before the next block keeps any counter value from being used twice, also across
    // calls.
    IncrementCounter(context->counter);
    const size_t n = length - done < 16 ? length - done : 16;
    for (size_t i = 0; i < n; ++i) data[done + i] ^= keystream[i];
  }
  WipeBytes(keystream, sizeof(keystream));
}

mlCipherAES256CTR::mlCipherAES256CTR()
    : context_(static_cast<AesCtr*>(zorva::HostAllocateOrDie(sizeof(AesCtr)))) {
  RandomBytes(context_, sizeof(AesCtr));
}

mlCipherAES256CTR::~mlCipherAES256CTR() {
  OverwriteSecret(context_, sizeof(AesCtr));
  zorva::HostFree(context_);
}

void mlCipherAES256CTR::SetKey(const void* secret, uint32_t length) {
  // The old key goes first, so it does not outlive the start of a rekeying.
  OverwriteSecret(context_, sizeof(AesCtr));
  uint8_t fill_a[kCipherFillBlockSize] = {};
  uint8_t fill_b[kCipherFillBlockSize] = {};
  uint8_t digest[kSha3_512DigestSize];
  {
    Sha3Hash hash;  // wipes its state when it goes out of scope
    hash.Begin512();
    for (const CipherKeyDerivationPass& pass : kCipherKeyDerivationPasses) {
      // The fill blocks are not cleared between passes, so a shorter run leaves older bytes behind
      // it: after pass two, fill_a holds 29 bytes of 0xA7 and then 3 of 0x5C. Runs must not exceed
      // kCipherFillBlockSize.
      std::memset(fill_a, pass.value_a, pass.run_a);
      std::memset(fill_b, pass.value_b, pass.run_b);
      hash.Absorb(fill_a, sizeof(fill_a));
      if (secret != nullptr && length != 0) hash.Absorb(secret, length);
      hash.Absorb(fill_b, sizeof(fill_b));
    }
    // Finish returns a pointer into the hash's own state, so the digest is copied out before the
    // scope ends.
    std::memcpy(digest, hash.Finish(), sizeof(digest));
  }
  uint8_t key[32];
  uint8_t counter[16];
  std::memcpy(key, digest, sizeof(key));
  std::memcpy(counter, digest + 32, sizeof(counter));
  AesCtr::Init(context_, key, counter);
  OverwriteSecret(digest, sizeof(digest));
  OverwriteSecret(key, sizeof(key));
  OverwriteSecret(counter, sizeof(counter));
}

// Uses up whole keystream blocks per call: 20 and then 10 bytes consume three, a single call of 30
// only two, so the two ways give different output. A refused call does not move the counter.
bool mlCipherAES256CTR::Encrypt(void* data, uint32_t length) {
  if (data == nullptr || length < 2) return false;
  AesCtr::Crypt(context_, static_cast<uint8_t*>(data), length);
  return true;
}

bool SetCipherKeyFromTwoBuffers(mlCipher* cipher, const void* first, uint32_t first_length,
                                const void* second, uint32_t second_length) {
  if (cipher == nullptr || (first == nullptr && first_length != 0) ||
      (second == nullptr && second_length != 0)) {
    return false;
  }
  uint8_t secret[kSha3_512DigestSize];
  {
    Sha3Hash hash;
    hash.Begin512();
    hash.Absorb(first, first_length);
    // An empty second buffer adds nothing, which makes the secret the digest of the first buffer
    // alone.
    hash.Absorb(second, second_length);
    std::memcpy(secret, hash.Finish(), sizeof(secret));
  }
  cipher->SetKey(secret, sizeof(secret));
  OverwriteSecret(secret, sizeof(secret));
  return true;
}
