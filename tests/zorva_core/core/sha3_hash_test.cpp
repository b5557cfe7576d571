// sha3_hash_test.cpp - SHA3-256/512 against FIPS 202 examples and OpenSSL.
#include "zorva_core/core/sha3_hash.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The high half of each byte comes first and the letters are lower case, as in the known answers,
// so digests can be compared as plain strings.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The reference digest, with the buffer sized from the algorithm itself. The check is an EXPECT
// because an ASSERT can't be used in a function that returns a value.
Bytes OpenSslDigest(const EVP_MD* md, const Bytes& data) {
  Bytes out(EVP_MD_size(md));
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr), 1);
  return out;
}

// Digest through the sponge, absorbing `piece` bytes per call (0: one call).
std::string SpongeHex(bool sha512, const Bytes& data, size_t piece) {
  Sha3Hash sponge;
  if (sha512) {
    sponge.Begin512();
  } else {
    sponge.Begin256();
  }
  if (piece == 0) {
    sponge.Absorb(data.data(), data.size());
  } else {
    // The last piece is cut to what is left. An empty message with a nonzero piece size makes no
    // Absorb call at all, so Finish is then tested directly after Begin.
    for (size_t at = 0; at < data.size(); at += piece) {
      sponge.Absorb(data.data() + at, std::min(piece, data.size() - at));
    }
  }
  return Hex(sponge.Finish(), sha512 ? 64 : 32);
}

// The bytes run 3, 10, 17 and so on modulo 256. As 7 is odd, no value repeats within 256 bytes, so
// swapped or shifted input changes the message.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// FIPS 202 example values (NIST "SHA3-256/512 examples with intermediate values").
struct KnownAnswer {
  const char* name;
  Bytes message;
  const char* sha3_256;
  const char* sha3_512;
};

// Built on the first call and kept, so the returned reference stays valid for the whole run. The
// 200-byte message is longer than either rate: 136 + 64 bytes for SHA3-256, and two blocks of 72
// plus 56 for SHA3-512.
const std::vector<KnownAnswer>& KnownAnswers() {
  static const std::vector<KnownAnswer> cases = {
      {"empty", {},
       "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a",
       "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
       "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"},
      {"abc", {'a', 'b', 'c'},
       "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532",
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
       "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
      {"200 x 0xA3", Bytes(200, 0xA3),
       "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787",
       "e76dfad22084a8b1467fcf2ffa58361bec7628edf5f3fdc0e4805dc48caeeca8"
       "1b7c13c30adf52a3659584739a2df46be589c51ca1a4a8416df6545a1ce8ba00"},
  };
  return cases;
}

TEST(Sha3Hash, KnownAnswersWholeAndInPieces) {
  for (const KnownAnswer& c : KnownAnswers()) {
    SCOPED_TRACE(c.name);
    // The piece sizes lie around the 8-byte lane: 1 and 7 leave lanes partly filled between calls,
    // 8 keeps to lane borders, and 9 crosses one in every full piece.
    for (size_t piece : {0, 1, 7, 8, 9}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(SpongeHex(false, c.message, piece), c.sha3_256);
      EXPECT_EQ(SpongeHex(true, c.message, piece), c.sha3_512);
    }
    mlHashSHA3_512 hash;
    for (uint8_t byte : c.message) hash.Update(&byte, 1);
    uint8_t out[64];
    hash.Final(out);
    EXPECT_EQ(Hex(out, 64), c.sha3_512);
    // The one-shot functions refuse a length of zero, so the empty message is checked through the
    // sponge and the hash object alone.
    if (c.message.empty()) continue;
    uint8_t one_shot_256[32], one_shot_512[64];
    ASSERT_TRUE(ComputeSHA3_256(c.message.data(), c.message.size(), one_shot_256));
    ASSERT_TRUE(ComputeSHA3_512(c.message.data(), c.message.size(), one_shot_512));
    EXPECT_EQ(Hex(one_shot_256, 32), c.sha3_256);
    EXPECT_EQ(Hex(one_shot_512, 64), c.sha3_512);
  }
}

// Lengths around the lane size and the two rates (72 and 136 bytes), where
// a full rate block is followed by a padding-only block.
TEST(Sha3Hash, RateBoundariesMatchOpenSsl) {
  // With 71 bytes one byte is left in a 72-byte block and must hold both ends of the padding; 135
  // does the same for the 136-byte rate. The lengths around 144 and 272 repeat these cases after a
  // full block.
  for (size_t n : {1, 7, 8, 9, 71, 72, 73, 135, 136, 137, 143, 144, 145, 271, 272, 273}) {
    SCOPED_TRACE(n);
    const Bytes data = Pattern(n);
    const Bytes ref256 = OpenSslDigest(EVP_sha3_256(), data);
    const Bytes ref512 = OpenSslDigest(EVP_sha3_512(), data);
    for (size_t piece : {0, 1, 7, 8, 9}) {
      EXPECT_EQ(SpongeHex(false, data, piece), Hex(ref256.data(), 32));
      EXPECT_EQ(SpongeHex(true, data, piece), Hex(ref512.data(), 64));
    }
  }
}

TEST(Sha3Hash, RandomMessagesInRandomPiecesMatchOpenSsl) {
  std::mt19937 rng(20240611);
  for (int iteration = 0; iteration < 300; ++iteration) {
    Bytes data(rng() % 1500);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    SCOPED_TRACE(data.size());
    Sha3Hash s256, s512;
    s256.Begin256();
    mlHashSHA3_512 h512;
    for (size_t at = 0; at < data.size();) {
      // A piece may be empty, which must leave the state unchanged, and may be up to 149 bytes,
      // more than a block at either rate. The limit to the remaining length keeps the last piece
      // inside the data.
      const size_t piece = std::min<size_t>(rng() % 150, data.size() - at);
      s256.Absorb(data.data() + at, piece);
      h512.Update(data.data() + at, static_cast<uint32_t>(piece));
      at += piece;
    }
    uint8_t out512[64];
    h512.Final(out512);
    // The digest vector is a temporary, but it lives until the end of the full expression, so Hex
    // reads valid memory.
    EXPECT_EQ(Hex(s256.Finish(), 32), Hex(OpenSslDigest(EVP_sha3_256(), data).data(), 32));
    EXPECT_EQ(Hex(out512, 64), Hex(OpenSslDigest(EVP_sha3_512(), data).data(), 64));
  }
}

// The pair's two sponges against OpenSSL: sponge 0 takes a prefix alone
// (so the two stand at different places in their blocks), then both take
// pieces side by side (sponge 1 its own bytes or the same ones), each may
// finish in the middle and go on with a new digest.
TEST(Sha3HashPair, DigestsEqualOpenSslWhateverThePhases) {
  std::mt19937 rng(20250117);
  for (int iteration = 0; iteration < 400; ++iteration) {
    const size_t prefix = rng() % 200;
    Bytes first(prefix + rng() % 2000);
    for (uint8_t& b : first) b = static_cast<uint8_t>(rng());
    Bytes second(first.begin() + static_cast<std::ptrdiff_t>(prefix), first.end());
    const bool sameBytes = iteration % 2 == 0;
    if (!sameBytes) {
      for (uint8_t& b : second) b = static_cast<uint8_t>(rng());
    }
    SCOPED_TRACE(testing::Message() << "prefix " << prefix << ", length " << second.size());
    Sha3HashPair pair;
    // The prefix sets the phase between the sponges. After 100 bytes, sponge 0 is 28 bytes into
    // its second 72-byte block while sponge 1 is still at the start of its first.
    pair.Absorb(0, first.data(), prefix);
    // Sponge 1 finishes once at a random point: its two digests cover the
    // bytes before and after it.
    const size_t split = second.empty() ? 0 : rng() % (second.size() + 1);
    uint8_t early[64];
    // A split of 0 is handled before the loop, where at is tested only after it has moved past 0.
    // The early digest is then that of an empty message.
    if (split == 0) pair.Finish(1, early);
    for (size_t at = 0; at < second.size();) {
      // At least one byte is taken each time, so the loop always advances.
      size_t piece = std::min<size_t>(1 + rng() % 700, second.size() - at);
      // Shortens a piece that would run over the split, so that at lands on it exactly. With split
      // 500, at 400 and piece 300 the piece becomes 100. Otherwise the test for at == split could
      // miss, and early would never be filled.
      if (at < split && at + piece > split) piece = split - at;
      const uint8_t* other = sameBytes ? first.data() + prefix + at : second.data() + at;
      pair.AbsorbBoth(first.data() + prefix + at, other, piece);
      at += piece;
      if (at == split) pair.Finish(1, early);
    }
    uint8_t digest0[64], digest1[64];
    pair.Finish(0, digest0);
    pair.Finish(1, digest1);
    // In the shared case sponge 1 read the tail of first. The reference extends the life of the
    // temporary, so before and after can be cut from it.
    const Bytes& data1 = sameBytes ? Bytes(first.begin() + static_cast<std::ptrdiff_t>(prefix), first.end()) : second;
    const Bytes before(data1.begin(), data1.begin() + static_cast<std::ptrdiff_t>(split));
    const Bytes after(data1.begin() + static_cast<std::ptrdiff_t>(split), data1.end());
    // Sponge 0 is never finished midway, so its digest covers all of first, prefix included, which
    // also shows that finishing sponge 1 leaves it undisturbed.
    EXPECT_EQ(Hex(digest0, 64), Hex(OpenSslDigest(EVP_sha3_512(), first).data(), 64));
    EXPECT_EQ(Hex(early, 64), Hex(OpenSslDigest(EVP_sha3_512(), before).data(), 64));
    EXPECT_EQ(Hex(digest1, 64), Hex(OpenSslDigest(EVP_sha3_512(), after).data(), 64));
  }
}

// Each call lacks exactly one input, so each check is tested by itself. The 0x5A filling shows
// afterwards that no refused call touched the output.
TEST(Sha3Hash, OneShotRefusesMissingInputAndWritesNothing) {
  const uint8_t data[3] = {'a', 'b', 'c'};
  uint8_t out[64];
  std::memset(out, 0x5A, sizeof(out));
  EXPECT_FALSE(ComputeSHA3_512(data, 0, out));
  EXPECT_FALSE(ComputeSHA3_512(nullptr, 3, out));
  EXPECT_FALSE(ComputeSHA3_512(data, 3, nullptr));
  EXPECT_FALSE(ComputeSHA3_256(data, 0, out));
  EXPECT_FALSE(ComputeSHA3_256(nullptr, 3, out));
  EXPECT_FALSE(ComputeSHA3_256(data, 3, nullptr));
  EXPECT_EQ(Bytes(out, out + 64), Bytes(64, 0x5A));
}

TEST(Sha3Hash, VerifySha3_512) {
  const Bytes data = Pattern(100);
  Bytes expected = OpenSslDigest(EVP_sha3_512(), data);
  EXPECT_TRUE(VerifySHA3_512(data.data(), data.size(), expected.data()));
  EXPECT_FALSE(VerifySHA3_512(data.data(), data.size(), nullptr));
  EXPECT_FALSE(VerifySHA3_512(data.data(), 0, expected.data()));
  const Bytes empty_digest = OpenSslDigest(EVP_sha3_512(), {});
  EXPECT_FALSE(VerifySHA3_512(data.data(), 0, empty_digest.data()));  // zero length never verifies
  // One changed bit in the last byte is enough to fail, so the comparison has to reach all 64
  // bytes.
  expected[63] ^= 1;
  EXPECT_FALSE(VerifySHA3_512(data.data(), data.size(), expected.data()));
}

TEST(Sha3Hash, VerifyDigestFinalsWithoutReinitialising) {
  zorva_test::ScopedLeakCheck leaks;
  const Bytes data = Pattern(80);
  const Bytes expected = OpenSslDigest(EVP_sha3_512(), data);
  mlHashSHA3_512 hash;
  EXPECT_EQ(hash.GetDigestSize(), 64u);
  hash.Update("junk", 4);
  hash.Init();  // Init discards what was absorbed before
  hash.Update(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_TRUE(VerifyDigest(&hash, expected.data()));
  EXPECT_FALSE(VerifyDigest(&hash, expected.data()));  // Final changed the context
  // The context is set up afresh with the right data, so the false result below comes from the
  // null digest and not from a used-up state.
  hash.Init();
  hash.Update(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_FALSE(VerifyDigest(&hash, nullptr));
  EXPECT_FALSE(VerifyDigest(nullptr, expected.data()));
}

TEST(Sha3HashDeathTest, ContextAllocationFailureIsFatal) {
  // The statement runs in a child process, so the allocation failure switched on there doesn't
  // carry over to later tests.
  EXPECT_DEATH(
      {
        VxMemTest_FailAllAllocations(1);
        mlHashSHA3_512 hash;
      },
      "0xE8910102");
}

}  // namespace
