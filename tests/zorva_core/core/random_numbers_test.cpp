// random_numbers_test.cpp - linear congruential and Wichmann-Hill generators.
#include "zorva_core/core/random_numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "support/host_allocator_guard.h"

namespace {

// The C standard's sample rand() from seed 1: the same generator.
constexpr uint32_t kFromStateOne[10] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
// ((16838 << 12 ^ 5758) << 12) ^ 10113 in 32 bits; negative as a signed value.
constexpr uint32_t kCombinedFromStateOne = 3345467265u;

// First Wichmann-Hill values of a process (start values 1, 10000, 3000).
constexpr double kFirstUniform[3] = {1.577131092284909, 1.76973640127072, 1.3363992747388416};

TEST(RandomNumbers, GeneratorFromStateOne) {
  SetRandomSeed(1);
  for (uint32_t expected : kFromStateOne) EXPECT_EQ(NextRandom15(), expected);
  // State 1 becomes 1103527590 after one draw.
  SetRandomSeed(1103527590u);
  EXPECT_EQ(NextRandom15(), kFromStateOne[1]);
}

// The value drawn from state 1, and the draw that follows it: the second
// value shows how many draws the call took.
TEST(RandomNumbers, IntegerDrawsFromStateOne) {
  struct Case {
    const char* name;
    bool is_signed;
    int64_t a, b;
    int64_t expected;
    uint32_t next_draw;
  };
  const Case cases[] = {
      {"one value", false, 10, 10, 10, kFromStateOne[1]},
      {"32766 values: one draw", false, 0, 32765, 16838, kFromStateOne[1]},
      {"32767 values: three draws", false, 0, 32766, kCombinedFromStateOne % 32767, kFromStateOne[3]},
      {"full unsigned range", false, 0, UINT32_MAX, kCombinedFromStateOne, kFromStateOne[3]},
      {"small signed range", true, -5, 5, 3, kFromStateOne[1]},
      {"signed, negative combined draw", true, -20000, 20000, 3631, kFromStateOne[3]},
      {"full signed range", true, INT32_MIN, INT32_MAX, 1197983617, kFromStateOne[3]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRandomSeed(1);
    const int64_t value = c.is_signed ? RandomInt(static_cast<int32_t>(c.a), static_cast<int32_t>(c.b))
                                      : RandomUInt(static_cast<uint32_t>(c.a), static_cast<uint32_t>(c.b));
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(NextRandom15(), c.next_draw);
  }
}

TEST(RandomNumbers, SignedDrawsStayInRange) {
  SetRandomSeed(99);
  std::set<int32_t> small;
  for (int i = 0; i < 20000; ++i) {
    const int32_t wide = RandomInt(-20000, 20000);
    ASSERT_GE(wide, -20000);
    ASSERT_LE(wide, 20000);
    const int32_t v = RandomInt(-5, 5);
    ASSERT_GE(v, -5);
    ASSERT_LE(v, 5);
    small.insert(v);
  }
  EXPECT_EQ(small.size(), 11u);
}

TEST(RandomNumbers, DistinctIntsInDrawOrder) {
  // Draws 8, 8 (taken already), 3, 5 from state 1.
  SetRandomSeed(1);
  int32_t out[3];
  ASSERT_TRUE(RandomDistinctInts(out, 3, 0, 9));
  EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{8, 3, 5}));
}

TEST(RandomNumbers, DistinctIntsBounds) {
  SetRandomSeed(5);
  std::vector<int32_t> all(16);
  ASSERT_TRUE(RandomDistinctInts(all.data(), 16, -3, 12));
  std::sort(all.begin(), all.end());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(all[i], i - 3);

  int32_t out[17];
  std::fill(out, out + 17, 77);
  EXPECT_FALSE(RandomDistinctInts(out, 17, -3, 12));
  EXPECT_FALSE(RandomDistinctInts(out, 1, 4, 3));
  EXPECT_EQ(out[0], 77);
  EXPECT_TRUE(RandomDistinctInts(nullptr, 0, 0, 5));
  EXPECT_FALSE(RandomDistinctInts(nullptr, 2, 0, 5));

  // The width of the full range is 2^32: counted in 64 bits.
  ASSERT_TRUE(RandomDistinctInts(out, 8, INT32_MIN, INT32_MAX));
  EXPECT_EQ(std::set<int32_t>(out, out + 8).size(), 8u);
  ASSERT_TRUE(RandomDistinctInts(out, 3, INT32_MAX - 2, INT32_MAX));
  EXPECT_EQ(std::set<int32_t>(out, out + 3), (std::set<int32_t>{INT32_MAX - 2, INT32_MAX - 1, INT32_MAX}));
}

TEST(RandomNumbers, BytesAreLowBitsOfDraws) {
  SetRandomSeed(1);
  uint8_t bytes[4];
  RandomBytes(bytes, sizeof(bytes));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], kFromStateOne[i] & 0xFF);
  RandomBytes(nullptr, 4);
  EXPECT_EQ(NextRandom15(), kFromStateOne[4]);
}

// Every draw is one atomic step of the state, so however the threads
// interleave, the state afterwards is the one after as many sequential draws.
TEST(RandomNumbers, ConcurrentDrawsLoseNoStep) {
  constexpr int kThreads = 4;
  constexpr int kDrawsPerThread = 50000;
  SetRandomSeed(7);
  for (int i = 0; i < kThreads * kDrawsPerThread; ++i) NextRandom15();
  const uint32_t sequential_next = NextRandom15();

  SetRandomSeed(7);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kDrawsPerThread; ++i) NextRandom15();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(NextRandom15(), sequential_next);
}

bool StartsLikeStateOne() {
  return NextRandom15() == kFromStateOne[0] && NextRandom15() == kFromStateOne[1] &&
         NextRandom15() == kFromStateOne[2];
}

TEST(RandomNumbersDeathTest, SeededAtLoad) {
  EXPECT_EXIT(std::exit(StartsLikeStateOne() ? 1 : 0), ::testing::ExitedWithCode(0), "");
}

TEST(RandomNumbers, SeedFromEnvironment) {
  zorva_test::ScopedLeakCheck leaks;
  uint64_t frame_word = 0x0123456789ABCDEFull;
  SetRandomSeed(1);
  RandomSeedFromEnvironment(&frame_word);
  EXPECT_FALSE(StartsLikeStateOne());
  SetRandomSeed(1);
  RandomSeedFromEnvironment(nullptr);
  EXPECT_FALSE(StartsLikeStateOne());
  // Without host memory the seeding still runs on what it has.
  SetRandomSeed(1);
  VxMemTest_FailAllAllocations(1);
  RandomSeedFromEnvironment(&frame_word);
  VxMemTest_FailAllAllocations(0);
  EXPECT_FALSE(StartsLikeStateOne());
}

// In a fresh process: the first uniform values are the same in every process,
// and fills map them to [a, b) as (u - 1) * (b - a) + a.
int FirstUniformValuesInFreshProcess() {
  int failures = 0;
  double out = 0;
  if (UniformRandom(&out) != kFirstUniform[0] || out != kFirstUniform[0]) failures |= 1;
  double d;
  RandomFillUniform(&d, 1, -2.0, 6.0);
  if (d != (kFirstUniform[1] - 1.0) * 8.0 + -2.0) failures |= 2;
  float f;
  RandomFillUniform(&f, 1, -0.3f, 0.7f);
  const double width = static_cast<double>(0.7f - -0.3f);
  if (f != static_cast<float>((kFirstUniform[2] - 1.0) * width + static_cast<double>(-0.3f))) failures |= 4;
  return failures;
}

TEST(RandomNumbersDeathTest, FirstUniformValuesAreTheSameInEveryProcess) {
  EXPECT_EXIT(std::exit(FirstUniformValuesInFreshProcess()), ::testing::ExitedWithCode(0), "");
}

// The generator as its definition reads (start values 1, 10000, 3000; each
// value takes two steps, the second one's states give the low 16 bits).
struct ReferenceWichmannHill {
  int64_t s1 = 1, s2 = 10000, s3 = 3000;
  void Step() {
    s1 = 171 * s1 % 30269;
    s2 = 172 * s2 % 30307;
    s3 = 170 * s3 % 30323;
  }
  double Next() {
    Step();
    const double x = s2 / 30307.0 + s1 / 30269.0 + s3 / 30323.0;
    double u = x - static_cast<double>(static_cast<int64_t>(x)) + 1.0;
    Step();
    const uint32_t low = uint32_t(s1 & 0xFFFF) * uint32_t(s2 & 0xFFFF) + uint32_t(s3 & 0xFFFF);
    uint64_t bits;
    std::memcpy(&bits, &u, sizeof(bits));
    bits = (bits & ~0xFFFFull) | (low & 0xFFFFu);
    std::memcpy(&u, &bits, sizeof(u));
    return u;
  }
};

// In a fresh process: long fills take the generator's values in order and
// leave it where as many single draws would.
int LongFillsInFreshProcess() {
  ReferenceWichmannHill reference;
  int failures = 0;
  std::vector<double> d(2999);  // odd: the fills take values in pairs
  RandomFillUniform(d.data(), d.size(), -2.0, 6.0);
  for (double v : d) {
    if (v != (reference.Next() - 1.0) * 8.0 + -2.0) failures |= 1;
  }
  if (UniformRandom(nullptr) != reference.Next()) failures |= 2;
  std::vector<float> f(3000);
  RandomFillUniform(f.data(), f.size(), -0.3f, 0.7f);
  const double width = static_cast<double>(0.7f - -0.3f);
  for (float v : f) {
    if (v != static_cast<float>((reference.Next() - 1.0) * width + static_cast<double>(-0.3f))) failures |= 4;
  }
  if (UniformRandom(nullptr) != reference.Next()) failures |= 8;
  return failures;
}

TEST(RandomNumbersDeathTest, LongFillsDrawInOrderAndLeaveTheStateAsSingleDraws) {
  EXPECT_EXIT(std::exit(LongFillsInFreshProcess()), ::testing::ExitedWithCode(0), "");
}

TEST(RandomNumbers, UniformValuesAndFills) {
  for (int i = 0; i < 10000; ++i) {
    const double u = UniformRandom(nullptr);
    ASSERT_GE(u, 1.0);
    ASSERT_LT(u, 2.0);
  }
  std::vector<double> d(5000);
  RandomFillUniform(d.data(), d.size(), -3.0, 5.0);
  for (double v : d) {
    ASSERT_GE(v, -3.0);
    ASSERT_LT(v, 5.0);
  }
  std::vector<float> f(5000);
  RandomFillUniform(f.data(), f.size(), 2.0f, 2.5f);
  for (float v : f) {
    ASSERT_GE(v, 2.0f);
    ASSERT_LE(v, 2.5f);  // rounding to float may reach b
  }
  RandomFillUniform(static_cast<double*>(nullptr), 3, 0.0, 1.0);
}

TEST(RandomNumbers, ThresholdedFillsHoldZeroOrLargeValues) {
  std::vector<double> d(4000);
  std::vector<float> f(4000);
  RandomFillUniform(d.data(), d.size(), -1.0, 1.0, 0.5);
  RandomFillUniform(f.data(), f.size(), -1.0f, 1.0f, 0.5f);
  const auto check = [](auto values, auto half) {
    size_t zeros = 0;
    for (auto v : values) {
      if (v == 0) {
        ++zeros;
      } else {
        ASSERT_GE(v < 0 ? -v : v, half);
        ASSERT_LT(v < 0 ? -v : v, 1.0);
      }
    }
    // About half the values fall inside (-0.5, 0.5).
    EXPECT_GT(zeros, values.size() / 3);
    EXPECT_LT(zeros, values.size() * 2 / 3);
  };
  check(d, 0.5);
  check(f, 0.5f);
}

}  // namespace
