// compression_test.cpp - raw deflate blocks: round trips, foreign streams, refusals.
#include "zorva_core/files/compression.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Exercises the compressor and decompressor for blocks made of a four-byte raw length and a raw
// deflate stream. Compress and Decompress wrap the two calls for the tests, which cover round
// trips, streams from another encoder, cut or mislabelled blocks and failing allocations.
// SetRawLength forges the header so that length checks can be tested apart from the stream. The
// maximum raw length is process-wide state, and the test that changes it puts the default back at
// its end.
std::string Sha3_512Hex(const Bytes& data) {
  uint8_t out[64];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &n, EVP_sha3_512(), nullptr), 1);
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t v : out) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Compress(const Bytes& raw) {
  // Room for data that grows when compressed: 100000 random bytes get 100000 + 6250 + 64 bytes
  // plus the header.
  Bytes block(raw.size() + raw.size() / 16 + 64 + kCompressionHeaderSize);
  const size_t n = CompressWithLengthHeader(raw.data(), raw.size(), block.data(), block.size());
  EXPECT_GT(n, kCompressionHeaderSize);
  block.resize(n);
  return block;
}

bool Decompress(const Bytes& block, Bytes* out, size_t capacity) {
  // The 0xEE fill lets a test see whether a refused call wrote anything.
  out->assign(capacity, 0xEE);
  return DecompressWithLengthHeader(block.data(), block.size(), out->data(), capacity);
}

// The length is stored lowest byte first: 10000 is 0x2710 and becomes 10 27 00 00. The block must
// already hold at least four bytes.
void SetRawLength(Bytes* block, uint32_t n) {
  for (int i = 0; i < 4; ++i) (*block)[i] = static_cast<uint8_t>(n >> (8 * i));
}

Bytes RandomBytesOf(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

Bytes TextLike(size_t n) {
  static const char* words[] = {"layer ", "weight ", "bias ", "neuron ", "tree ", "kernel "};
  std::mt19937 rng(3);
  Bytes b;
  // Whole words are added until there are at least n bytes, then the last one is cut to fit. Six
  // repeating words make the result compress well.
  while (b.size() < n) {
    const char* w = words[rng() % 6];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

TEST(Compression, RoundTrips) {
  struct Case {
    const char* name;
    Bytes raw;
  };
  const Case cases[] = {
      {"one byte", {0x7F}},
      {"64 KiB + 1 of text", TextLike(65537)},
      {"1 MiB of zeros", Bytes(1 << 20, 0)},
      {"random", RandomBytesOf(100000, 11)},
  };
  zorva_test::ScopedLeakCheck leaks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes block = Compress(c.raw);
    // For a genuine block the plain and the checked length agree; they part only when the stated
    // length is refused.
    EXPECT_EQ(CompressedRawLength(block.data(), block.size()), c.raw.size());
    EXPECT_EQ(CompressedRawLengthChecked(block.data(), block.size()), c.raw.size());
    Bytes out;
    ASSERT_TRUE(Decompress(block, &out, c.raw.size()));
    EXPECT_TRUE(out == c.raw);
  }
}

// Blocks written by Python's zlib (tools/make_deflate_fixtures.py): several
// levels and strategies, stored, fixed-Huffman and multi-block streams.
struct Fixture {
  std::string name;
  size_t raw_length;
  std::string sha3_512;
  Bytes block;
};

std::vector<Fixture> LoadFixtures() {
  const std::string dir = std::string(ZORVA_TEST_DATA_DIR) + "/deflate/";
  std::ifstream manifest(dir + "manifest.txt");
  std::vector<Fixture> fixtures;
  Fixture f;
  // Reading stops at the first incomplete entry, so a damaged manifest gives a shorter list rather
  // than an error.
  while (manifest >> f.name >> f.raw_length >> f.sha3_512) {
    f.block = ReadFile(dir + f.name + ".bin");
    fixtures.push_back(f);
  }
  // Without this count a missing manifest would leave the fixture loops empty and their tests
  // passing.
  EXPECT_GE(fixtures.size(), 10u);
  return fixtures;
}

TEST(Compression, ForeignStreamsInflate) {
  zorva_test::ScopedLeakCheck leaks;
  for (const Fixture& f : LoadFixtures()) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(CompressedRawLengthChecked(f.block.data(), f.block.size()), f.raw_length);
    Bytes out;
    ASSERT_TRUE(Decompress(f.block, &out, f.raw_length));
    EXPECT_EQ(Sha3_512Hex(out), f.sha3_512);
    // Bytes behind the final block (encryption padding) are ignored.
    Bytes padded = f.block;
    // Fifteen bytes are one short of a full 16-byte cipher block.
    padded.insert(padded.end(), 15, 0xC3);
    ASSERT_TRUE(Decompress(padded, &out, f.raw_length + 100));
    // The destination is 100 bytes larger than needed, so just the first raw_length bytes are
    // hashed.
    EXPECT_EQ(Sha3_512Hex(Bytes(out.begin(), out.begin() + f.raw_length)), f.sha3_512);
  }
}

TEST(Compression, TruncatedStreamsFail) {
  for (const Fixture& f : LoadFixtures()) {
    SCOPED_TRACE(f.name);
    // With one byte more than the raw length, no refusal below can come from a lack of room.
    Bytes out(f.raw_length + 1);
    // Tries each shorter prefix, from no bytes at all, through a cut header, to a stream that
    // lacks its last byte.
    for (size_t cut = 0; cut < f.block.size(); ++cut) {
      ASSERT_FALSE(DecompressWithLengthHeader(f.block.data(), cut, out.data(), out.size())) << cut;
    }
  }
}

TEST(Compression, WrongStoredLengthsFail) {
  const Bytes raw = TextLike(5000);
  const Bytes block = Compress(raw);
  Bytes out;

  // One byte short of the stored length: refused before anything is written.
  EXPECT_FALSE(Decompress(block, &out, raw.size() - 1));
  EXPECT_EQ(out, Bytes(raw.size() - 1, 0xEE));
  EXPECT_FALSE(DecompressWithLengthHeader(block.data(), block.size(), nullptr, raw.size()));

  Bytes longer = block;  // the stream gives fewer bytes than stated
  SetRawLength(&longer, static_cast<uint32_t>(raw.size() + 1));
  EXPECT_FALSE(Decompress(longer, &out, raw.size() + 1));
  Bytes shorter = block;  // the stream gives more bytes than stated
  SetRawLength(&shorter, static_cast<uint32_t>(raw.size() - 1));
  EXPECT_FALSE(Decompress(shorter, &out, raw.size() - 1));
  // A buffer of 5010 bytes could hold all 5000, yet the block is refused because its header states
  // 4999.
  EXPECT_FALSE(Decompress(shorter, &out, raw.size() + 10));
}

TEST(Compression, HostileRawLengthsAreRefusedBeforeInflating) {
  // 10 stream bytes can hold at most 10 * 1032 + 64 raw bytes.
  Bytes block(4 + 10, 0);
  block[4] = 0x03;  // an empty final fixed-Huffman block
  // Larger than the 10384 bytes stated next, so capacity is not what fails.
  Bytes out(20000);
  SetRawLength(&block, 10 * 1032 + 64);
  EXPECT_EQ(CompressedRawLengthChecked(block.data(), block.size()), 10u * 1032 + 64);
  // The length passes the bound, but the stream is empty and yields none of the promised 10384
  // bytes.
  EXPECT_FALSE(DecompressWithLengthHeader(block.data(), block.size(), out.data(), out.size()));
  SetRawLength(&block, 10 * 1032 + 65);
  // At 10385, one over the bound, the plain reader still reports the header while the checked one
  // answers 0.
  EXPECT_EQ(CompressedRawLength(block.data(), block.size()), 10u * 1032 + 65);
  EXPECT_EQ(CompressedRawLengthChecked(block.data(), block.size()), 0u);
  SetRawLength(&block, 0xFFFFFFFFu);
  EXPECT_EQ(CompressedRawLengthChecked(block.data(), block.size()), 0u);
  EXPECT_FALSE(DecompressWithLengthHeader(block.data(), block.size(), out.data(), out.size()));

  // A stored length of 0 with an empty stream inflates to nothing.
  SetRawLength(&block, 0);
  EXPECT_TRUE(DecompressWithLengthHeader(block.data(), block.size(), out.data(), 0));

  // The configured maximum: a genuine block over it is refused as well.
  const Bytes zeros = Compress(Bytes(100000, 0));
  EXPECT_EQ(MaxDecompressedLength(), kDefaultMaxDecompressedLength);
  // One byte below the block's raw length, so the block is refused although its header and stream
  // agree.
  SetMaxDecompressedLength(99999);
  EXPECT_EQ(CompressedRawLengthChecked(zeros.data(), zeros.size()), 0u);
  EXPECT_FALSE(Decompress(zeros, &out, 100000));
  // A limit given as third argument replaces the configured one: 100000 passes here although the
  // setting is 99999. The reverse case follows below.
  EXPECT_EQ(CompressedRawLengthChecked(zeros.data(), zeros.size(), 100000), 100000u);
  SetMaxDecompressedLength(100000);
  EXPECT_TRUE(Decompress(zeros, &out, 100000));
  EXPECT_EQ(CompressedRawLengthChecked(zeros.data(), zeros.size(), 99999), 0u);
  // Zero restores the default. Without this step the small limit would stay in force for later
  // tests in the same process.
  SetMaxDecompressedLength(0);
  EXPECT_EQ(MaxDecompressedLength(), kDefaultMaxDecompressedLength);
}

TEST(Compression, RawLengthNeedsMoreThanTheHeader) {
  const uint8_t bytes[5] = {0x10, 0x27, 0x00, 0x00, 0x03};
  EXPECT_EQ(CompressedRawLength(bytes, 5), 10000u);
  // Four bytes are a header with no stream behind it, which counts as no block.
  EXPECT_EQ(CompressedRawLength(bytes, 4), 0u);
  EXPECT_EQ(CompressedRawLength(nullptr, 5), 0u);
  uint8_t out[8];
  EXPECT_FALSE(DecompressWithLengthHeader(bytes, 4, out, sizeof(out)));
  EXPECT_FALSE(DecompressWithLengthHeader(nullptr, 5, out, sizeof(out)));
}

TEST(Compression, CompressRefusals) {
  const Bytes raw = RandomBytesOf(4096, 5);
  Bytes out(raw.size() + 4);
  EXPECT_EQ(CompressWithLengthHeader(nullptr, 10, out.data(), out.size()), 0u);
  EXPECT_EQ(CompressWithLengthHeader(raw.data(), 0, out.data(), out.size()), 0u);
  EXPECT_EQ(CompressWithLengthHeader(raw.data(), raw.size(), nullptr, out.size()), 0u);
  // A capacity of 4 has room for the header and nothing else.
  EXPECT_EQ(CompressWithLengthHeader(raw.data(), 1, out.data(), 4), 0u);
  // Incompressible data does not fit in raw length + 4 bytes.
  EXPECT_EQ(CompressWithLengthHeader(raw.data(), raw.size(), out.data(), out.size()), 0u);
}

// zlib's memory comes from the host; a refusal anywhere is a clean failure.
TEST(Compression, HostAllocationFailuresFailCleanly) {
  zorva_test::ScopedLeakCheck leaks;
  const Bytes raw = TextLike(70000);
  Bytes block(raw.size() + 1024);
  VxMemTest_ResetPeak();
  const size_t length = CompressWithLengthHeader(raw.data(), raw.size(), block.data(), block.size());
  ASSERT_GT(length, 4u);
  // Shows that compression does take host memory; otherwise the failure loops below would test
  // nothing.
  EXPECT_GT(zorva_test::HostAllocationsSinceReset(), 0u);
  block.resize(length);

  bool compressed = false;
  // Fails the first allocation, then the second and so on, until n exceeds what one call needs and
  // the call succeeds. The bound of 20 ends the loop if that never happens.
  for (uint64_t n = 1; n < 20 && !compressed; ++n) {
    zorva_test::ScopedAllocationFailure failure(n);
    Bytes scratch(raw.size() + 1024);
    const size_t got = CompressWithLengthHeader(raw.data(), raw.size(), scratch.data(), scratch.size());
    compressed = got == length;
    // A failed call returns 0, not the length of a partial block.
    EXPECT_TRUE(got == 0 || got == length);
  }
  // Reaching success proves that each allocation of the call had its turn at failing.
  EXPECT_TRUE(compressed);

  bool inflated = false;
  for (uint64_t n = 1; n < 20 && !inflated; ++n) {
    zorva_test::ScopedAllocationFailure failure(n);
    Bytes out(raw.size());
    inflated = DecompressWithLengthHeader(block.data(), block.size(), out.data(), out.size());
    if (inflated) {
      EXPECT_TRUE(out == raw);
    }
  }
  EXPECT_TRUE(inflated);
}

}  // namespace
