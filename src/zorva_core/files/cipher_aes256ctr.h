// cipher_aes256ctr.h - AES-256 (FIPS 197) in counter mode, keyed from a password.
//
// mlCipher is the abstract cipher interface of the container code;
// mlCipherAES256CTR derives an AES-256 key and an initial counter block from
// a secret (normally SHA3-512 of salt and password, see
// SetCipherKeyFromTwoBuffers) and transforms buffers in place. The derivation
// is rebuilt at run time from the secret and the pass table below; no key is
// stored. Changing the table makes every existing encrypted container
// unreadable.
#ifndef ZORVA_CORE_FILES_CIPHER_AES256CTR_H
#define ZORVA_CORE_FILES_CIPHER_AES256CTR_H

#include <cstddef>
#include <cstdint>

#include "zorva_core/core/host_memory.h"

// Abstract cipher: transforms caller buffers in place.
class mlCipher : public mlHostAllocated {
 public:
  virtual ~mlCipher() {}
  // Derives and installs key and counter block from `length` secret bytes
  // (null or 0 bytes: derived from the fixed passes alone).
  virtual void SetKey(const void* secret, uint32_t length) = 0;
  // False, with nothing changed, for null data or a length below 2.
  virtual bool Encrypt(void* data, uint32_t length) = 0;
  virtual bool Decrypt(void* data, uint32_t length) = 0;
};

// Counter-mode context: exactly the 256 bytes the cipher object owns.
struct AesCtr {
  uint8_t round_keys[240];  // 15 round keys of 16 bytes
  uint8_t counter[16];      // next counter value, big-endian

  // Expands `key` (32 bytes) and copies `counter_block` (16 bytes).
  static void Init(AesCtr* context, const uint8_t* key, const uint8_t* counter_block);
  // Counter-mode transformation in place. Every call starts with a fresh
  // keystream block; bytes of the last block left over are discarded. The
  // counter is incremented as one 128-bit big-endian number, all-0xFF
  // wrapping to zero.
  static void Crypt(AesCtr* context, uint8_t* data, size_t length);
};
static_assert(sizeof(AesCtr) == 256, "the cipher context is one 256-byte block");

// AES-256 key schedule: 60 words (240 bytes) from a 32-byte key.
void Aes_ExpandKey(uint8_t* round_keys, const uint8_t* key);
// Encrypts one 16-byte block in place with the context's round keys.
void Aes_EncryptBlock(uint8_t* block, const AesCtr* context);

// One pass of the key derivation: a leading run of each fill block is set to
// a byte value before the blocks and the secret are absorbed.
struct CipherKeyDerivationPass {
  uint8_t run_a;
  uint8_t value_a;
  uint8_t run_b;
  uint8_t value_b;
};
constexpr size_t kCipherKeyDerivationPassCount = 8;
constexpr size_t kCipherFillBlockSize = 32;
// Frozen: every writer and reader of encrypted containers uses these.
extern const CipherKeyDerivationPass kCipherKeyDerivationPasses[kCipherKeyDerivationPassCount];

// AES-256-CTR over an owned 256-byte context from the host allocator (a
// refusal is the fatal allocation stop). The context holds random bytes until
// SetKey and is overwritten with random bytes on every SetKey and on
// destruction.
class mlCipherAES256CTR : public mlCipher {
 public:
  mlCipherAES256CTR();
  ~mlCipherAES256CTR() override;
  mlCipherAES256CTR(const mlCipherAES256CTR&) = delete;
  mlCipherAES256CTR& operator=(const mlCipherAES256CTR&) = delete;

  // Key = D[0..31], counter block = D[32..47] of D = SHA3-512 over eight
  // passes of (fill block A, secret, fill block B).
  void SetKey(const void* secret, uint32_t length) override;
  bool Encrypt(void* data, uint32_t length) override;
  bool Decrypt(void* data, uint32_t length) override { return Encrypt(data, length); }

 private:
  AesCtr* context_;
};

// Keys `cipher` with the SHA3-512 digest of first || second as its 64-byte
// secret, then wipes the digest. The container passes the 32-byte salt
// first and the password text (possibly empty) second. False, with the
// cipher untouched, for a null cipher or a null buffer of non-zero length.
bool SetCipherKeyFromTwoBuffers(mlCipher* cipher, const void* first, uint32_t first_length,
                                const void* second, uint32_t second_length);

#endif  // ZORVA_CORE_FILES_CIPHER_AES256CTR_H
