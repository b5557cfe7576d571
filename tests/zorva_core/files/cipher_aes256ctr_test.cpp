// cipher_aes256ctr_test.cpp - AES-256, counter mode and key derivation.
#include "zorva_core/files/cipher_aes256ctr.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks an AES-256 block cipher, its counter mode and the key derivation built on it against
// fixed vectors and against OpenSSL. FromHex and Hex translate the vectors, OpenSslCipher and
// Sha3_512 supply independent reference results, and CtrWithOurCipher runs the implementation from
// a fresh context. The derivation tests rebuild the key and counter block with
// ExpectedKeyAndCounter, let OpenSSL turn them into a keystream, and compare that with what
// Keystream draws from an mlCipherAES256CTR. Random inputs come from a fixed seed, so a failure
// repeats.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

Bytes OpenSslCipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // EVP_EncryptUpdate may write up to one block more than it is given, hence the 16 spare bytes;
  // the resize below cuts them off.
  Bytes out(data.size() + 16);
  int n = 0, tail = 0;
  // ECB takes no IV, so its caller passes an empty vector, which is handed on as null.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()), 1);
  // With padding on, a 16-byte ECB block would come back as 32 bytes and never equal the block
  // under test.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + tail);
  return out;
}

Bytes OpenSslCtr(const Bytes& key, const Bytes& counter, const Bytes& data) {
  return OpenSslCipher(EVP_aes_256_ctr(), key, counter, data);
}

Bytes Sha3_512(const Bytes& data) {
  Bytes out(64);
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha3_512(), nullptr), 1);
  return out;
}

// The data is taken by value because Crypt works in place; the caller's plaintext stays intact for
// later comparisons.
Bytes CtrWithOurCipher(const Bytes& key, const Bytes& counter, Bytes data) {
  AesCtr context;
  AesCtr::Init(&context, key.data(), counter.data());
  AesCtr::Crypt(&context, data.data(), data.size());
  return data;
}

const Bytes kSp800Key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

TEST(Aes256, Fips197ExampleBlock) {
  AesCtr context;
  // Block encryption is driven directly from the expanded key here, so no counter is set in the
  // context.
  Aes_ExpandKey(context.round_keys, FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f").data());
  Bytes block = FromHex("00112233445566778899aabbccddeeff");
  Aes_EncryptBlock(block.data(), &context);
  EXPECT_EQ(Hex(block), "8ea2b7ca516745bfeafc49904b496089");
}

TEST(Aes256, RandomKeysAndBlocksMatchOpenSsl) {
  std::mt19937 rng(197);
  for (int i = 0; i < 64; ++i) {
    Bytes key(32), block(16);
    for (uint8_t& b : key) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : block) b = static_cast<uint8_t>(rng());
    AesCtr context;
    Aes_ExpandKey(context.round_keys, key.data());
    // The reference is taken first, since Aes_EncryptBlock overwrites the block.
    const Bytes expected = OpenSslCipher(EVP_aes_256_ecb(), key, {}, block);
    Aes_EncryptBlock(block.data(), &context);
    EXPECT_EQ(block, expected);
  }
}

// SP 800-38A F.5.5 (CTR-AES256.Encrypt); F.5.6 decrypts with the same blocks.
TEST(AesCtr, Sp800_38aExample) {
  const Bytes counter = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const Bytes plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes cipher = FromHex(
      "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
      "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
  EXPECT_EQ(CtrWithOurCipher(kSp800Key, counter, plain), cipher);
  // Counter mode XORs a keystream onto the data, so the same call turns the ciphertext back into
  // the plaintext.
  EXPECT_EQ(CtrWithOurCipher(kSp800Key, counter, cipher), plain);
  EXPECT_EQ(OpenSslCtr(kSp800Key, counter, plain), cipher);
  // Whole blocks per call leave no keystream behind: pieces give the same.
  AesCtr context;
  AesCtr::Init(&context, kSp800Key.data(), counter.data());
  Bytes data = plain;
  for (size_t at = 0; at < data.size(); at += 16) AesCtr::Crypt(&context, data.data() + at, 16);
  EXPECT_EQ(data, cipher);
}

TEST(AesCtr, CounterCarriesAndWrapsLikeOpenSsl) {
  struct Case {
    const char* name;
    const char* counter;
    const char* after_one_block;
  };
  const Case cases[] = {
      {"carry over two bytes", "000102030405060708090a0b0c01ffff", "000102030405060708090a0b0c020000"},
      {"carry into the upper half", "0000000000000000ffffffffffffffff", "00000000000000010000000000000000"},
      {"all 0xFF wraps to zero", "ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
      {"plain increment", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "f0f1f2f3f4f5f6f7f8f9fafbfcfdff00"},
  };
  // Five blocks: the first uses the starting counter and the other four use values after the
  // carry, so a wrong carry shows up in the output as well.
  Bytes data(80);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes counter = FromHex(c.counter);
    EXPECT_EQ(CtrWithOurCipher(kSp800Key, counter, data), OpenSslCtr(kSp800Key, counter, data));
    AesCtr context;
    AesCtr::Init(&context, kSp800Key.data(), counter.data());
    Bytes block(16);
    // One block advances the counter by exactly one, which is then read straight from the context.
    AesCtr::Crypt(&context, block.data(), 16);
    EXPECT_EQ(Hex(Bytes(context.counter, context.counter + 16)), c.after_one_block);
  }
}

// A call that ends inside a block drops the rest of that block's keystream. The 5-byte call uses
// stream bytes 0 to 4, bytes 5 to 15 are lost, and the next call starts at 16. Pieces therefore
// match one long call only when split at multiples of 16.
TEST(AesCtr, LeftoverKeystreamIsDiscardedBetweenCalls) {
  const Bytes counter = FromHex("000102030405060708090a0b0c0d0e0f");
  // Encrypting zeros yields the bare keystream.
  const Bytes stream = OpenSslCtr(kSp800Key, counter, Bytes(48, 0));
  AesCtr context;
  AesCtr::Init(&context, kSp800Key.data(), counter.data());
  Bytes first(5, 0), second(20, 0);
  AesCtr::Crypt(&context, first.data(), first.size());
  AesCtr::Crypt(&context, second.data(), second.size());
  EXPECT_EQ(first, Bytes(stream.begin(), stream.begin() + 5));
  EXPECT_EQ(second, Bytes(stream.begin() + 16, stream.begin() + 36));
}

// The derivation rebuilt independently with OpenSSL's SHA3-512 from the
// frozen pass table: key = D[0..31], counter block = D[32..47].
void ExpectedKeyAndCounter(const Bytes& secret, Bytes* key, Bytes* counter) {
  // Both blocks are zeroed once, outside the loop, and each pass overwrites just the first run_a
  // or run_b bytes. After a run of 10, a run of 4 leaves bytes 4 to 9 at the earlier value, so
  // moving these into the loop would change the derived key.
  Bytes a(kCipherFillBlockSize, 0), b(kCipherFillBlockSize, 0), absorbed;
  for (const CipherKeyDerivationPass& pass : kCipherKeyDerivationPasses) {
    std::memset(a.data(), pass.value_a, pass.run_a);
    std::memset(b.data(), pass.value_b, pass.run_b);
    // Each pass adds block a, the whole secret and block b in that order, and the digest is taken
    // once over all passes together.
    absorbed.insert(absorbed.end(), a.begin(), a.end());
    absorbed.insert(absorbed.end(), secret.begin(), secret.end());
    absorbed.insert(absorbed.end(), b.begin(), b.end());
  }
  const Bytes d = Sha3_512(absorbed);
  // The last 16 of the 64 digest bytes go unused.
  key->assign(d.begin(), d.begin() + 32);
  counter->assign(d.begin() + 32, d.begin() + 48);
}

// The length must be more than 1, because Encrypt refuses a single byte.
Bytes Keystream(mlCipher* cipher, size_t n) {
  Bytes data(n, 0);
  EXPECT_TRUE(cipher->Encrypt(data.data(), static_cast<uint32_t>(data.size())));
  return data;
}

Bytes Salt(uint8_t start) {
  Bytes salt(32);
  for (int i = 0; i < 32; ++i) salt[i] = static_cast<uint8_t>(start + i);
  return salt;
}

const std::string kPassword = "Zorva model password";

// Frozen: containers written by any earlier build decrypt only while these hold.
TEST(CipherKeyDerivation, KnownAnswer) {
  const Bytes salt = Salt(0);
  Bytes secret = salt;
  secret.insert(secret.end(), kPassword.begin(), kPassword.end());
  // The secret is the SHA3-512 digest of salt followed by password, 64 bytes long;
  // SetCipherKeyFromTwoBuffers has to arrive at the same one.
  secret = Sha3_512(secret);
  Bytes key, counter;
  ExpectedKeyAndCounter(secret, &key, &counter);
  // ExpectedKeyAndCounter reads the same pass table as the cipher, so a changed table could go
  // unnoticed by comparison alone. These literals catch it.
  EXPECT_EQ(Hex(key), "7b897e3903186d8ed5f65365769fcd4df593536628a415b1eea1f614004ecf59");
  EXPECT_EQ(Hex(counter), "4d1d6e5272a10f3940482976752be58a");

  // Declared before the cipher and so destroyed after it, when the cipher's memory has been given
  // back.
  zorva_test::ScopedLeakCheck leaks;
  mlCipherAES256CTR cipher;
  ASSERT_TRUE(SetCipherKeyFromTwoBuffers(&cipher, salt.data(), 32, kPassword.data(),
                                         static_cast<uint32_t>(kPassword.size())));
  EXPECT_EQ(Keystream(&cipher, 40), OpenSslCtr(key, counter, Bytes(40, 0)));
}

TEST(CipherKeyDerivation, SetKeyMatchesIndependentDerivation) {
  zorva_test::ScopedLeakCheck leaks;
  // The lengths run from nothing over one byte to 300 bytes; the empty secret is passed as null
  // with length 0.
  const Bytes secrets[] = {{}, {0x42}, Bytes(64, 0x17), Bytes(300, 0xE1)};
  for (const Bytes& secret : secrets) {
    SCOPED_TRACE(secret.size());
    Bytes key, counter;
    ExpectedKeyAndCounter(secret, &key, &counter);
    mlCipherAES256CTR cipher;
    cipher.SetKey(secret.empty() ? nullptr : secret.data(), static_cast<uint32_t>(secret.size()));
    const Bytes expected = OpenSslCtr(key, counter, Bytes(70, 0));
    EXPECT_EQ(Keystream(&cipher, 70), expected);
    // A new SetKey starts again from the derived counter block.
    cipher.SetKey(secret.empty() ? nullptr : secret.data(), static_cast<uint32_t>(secret.size()));
    EXPECT_EQ(Keystream(&cipher, 70), expected);
  }
}

TEST(CipherKeyDerivation, SaltsAndPasswordsSeparateKeys) {
  zorva_test::ScopedLeakCheck leaks;
  const auto stream = [](const Bytes& salt, const std::string& password) {
    mlCipherAES256CTR cipher;
    EXPECT_TRUE(SetCipherKeyFromTwoBuffers(&cipher, salt.data(), 32,
                                           password.empty() ? nullptr : password.data(),
                                           static_cast<uint32_t>(password.size())));
    return Keystream(&cipher, 32);
  };
  // Two sections of one container are keyed alike.
  EXPECT_EQ(stream(Salt(0), kPassword), stream(Salt(0), kPassword));
  EXPECT_NE(stream(Salt(0), kPassword), stream(Salt(1), kPassword));
  EXPECT_NE(stream(Salt(0), kPassword), stream(Salt(0), kPassword + "!"));
  // An empty password is accepted, passed as null with length 0, and still gives a keystream of
  // its own.
  EXPECT_NE(stream(Salt(0), kPassword), stream(Salt(0), ""));
}

TEST(CipherKeyDerivation, RefusesMissingBuffers) {
  mlCipherAES256CTR cipher;
  const Bytes salt = Salt(0);
  EXPECT_FALSE(SetCipherKeyFromTwoBuffers(nullptr, salt.data(), 32, "pw", 2));
  EXPECT_FALSE(SetCipherKeyFromTwoBuffers(&cipher, nullptr, 32, "pw", 2));
  // A null password is refused when its length is 2 but accepted below when its length is 0.
  EXPECT_FALSE(SetCipherKeyFromTwoBuffers(&cipher, salt.data(), 32, nullptr, 2));
  EXPECT_TRUE(SetCipherKeyFromTwoBuffers(&cipher, salt.data(), 32, nullptr, 0));
}

TEST(CipherAes256Ctr, EncryptRefusesShortOrMissingData) {
  zorva_test::ScopedLeakCheck leaks;
  mlCipherAES256CTR cipher;
  cipher.SetKey("secret", 6);
  uint8_t one = 0x3C;
  EXPECT_FALSE(cipher.Encrypt(&one, 1));
  EXPECT_FALSE(cipher.Decrypt(&one, 1));
  // A refused call must leave the byte as it was.
  EXPECT_EQ(one, 0x3C);
  EXPECT_FALSE(cipher.Encrypt(nullptr, 16));
  EXPECT_FALSE(cipher.Encrypt(&one, 0));

  // CTR is its own inverse: a second cipher with the same key decrypts.
  const Bytes plain = {'m', 'o', 'd', 'e', 'l', ' ', 'd', 'a', 't', 'a', '!'};
  Bytes data = plain;
  ASSERT_TRUE(cipher.Encrypt(data.data(), static_cast<uint32_t>(data.size())));
  EXPECT_NE(data, plain);
  mlCipherAES256CTR reader;
  reader.SetKey("secret", 6);
  ASSERT_TRUE(reader.Decrypt(data.data(), static_cast<uint32_t>(data.size())));
  EXPECT_EQ(data, plain);
}

TEST(CipherAes256CtrDeathTest, ContextAllocationFailureIsFatal) {
  // The statement runs in a child process, so the failing allocator does not affect later tests.
  // The constructor itself must end the process with this code in its error output.
  EXPECT_DEATH(
      {
        VxMemTest_FailAllAllocations(1);
        mlCipherAES256CTR cipher;
      },
      "0xE8910102");
}

}  // namespace
