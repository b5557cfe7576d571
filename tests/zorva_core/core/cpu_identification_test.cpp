// cpu_identification_test.cpp - capability tests and CpuInfo::Identify on
// tables of fake CPUID answers, and a smoke test on the real processor.
#include "zorva_core/core/cpu_identification.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/host_allocator_guard.h"

namespace {

using zorva_test::ScopedLeakCheck;

// Register bits the tests set.
constexpr uint32_t kSSE3 = 1u << 0, kFMA = 1u << 12, kOSXSAVE = 1u << 27, kAVX = 1u << 28;
// These two bits belong to leaf 7 EBX, while the four constants above belong to leaf 1 ECX. Mixing
// them would set an unrelated flag.
constexpr uint32_t kAVX2 = 1u << 5, kAVX512F = 1u << 16;
// The first extended leaf. Its EAX holds the highest extended leaf, just as EAX of leaf 0 holds
// the highest standard one.
constexpr uint32_t kExt = 0x80000000u;

// The values are indexes in the order in which Cpuid fills regs, so one number selects a register
// in the table and in the answer.
enum { EAX, EBX, ECX, EDX };

// A processor made of a table. Reading a leaf beyond the reported maximum,
// or XCR0 without OSXSAVE, fails the test: the code under test must check
// first. Leaves not in the table answer zeros.
class FakeCpuid : public CpuidSource {
 public:
  // Both limits are stored as ordinary EAX registers, so Cpuid checks reads against the same
  // table. A test may fill leaves above a limit to show that the limit, not missing data, hides
  // them.
  FakeCpuid(uint32_t max_standard, uint32_t max_extended) {
    Set(0, EAX, max_standard);
    Set(kExt, EAX, max_extended);
  }
  // The first write to a leaf creates an entry of four zeros, so registers that a test leaves out
  // read as 0.
  void Set(uint32_t leaf, int reg, uint32_t value, uint32_t subleaf = 0) { leaves_[{leaf, subleaf}][reg] = value; }
  // Lookup uses find rather than the inserting operator[], so reads leave the map unchanged. The
  // test with several threads depends on this, as its threads may read the table at once.
  uint32_t Get(uint32_t leaf, int reg, uint32_t subleaf = 0) {
    auto it = leaves_.find({leaf, subleaf});
    return it == leaves_.end() ? 0 : it->second[reg];
  }
  // CPUID returns the vendor text in the order EBX, EDX, ECX: "GenuineIntel" is split into "Genu",
  // "ineI" and "ntel". Exactly 12 bytes are copied, so texts with embedded nulls work too.
  void SetVendor(const char text[12]) {
    uint32_t words[3];
    std::memcpy(words, text, 12);
    Set(0, EBX, words[0]);
    Set(0, EDX, words[1]);
    Set(0, ECX, words[2]);
  }
  // The 48 characters fill three leaves from 0x80000002 on, four registers each. Word 5, for
  // example, holds characters 20 to 23 and goes to EBX of 0x80000003. The text must provide all 48
  // bytes, since the copy does not stop at a null.
  void SetBrand(const char text[48]) {
    for (uint32_t i = 0; i < 12; ++i) {
      uint32_t word;
      std::memcpy(&word, text + 4 * i, 4);
      Set(kExt + 2 + i / 4, static_cast<int>(i % 4), word);
    }
  }
  void SetXcr0(uint64_t value) { xcr0_ = value; }
  // Atomic because the first capability calls may come from several threads at once.
  std::atomic<int> xgetbv_calls{0};

  // Leaves 0 and 0x80000000 may be read without a check because they report the two limits. A read
  // beyond a limit is recorded as a failure, but still answers from the table so that the test
  // goes on.
  void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override {
    if (leaf < kExt) {
      EXPECT_LE(leaf, Get(0, EAX)) << "standard leaf read beyond the maximum";
    } else if (leaf > kExt) {
      EXPECT_LE(leaf, Get(kExt, EAX)) << "extended leaf read beyond the maximum";
    }
    // Sub-leaves are told apart for leaves 4 and 7 alone. Elsewhere the argument is dropped, so
    // any value finds the entry that Set stored under its default sub-leaf 0.
    if (leaf != 4 && leaf != 7) subleaf = 0;
    for (int r = 0; r < 4; ++r) regs[r] = Get(leaf, r, subleaf);
  }
  uint64_t Xgetbv(uint32_t index) override {
    EXPECT_EQ(index, 0u);
    // This looks at the stored leaf 1 even when the reported maximum hides it, so a forbidden call
    // with maximum leaf 0 could pass here. CapabilityTable therefore checks the call count as
    // well.
    EXPECT_NE(Get(1, ECX) & kOSXSAVE, 0u) << "XGETBV without OSXSAVE";
    ++xgetbv_calls;
    return xcr0_;
  }

 private:
  std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> leaves_;
  uint64_t xcr0_ = 0;
};

// Installs a fake for one test and forgets the cached results on both ends.
class CpuFake : public ::testing::Test {
 protected:
  // The library is given the address of the fake, not a copy, so the fake must outlive its use.
  // The reset makes the next capability call ask the new source instead of repeating answers from
  // an earlier one.
  void Install(FakeCpuid& fake) {
    SetCpuidSource(&fake);
    ResetCpuFeatureTests();
  }
  // Runs after the test body, when its local fake is already gone. A null source selects the real
  // processor, which CpuReal relies on.
  void TearDown() override {
    SetCpuidSource(nullptr);
    ResetCpuFeatureTests();
  }
};

// Ask and the expected values in CapabilityTable fill this by position, so a changed field order
// must be carried over to both.
struct Capabilities {
  bool sse3, avx, avx2, avx512f, fma3, fma_path;
};

Capabilities Ask() { return {HasSSE3(), HasAVX(), HasAVX2(), HasAVX512F(), HasFMA3(), CanRunFmaCodePath()}; }

TEST_F(CpuFake, CapabilityTable) {
  struct Case {
    const char* name;
    uint32_t max_leaf, leaf1_ecx, leaf7_ebx;
    uint64_t xcr0;
    Capabilities expected;
  };
  // Everything on leaf 1 that AVX, FMA and SSE3 need. Rows take bits away from this set or from
  // all7 to show which capability depends on which bit.
  const uint32_t all1 = kSSE3 | kFMA | kOSXSAVE | kAVX;
  const uint32_t all7 = kAVX2 | kAVX512F;
  // In XCR0, bits 1 and 2 are the SSE and upper YMM state, and bits 5 to 7 the opmask and ZMM
  // state. So 0x7 enables AVX, 0x5 lacks bit 1 and 0x3 lacks bit 2. 0xE7 also enables AVX-512,
  // while 0x67 lacks bit 7 and 0xC7 lacks bit 5. The FMA path needs both AVX2 and FMA3, and
  // AVX-512F is expected only together with AVX2.
  const Case cases[] = {
      {"maximum leaf 0 hides leaf 1", 0, all1, all7, 0xE7, {false, false, false, false, false, false}},
      {"SSE3 only", 1, kSSE3, 0, 0, {true, false, false, false, false, false}},
      {"AVX with the OS state", 1, kOSXSAVE | kAVX, all7, 0x7, {false, true, false, false, false, false}},
      {"AVX2 and FMA", 7, all1, kAVX2, 0x7, {true, true, true, false, true, true}},
      {"AVX2 without FMA", 7, kSSE3 | kOSXSAVE | kAVX, kAVX2, 0x7, {true, true, true, false, false, false}},
      {"FMA without AVX2", 7, all1, 0, 0x7, {true, true, false, false, true, false}},
      {"leaf 7 beyond the maximum", 6, all1, all7, 0xE7, {true, true, false, false, true, false}},
      {"OS does not enable the AVX state", 7, all1, all7, 0x3, {true, false, false, false, false, false}},
      {"OS enables only the upper YMM half", 7, all1, all7, 0x5, {true, false, false, false, false, false}},
      {"OSXSAVE clear", 7, kSSE3 | kFMA | kAVX, all7, 0xE7, {true, false, false, false, false, false}},
      {"AVX bit clear", 7, kSSE3 | kFMA | kOSXSAVE, all7, 0xE7, {true, false, false, false, false, false}},
      {"AVX-512F with the OS state", 7, all1, all7, 0xE7, {true, true, true, true, true, true}},
      {"AVX-512F without ZMM state", 7, all1, all7, 0x67, {true, true, true, false, true, true}},
      {"AVX-512F without opmask state", 7, all1, all7, 0xC7, {true, true, true, false, true, true}},
      {"AVX-512F without the AVX2 bit", 7, all1, kAVX512F, 0xE7, {true, true, false, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCpuid fake(c.max_leaf, 0);
    fake.Set(1, ECX, c.leaf1_ecx);
    fake.Set(7, EBX, c.leaf7_ebx);
    fake.SetXcr0(c.xcr0);
    // Installed after the table is complete, so no answer can be cached from a half-filled fake.
    Install(fake);
    const Capabilities got = Ask();
    EXPECT_EQ(got.sse3, c.expected.sse3);
    EXPECT_EQ(got.avx, c.expected.avx);
    EXPECT_EQ(got.avx2, c.expected.avx2);
    EXPECT_EQ(got.avx512f, c.expected.avx512f);
    EXPECT_EQ(got.fma3, c.expected.fma3);
    EXPECT_EQ(got.fma_path, c.expected.fma_path);
    // Without OSXSAVE, or when leaf 1 is out of reach, there is no evidence that XGETBV exists, so
    // it must not be called even once.
    if ((c.leaf1_ecx & kOSXSAVE) == 0 || c.max_leaf == 0) {
      EXPECT_EQ(fake.xgetbv_calls, 0);
    }
    // The fake dies at the end of this loop pass, so the library must let go of its address first.
    SetCpuidSource(nullptr);
  }
}

TEST_F(CpuFake, ResultsAreCachedUntilReset) {
  FakeCpuid fake(7, 0);
  fake.Set(1, ECX, kSSE3 | kFMA | kOSXSAVE | kAVX);
  fake.Set(7, EBX, kAVX2);
  fake.SetXcr0(0x7);
  Install(fake);
  ASSERT_TRUE(HasAVX());
  ASSERT_TRUE(HasAVX2());
  // The number of calls needed for the first answers is left open. What counts is that it does not
  // rise afterwards.
  const int calls = fake.xgetbv_calls.load();
  // These changes would turn each answer false if the source were asked again, so the repeated
  // true answers below can only come from the cache.
  fake.SetXcr0(0);
  fake.Set(1, ECX, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(HasAVX());
    EXPECT_TRUE(HasAVX2());
  }
  EXPECT_EQ(fake.xgetbv_calls, calls);
  ResetCpuFeatureTests();
  // Leaf 7 still reports AVX2 here, but HasAVX2 must turn false as well, because the AVX and
  // OSXSAVE bits it builds on are gone.
  EXPECT_FALSE(HasAVX());
  EXPECT_FALSE(HasAVX2());
  EXPECT_FALSE(HasSSE3());
}

TEST_F(CpuFake, FirstCallsFromSeveralThreadsAgree) {
  FakeCpuid fake(7, 0);
  fake.Set(1, ECX, kSSE3 | kOSXSAVE | kAVX);
  fake.Set(7, EBX, kAVX2);
  fake.SetXcr0(0x7);
  Install(fake);
  // Sized before the threads start, so each one writes its own element without moving the others.
  // The value -1 cannot be a valid answer and exposes a thread that stored nothing.
  std::vector<int> answers(8, -1);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < answers.size(); ++t) {
    threads.emplace_back([&answers, t] {
      answers[t] = (HasSSE3() ? 1 : 0) | (HasAVX() ? 2 : 0) | (HasAVX2() ? 4 : 0) | (HasFMA3() ? 8 : 0) |
                   (HasAVX512F() ? 16 : 0);
    });
  }
  // Joining first makes the stored answers visible to the checks below. The expected 7 is 1 for
  // SSE3, 2 for AVX and 4 for AVX2, with FMA3 (8) and AVX-512F (16) absent.
  for (std::thread& t : threads) t.join();
  for (int a : answers) EXPECT_EQ(a, 7);
}

// A processor that reports everything, with the OS enabling every state.
void MakeFullProcessor(FakeCpuid& fake) {
  fake.SetVendor("GenuineIntel");
  // The 33 visible characters are padded with nulls because SetBrand copies a full 48 bytes.
  fake.SetBrand("Fake(R) Core(TM) i9 CPU @ 3.60GHz\0\0\0\0\0\0\0\0\0\0\0\0\0\0");
  fake.Set(1, EAX, 0xFAB5FF6Cu);  // every signature field distinct, reserved bits set
  fake.Set(1, ECX, 0xFFFFFFFFu);
  fake.Set(1, EDX, 0xFFFFFFFFu);
  fake.Set(7, EBX, 0xFFFFFFFFu);
  fake.Set(7, ECX, 0xFFFFFFFFu);
  fake.Set(7, EDX, 0xFFFFFFFFu);
  fake.Set(kExt + 1, ECX, 0xFFFFFFFFu);
  fake.Set(kExt + 1, EDX, 0xFFFFFFFFu);
  fake.SetXcr0(0xE7);
}

TEST_F(CpuFake, IdentifyFullProcessor) {
  // Declared before the record, so it is destroyed after it and checks the balance once the record
  // has released its memory. The other tests keep the same order.
  ScopedLeakCheck leaks;
  // Both limits lie above the leaves filled in, so nothing is hidden. Leaf 4 is within reach but
  // unset; it answers type 0, meaning no cache.
  FakeCpuid fake(0xD, kExt + 8);
  MakeFullProcessor(fake);
  Install(fake);
  CpuInfo info;
  CpuInfo::Identify(info);
  EXPECT_EQ(info.vendor_id, kCpuVendorIntel);
  EXPECT_STREQ(info.vendor, "GenuineIntel");
  EXPECT_STREQ(info.brand, "Fake(R) Core(TM) i9 CPU @ 3.60GHz");
  // From the low end, 0xFAB5FF6C gives stepping C, model 6, family F, then type 3 from the low two
  // bits of the next F, extended model 5 and extended family AB. The fields are expected raw: the
  // extended parts are not added to family or model.
  EXPECT_EQ(info.stepping, 0xC);
  EXPECT_EQ(info.model, 0x6);
  EXPECT_EQ(info.family, 0xF);
  EXPECT_EQ(info.processor_type, 0x3);
  EXPECT_EQ(info.extended_model, 0x5);
  EXPECT_EQ(info.extended_family, 0xAB);
  EXPECT_STREQ(info.general_features, "MMX HT x64 RDRAND");
  EXPECT_STREQ(info.sse_features, "SSE SSE2 SSE3 SSSE3 SSE41 SSE42 SSE4a");
  EXPECT_STREQ(info.avx_features, "AVX FMA3 AVX2");
  // Every AVX-512 flag: the seventh name no longer fits and is cut to the
  // room left, the rest are left out.
  EXPECT_STREQ(info.avx512_features, "AVX512-F AVX512-PF AVX512-ER AVX512-CD AVX512-VL AVX512-BW AV");
  EXPECT_EQ(info.avx512_features[63], '\0');
  EXPECT_STREQ(info.os_features, "AVX/SIMD256 AVX512/SIMD512");
  EXPECT_EQ(info.flags.avx512vpopcntdq, 1);
  EXPECT_EQ(info.flags.os_avx512, 1);
  // The indexes 0 to 4 stand for the general, SSE, AVX, AVX-512 and operating system lists.
  // Anything outside that range must give null rather than a neighbouring member.
  for (int32_t i = 0; i < 5; ++i) EXPECT_NE(info.FeatureList(i), nullptr);
  EXPECT_EQ(info.FeatureList(5), nullptr);
  EXPECT_EQ(info.FeatureList(-1), nullptr);
  // Both operating system entries must come from a single read of XCR0.
  EXPECT_EQ(fake.xgetbv_calls, 1);
}

// Each flag alone names itself in its own list, and only there.
TEST_F(CpuFake, EachFlagFromItsBit) {
  // The list field is an index for FeatureList, and leaf, reg and bit say where the flag is
  // reported.
  struct Row {
    const char* name;
    int list;
    uint32_t leaf;
    int reg;
    int bit;
  };
  const Row rows[] = {
      {"MMX", 0, 1, EDX, 23},           {"HT", 0, 1, EDX, 28},
      {"x64", 0, kExt + 1, EDX, 29},    {"RDRAND", 0, 1, ECX, 30},
      {"SSE", 1, 1, EDX, 25},           {"SSE2", 1, 1, EDX, 26},
      {"SSE3", 1, 1, ECX, 0},           {"SSSE3", 1, 1, ECX, 9},
      {"SSE41", 1, 1, ECX, 19},         {"SSE42", 1, 1, ECX, 20},
      {"SSE4a", 1, kExt + 1, ECX, 6},   {"AVX", 2, 1, ECX, 28},
      {"FMA3", 2, 1, ECX, 12},          {"AVX2", 2, 7, EBX, 5},
      {"AVX512-F", 3, 7, EBX, 16},      {"AVX512-PF", 3, 7, EBX, 26},
      {"AVX512-ER", 3, 7, EBX, 27},     {"AVX512-CD", 3, 7, EBX, 28},
      {"AVX512-VL", 3, 7, EBX, 31},     {"AVX512-BW", 3, 7, EBX, 30},
      {"AVX512-DQ", 3, 7, EBX, 17},     {"AVX512-IFMA", 3, 7, EBX, 21},
      {"AVX512-VBMI", 3, 7, ECX, 1},    {"AVX512-VBMI2", 3, 7, ECX, 6},
      {"AVX512-4VNNIW", 3, 7, EDX, 2},  {"AVX512-4FMAPS", 3, 7, EDX, 3},
      {"AVX512-VNNI", 3, 7, ECX, 11},   {"AVX512-BITALG", 3, 7, ECX, 12},
      {"AVX512-VPOPCNTDQ", 3, 7, ECX, 14},
  };
  ScopedLeakCheck leaks;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeCpuid fake(7, kExt + 1);
    // With only this bit set, names such as AVX2 must still appear. The lists show what the
    // processor reports, unlike HasAVX2, which also needs AVX and the operating system state.
    fake.Set(row.leaf, row.reg, 1u << row.bit);
    Install(fake);
    CpuInfo info;
    CpuInfo::Identify(info);
    // List 4 belongs to no row and must stay empty throughout, since one bit alone cannot show
    // that the operating system enabled a state.
    for (int list = 0; list < 5; ++list) EXPECT_STREQ(info.FeatureList(list), list == row.list ? row.name : "");
    SetCpuidSource(nullptr);
  }
}

TEST_F(CpuFake, AvxLists) {
  struct Case {
    const char* name;
    uint32_t leaf7_ebx, leaf7_ecx, leaf7_edx;
    const char* expected;
  };
  // A name longer than the room left is cut to two characters less than that room. In the last row
  // four names take 51 places, leaving 12, so ten characters of the fifth remain: "AVX512-VPO".
  const Case cases[] = {
      // 49 + 14 characters use the room of 63 exactly; the last blank ends it.
      {"exact fill", (1u << 16) | (1u << 26) | (1u << 27) | (1u << 28) | (1u << 31), 0, 1u << 2,
       "AVX512-F AVX512-PF AVX512-ER AVX512-CD AVX512-VL AVX512-4VNNIW"},
      // Two places left: the next name is cut to nothing but its blank.
      {"room of two", (1u << 16) | (1u << 26) | (1u << 27) | (1u << 28) | (1u << 31) | (1u << 21), 1u << 1, 0,
       "AVX512-F AVX512-PF AVX512-ER AVX512-CD AVX512-VL AVX512-IFMA "},
      {"every flag of leaf 7 ECX", 0, 0xFFFFFFFFu, 0,
       "AVX512-VBMI AVX512-VBMI2 AVX512-VNNI AVX512-BITALG AVX512-VPO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCpuid fake(7, 0);
    fake.Set(7, EBX, c.leaf7_ebx);
    fake.Set(7, ECX, c.leaf7_ecx);
    fake.Set(7, EDX, c.leaf7_edx);
    Install(fake);
    CpuInfo info;
    CpuInfo::Identify(info);
    EXPECT_STREQ(info.avx512_features, c.expected);
    // The buffer has 64 bytes, so 63 characters still leave one for the terminator.
    EXPECT_LE(std::strlen(info.avx512_features), 63u);
    SetCpuidSource(nullptr);
  }
}

// Identify reads XCR0 only if both OSXSAVE and AVX are set, hence no calls in the last two rows.
// The AVX name itself depends on the processor bit alone. With 0xE1 the AVX-512 bits are on but
// bits 1 and 2 are off, so neither state is listed.
TEST_F(CpuFake, OperatingSystemFlags) {
  struct Case {
    const char* name;
    uint32_t leaf1_ecx;
    uint64_t xcr0;
    const char* avx_list;
    const char* os_list;
    int xgetbv_calls;
  };
  const Case cases[] = {
      {"AVX state off", kOSXSAVE | kAVX, 0x3, "AVX", "", 1},
      {"AVX state on", kOSXSAVE | kAVX, 0x7, "AVX", "AVX/SIMD256", 1},
      {"AVX-512 state on", kOSXSAVE | kAVX, 0xE7, "AVX", "AVX/SIMD256 AVX512/SIMD512", 1},
      {"AVX-512 state without the AVX state", kOSXSAVE | kAVX, 0xE1, "AVX", "", 1},
      {"OSXSAVE clear", kAVX, 0xE7, "AVX", "", 0},
      {"AVX clear", kOSXSAVE, 0xE7, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCpuid fake(1, 0);
    fake.Set(1, ECX, c.leaf1_ecx);
    fake.SetXcr0(c.xcr0);
    Install(fake);
    CpuInfo info;
    CpuInfo::Identify(info);
    EXPECT_STREQ(info.avx_features, c.avx_list);
    EXPECT_STREQ(info.os_features, c.os_list);
    EXPECT_EQ(fake.xgetbv_calls, c.xgetbv_calls);
    SetCpuidSource(nullptr);
  }
}

// The reported extended limit decides how much is read. With 0x80000003 two brand leaves are
// within reach and give 2 * 16 = 32 characters. A limit below 0x80000000 means there are no
// extended leaves, so brand, x64 and SSE4a stay empty.
TEST_F(CpuFake, MissingExtendedLeaves) {
  struct Case {
    const char* name;
    uint32_t max_extended;
    const char* brand;
    const char* general;
    const char* sse;
  };
  const Case cases[] = {
      {"only 0x80000000", kExt, "", "MMX", "SSE"},
      {"garbage below 0x80000000", 0x0000000Du, "", "MMX", "SSE"},
      {"two brand leaves", kExt + 3, "0123456789abcdefGHIJKLMNOPQRSTUV", "MMX x64", "SSE SSE4a"},
      {"all brand leaves", kExt + 4, "0123456789abcdefGHIJKLMNOPQRSTUVwxyz!#$%&()*+,-", "MMX x64", "SSE SSE4a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCpuid fake(1, c.max_extended);
    // Stored in full for every row, so a shortened brand is due to the limit alone. The text has
    // 47 characters and a terminator, exactly the 48 bytes copied.
    fake.SetBrand("0123456789abcdefGHIJKLMNOPQRSTUVwxyz!#$%&()*+,-");
    fake.Set(1, EDX, (1u << 23) | (1u << 25));
    if (c.max_extended > kExt) {
      fake.Set(kExt + 1, EDX, 1u << 29);
      fake.Set(kExt + 1, ECX, 1u << 6);
    }
    Install(fake);
    CpuInfo info;
    CpuInfo::Identify(info);
    EXPECT_STREQ(info.brand, c.brand);
    EXPECT_STREQ(info.general_features, c.general);
    EXPECT_STREQ(info.sse_features, c.sse);
    EXPECT_EQ(info.flags.x64, c.max_extended > kExt ? 1 : 0);
    SetCpuidSource(nullptr);
  }
}

// Matching ignores case but covers all 12 bytes. "KVMKVMKVM" followed by three nulls is known,
// while "KVMKVMKVMKVM" is not and gives 0, as does any other unknown text.
TEST_F(CpuFake, VendorTable) {
  struct Case {
    // Room for 12 characters and the literal's terminator. Embedded nulls are part of the vendor
    // text and must survive.
    const char text[13];
    int32_t id;
  };
  const Case cases[] = {
      {"GenuineIntel", 1}, {"AuthenticAMD", 2}, {"CyrixInstead", 3}, {"VIA VIA VIA ", 4},
      {"VMwareVMware", 5}, {"bhyve bhyve ", 9}, {"XenVMMXenVMM", 7}, {"Microsoft Hv", 8},
      {"genuineINTEL", 1}, {"AUTHENTICAMD", 2}, {"vmwarevmware", 5}, {"BHYVE BHYVE ", 9},
      {"KVMKVMKVM\0\0\0", 6}, {"kvmKVMkvm\0\0\0", 6}, {" lrpepyh vr\0", 10},
      {"KVMKVMKVMKVM", 0}, {"AMDisbetter!", 0}, {"GenuineIntex", 0}, {"\0\0\0\0\0\0\0\0\0\0\0\0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeCpuid fake(0, 0);
    fake.SetVendor(c.text);
    Install(fake);
    CpuInfo info;
    CpuInfo::Identify(info);
    EXPECT_EQ(info.vendor_id, c.id);
    // Compared as bytes because a string comparison would stop at the first null and miss what
    // follows it.
    EXPECT_EQ(std::memcmp(info.vendor, c.text, 12), 0);
    EXPECT_EQ(info.vendor[12], '\0');
    // Leaf 1 is beyond the maximum: no signature, no flags, no lists.
    EXPECT_EQ(info.family, 0);
    EXPECT_STREQ(info.sse_features, "");
    EXPECT_EQ(info.caches.Count(), 0u);
    SetCpuidSource(nullptr);
  }
}

// Leaf 4 registers of one cache.
struct CacheRegs {
  // Holds the plain values, which SetCache turns into the register form. In edx, bit 0 means
  // write-back invalidating, bit 1 inclusive and bit 2 complex indexing.
  uint32_t type, level;
  bool self_init, fully_assoc;
  uint32_t ways, partitions, line, sets, edx;
};
void SetCache(FakeCpuid& fake, uint32_t subleaf, const CacheRegs& c) {
  // Type sits in bits 0 to 4 and level in bits 5 to 7. A self-initializing L1 data cache gives 1 |
  // 0x20 | 0x100 = 0x121.
  fake.Set(4, EAX, c.type | c.level << 5 | (c.self_init ? 1u << 8 : 0) | (c.fully_assoc ? 1u << 9 : 0), subleaf);
  // Line size, partitions, ways and sets are stored minus one, so 0 must not be passed in: it
  // would wrap and spill into other fields. With 64-byte lines, one partition and 8 ways the
  // register is 63 | 7 << 22 = 0x01C0003F.
  fake.Set(4, EBX, (c.line - 1) | (c.partitions - 1) << 12 | (c.ways - 1) << 22, subleaf);
  fake.Set(4, ECX, c.sets - 1, subleaf);
  fake.Set(4, EDX, c.edx, subleaf);
}

TEST_F(CpuFake, CacheDescriptors) {
  struct Case {
    CacheRegs regs;
    int32_t type;
    uint64_t total;
    const char* name;
    const char* description;
    const char* size;
  };
  // The total is ways * partitions * line * sets, so 8 * 1 * 64 * 64 = 32768. Types above 3 are
  // reported as 4, unknown. Sizes change unit at 1024 and keep at most two decimals without
  // trailing zeros: 16384000 bytes are 15.625 MB, and the tie is rounded up to 15.63.
  const Case cases[] = {
      {{1, 1, true, false, 8, 1, 64, 64, 0}, 1, 32768, "L1 Data Cache",
       "64 byte line size, 8x associative, self-initializing", "32 KB"},
      {{2, 1, true, true, 1, 1, 64, 8, 0}, 2, 512, "L1 Instruction Cache",
       "64 byte line size, fully associative, self-initializing", "512 B"},
      {{3, 2, false, false, 12, 1, 64, 2048, 0x7}, 3, 1572864, "L2 Cache",
       "64 byte line size, 12x associative, inclusive, complex indexing, write-back invalidating", "1.5 MB"},
      {{5, 3, false, false, 1, 1, 64, 27328, 0x2}, 4, 1748992, "L3 Cache (unknown type)",
       "64 byte line size, 1x associative, inclusive", "1.67 MB"},
      {{3, 3, false, false, 16, 1, 64, 16000, 0}, 3, 16384000, "L3 Cache", "64 byte line size, 16x associative",
       "15.63 MB"},
      {{31, 7, false, false, 512, 1024, 4096, 1, 0}, 4, 2147483648u, "L7 Cache (unknown type)",
       "4096 byte line size, 512x associative", "2 GB"},
      // 2^32 bytes wraps to 0 in 32-bit arithmetic.
      {{3, 4, false, false, 1024, 1024, 4096, 1, 0}, 3, 0, "L4 Cache", "4096 byte line size, 1024x associative",
       "0 B"},
      {{1, 1, false, false, 1, 1, 1000, 1, 0}, 1, 1000, "L1 Data Cache", "1000 byte line size, 1x associative",
       "1000 B"},
  };
  ScopedLeakCheck leaks;
  FakeCpuid fake(4, 0);
  uint32_t subleaf = 0;
  for (const Case& c : cases) SetCache(fake, subleaf++, c.regs);
  // After the first type 0 nothing more is read.
  SetCache(fake, subleaf + 1, cases[0].regs);
  Install(fake);
  CpuInfo info;
  CpuInfo::Identify(info);
  // Must stop the test on a mismatch, since the loop below uses the same index for cases and would
  // run past its end.
  ASSERT_EQ(info.caches.Count(), sizeof(cases) / sizeof(cases[0]));
  for (uint64_t i = 0; i < info.caches.Count(); ++i) {
    const Case& c = cases[i];
    const CpuCacheDescriptor& d = info.caches[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.level, static_cast<int32_t>(c.regs.level));
    EXPECT_EQ(d.ways, static_cast<int32_t>(c.regs.ways));
    EXPECT_EQ(d.partitions, static_cast<int32_t>(c.regs.partitions));
    EXPECT_EQ(d.line_size, static_cast<int32_t>(c.regs.line));
    EXPECT_EQ(d.sets, static_cast<int32_t>(c.regs.sets));
    EXPECT_EQ(d.self_initializing, c.regs.self_init ? 1 : 0);
    EXPECT_EQ(d.fully_associative, c.regs.fully_assoc ? 1 : 0);
    EXPECT_EQ(d.write_back_invalidating, c.regs.edx & 1);
    EXPECT_EQ(d.inclusive, (c.regs.edx >> 1) & 1);
    EXPECT_EQ(d.complex_indexing, (c.regs.edx >> 2) & 1);
    EXPECT_EQ(d.total_size, c.total);
    EXPECT_STREQ(d.name, c.name);
    EXPECT_STREQ(d.description, c.description);
    EXPECT_STREQ(d.size_text, c.size);
  }
}

TEST_F(CpuFake, CacheDescriptorLimits) {
  ScopedLeakCheck leaks;
  const CacheRegs l1 = {1, 1, false, false, 8, 1, 64, 64, 0};
  {
    // At most 32 sub-leaves are read.
    FakeCpuid fake(4, 0);
    // None of the 40 entries has type 0, so only the limit on sub-leaves can end the reading.
    for (uint32_t s = 0; s < 40; ++s) SetCache(fake, s, l1);
    Install(fake);
    CpuInfo info;
    CpuInfo::Identify(info);
    EXPECT_EQ(info.caches.Count(), 32u);
    // A new identification starts from an empty record.
    FakeCpuid bare(3, 0);
    // The cache is in the table, but the maximum of 3 puts leaf 4 out of reach, so the 32
    // descriptors from before must disappear.
    SetCache(bare, 0, l1);
    // No reset of the capability tests is needed, because Identify is expected to read the source
    // afresh on each call.
    SetCpuidSource(&bare);
    CpuInfo::Identify(info);
    EXPECT_EQ(info.caches.Count(), 0u);
    EXPECT_STREQ(info.vendor, "");
  }
}

// The processor this test runs on, against the compiler's own detection,
// which also asks the operating system about the register state.
TEST(CpuReal, AgreesWithTheCompilersDetection) {
  // This test does not use the CpuFake fixture, so it selects the real processor and drops cached
  // answers itself.
  SetCpuidSource(nullptr);
  ResetCpuFeatureTests();
  __builtin_cpu_init();
  // The builtin returns some nonzero value for a supported feature, not necessarily 1, so it is
  // turned into a bool before comparing.
  EXPECT_EQ(HasSSE3(), __builtin_cpu_supports("sse3") != 0);
  EXPECT_EQ(HasAVX(), __builtin_cpu_supports("avx") != 0);
  EXPECT_EQ(HasAVX2(), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(HasFMA3(), __builtin_cpu_supports("fma") != 0);
  EXPECT_EQ(HasAVX512F(), __builtin_cpu_supports("avx512f") != 0);
  EXPECT_EQ(CanRunFmaCodePath(), HasAVX2() && HasFMA3());

  // A reference to the shared record, so Identify fills that record and not a copy.
  CpuInfo& info = ProcessCpuInfo();
  CpuInfo::Identify(info);
  EXPECT_EQ(std::strlen(info.vendor), 12u);
  EXPECT_GE(info.vendor_id, 0);
  EXPECT_LE(info.vendor_id, 10);
  EXPECT_LT(std::strlen(info.brand), 64u);
  EXPECT_EQ(info.flags.sse2, 1);  // every x86-64 processor has it
  EXPECT_EQ(info.flags.x64, 1);
  EXPECT_EQ(info.flags.sse3 != 0, HasSSE3());
  // These two must agree because both need the AVX bit, OSXSAVE and the enabled XCR0 state. The
  // flags that merely mirror a processor bit promise less.
  EXPECT_EQ(info.flags.os_avx != 0, HasAVX());
  for (int32_t i = 0; i < 5; ++i) {
    // Strictly less than the size of the list, which leaves room for the terminator.
    EXPECT_LT(std::strlen(info.FeatureList(i)), static_cast<size_t>(CpuInfo::kListSizes[i]));
  }
  for (const CpuCacheDescriptor& d : info.caches) {
    EXPECT_GE(d.level, 1);
    EXPECT_GT(std::strlen(d.name), 0u);
    EXPECT_GT(std::strlen(d.size_text), 0u);
  }
  std::printf("CPU: %s [%s] %s | %s | %s | %s | %s, %llu caches\n", info.brand, info.vendor, info.general_features,
              info.sse_features, info.avx_features, info.avx512_features, info.os_features,
              static_cast<unsigned long long>(info.caches.Count()));
}

}  // namespace
