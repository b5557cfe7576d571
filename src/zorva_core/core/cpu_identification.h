// cpu_identification.h - processor capability tests and the processor record.
//
// Two facilities read the processor identification instruction (CPUID) and
// the extended control register XCR0 (XGETBV, issued only after CPUID says
// the operating system enabled it through OSXSAVE):
// - cached capability tests (HasSSE3 ...), computed on first call and kept
//   for the process; they are atomics, so two first calls racing only
//   compute the same answer twice;
// - CpuInfo::Identify, which fills a CpuInfo record with vendor, brand text,
//   signature, feature flags, feature-name lists and cache descriptors.
// Both read through the active CpuidSource, the processor itself unless a
// test installed a table of answers. Nothing here allocates except the cache
// descriptor list of a CpuInfo record (fatal allocation stop when the host
// has no memory); nothing fails.
#ifndef ZORVA_CORE_CORE_CPU_IDENTIFICATION_H
#define ZORVA_CORE_CORE_CPU_IDENTIFICATION_H

#include <cstdint>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/ml_vector.h"

// Where CPUID and XGETBV answers come from.
class CpuidSource {
 public:
  virtual ~CpuidSource() {}
  // regs receives EAX, EBX, ECX, EDX of CPUID(leaf, subleaf).
  virtual void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) = 0;
  // XCR<index>; called only when CPUID leaf 1 ECX bit 27 (OSXSAVE) is set.
  virtual uint64_t Xgetbv(uint32_t index) = 0;
};

// The source that issues the instructions on this processor.
CpuidSource& ProcessorCpuidSource();
// Installs the source every later query reads (null: the processor again)
// and returns the previous one. The caller keeps the source alive while it
// is installed. Cached test results stay until ResetCpuFeatureTests.
CpuidSource* SetCpuidSource(CpuidSource* source);
// The source queries read now; never null.
CpuidSource& ActiveCpuidSource();
// Forgets the cached test results, so the next call of each test asks the
// active source again (for tests after installing a source).
void ResetCpuFeatureTests();

// SSE3: maximum standard leaf >= 1 and leaf 1 ECX bit 0.
bool HasSSE3();
// AVX usable: leaf 1 ECX bits 27 (OSXSAVE) and 28 (AVX), XCR0 & 6 = 6.
bool HasAVX();
// AVX2 usable: maximum leaf >= 7, the AVX conditions and leaf 7 EBX bit 5.
// It does not look at the FMA bit; see CanRunFmaCodePath.
bool HasAVX2();
// AVX-512F usable: maximum leaf >= 7, leaf 1 ECX bits 27 and 28, leaf 7 EBX
// bits 5 and 16, XCR0 & 0xE6 = 0xE6.
bool HasAVX512F();
// FMA3 usable: the AVX conditions and leaf 1 ECX bit 12.
bool HasFMA3();
// Whether the FMA code path (AVX2 and FMA3 instructions) may run:
// HasAVX2() && HasFMA3(). Processors and virtual machines exist that report
// AVX2 without FMA; choosing the path on HasAVX2 alone would fault there.
bool CanRunFmaCodePath();

// Kinds of CpuCacheDescriptor::type.
enum : int32_t {
  kCpuCacheData = 1,
  kCpuCacheInstruction = 2,
  kCpuCacheUnified = 3,
  kCpuCacheOther = 4,
};

// One cache as CPUID leaf 4 reports it.
struct CpuCacheDescriptor {
  int32_t type;                 // kCpuCache..., EAX bits 0-4 (4 for any other kind)
  int32_t level;                // EAX bits 5-7
  uint8_t self_initializing;    // EAX bit 8
  uint8_t fully_associative;    // EAX bit 9
  int32_t sets;                 // ECX + 1
  int32_t line_size;            // EBX bits 0-11, + 1
  int32_t partitions;           // EBX bits 12-21, + 1
  int32_t ways;                 // EBX bits 22-31, + 1
  uint64_t total_size;          // ways x partitions x line size x sets, in 32-bit arithmetic
  char name[32];                // "L2 Cache", "L1 Data Cache", ...
  char description[256];        // "64 byte line size, 8x associative, ..."
  char size_text[16];           // "32 KB", "1.5 MB"
  uint8_t inclusive;            // EDX bit 1
  uint8_t complex_indexing;     // EDX bit 2
  uint8_t write_back_invalidating;  // EDX bit 0
};

// Vendor ids from the leaf-0 vendor text (0: no row matches).
enum : int32_t {
  kCpuVendorUnknown = 0,
  kCpuVendorIntel = 1,
  kCpuVendorAMD = 2,
  kCpuVendorCyrix = 3,
  kCpuVendorVIA = 4,
  kCpuVendorVMware = 5,
  kCpuVendorKVM = 6,
  kCpuVendorXen = 7,
  kCpuVendorHyperV = 8,
  kCpuVendorBhyve = 9,
  kCpuVendorParallels = 10,
};

// Feature flags, 1 when the processor reports the feature; grouped by the
// feature-name list they appear in.
struct CpuFeatureFlags {
  uint8_t mmx, ht, x64, rdrand;                                       // list 1
  uint8_t sse, sse2, sse3, ssse3, sse41, sse42, sse4a;                // list 2
  uint8_t avx, fma3, avx2;                                            // list 3
  uint8_t avx512f, avx512pf, avx512er, avx512cd, avx512vl, avx512bw;  // list 4
  uint8_t avx512dq, avx512ifma, avx512vbmi, avx512vbmi2, avx512_4vnniw;
  uint8_t avx512_4fmaps, avx512vnni, avx512bitalg, avx512vpopcntdq;
  // Operating-system flags (list 5): XCR0 enables the 256-bit AVX state,
  // and also the AVX-512 state. Both 0 unless OSXSAVE and AVX are reported.
  uint8_t os_avx, os_avx512;
};

// What CPUID says about the processor. Texts are zero-terminated; a record
// owns its cache descriptor list.
class CpuInfo : public mlHostAllocated {
 public:
  // Sizes of the five feature-name lists, terminating zero included.
  static constexpr int32_t kListSizes[5] = {64, 64, 32, 64, 64};

  // Empty: all fields zero, no cache descriptors.
  CpuInfo();

  // Refills the record from the active source: cleared first, then vendor,
  // signature, flags, brand, operating-system flags, cache descriptors and
  // the five lists.
  static void Identify(CpuInfo& record);
  // All fields zero, the cache descriptor list empty (its block is kept).
  void Clear();

  int32_t vendor_id;
  char vendor[16];  // leaf 0 EBX, EDX, ECX
  char brand[64];   // leaves 0x80000002 to 0x80000004; empty when missing
  // Signature from leaf 1 EAX.
  int32_t stepping;         // bits 0-3
  int32_t model;            // bits 4-7
  int32_t extended_model;   // bits 16-19
  int32_t family;           // bits 8-11
  int32_t extended_family;  // bits 20-27
  int32_t processor_type;   // bits 12-13
  mlVector<CpuCacheDescriptor> caches;

  CpuFeatureFlags flags;

  // Names of the set flags, blank-separated, cut to fit.
  char general_features[64];  // list 1: MMX HT x64 RDRAND
  char sse_features[64];      // list 2
  char avx_features[32];      // list 3
  char avx512_features[64];   // list 4
  char os_features[64];       // list 5: AVX/SIMD256 AVX512/SIMD512

  // List 1 to 5 (index 0 to 4) of the above; null for another index.
  const char* FeatureList(int32_t index) const;
};

// The process-wide record: empty until someone calls CpuInfo::Identify on it.
CpuInfo& ProcessCpuInfo();

#endif  // ZORVA_CORE_CORE_CPU_IDENTIFICATION_H
