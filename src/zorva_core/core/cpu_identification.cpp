// cpu_identification.cpp - CPUID/XGETBV queries, cached capability tests and CpuInfo.
#include "zorva_core/core/cpu_identification.h"

#include <cpuid.h>
#include <immintrin.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"

namespace {

// Start of the extended CPUID range. Querying this leaf gives the highest extended leaf in eax,
// which Identify compares with before it reads the extended flags (base + 1) and the brand text
// (base + 2 to base + 4).
constexpr uint32_t kExtendedBase = 0x80000000u;

// XGETBV is an XSAVE instruction; only this function is compiled for it, and
// it runs only after CPUID reported OSXSAVE.
__attribute__((target("xsave"))) uint64_t ReadExtendedControlRegister(uint32_t index) { return _xgetbv(index); }

// The source that asks the real processor. It has no state, so a single shared instance can serve
// every caller.
class ProcessorSource final : public CpuidSource {
 public:
  // The order eax, ebx, ecx, edx is the contract with Query, which copies the four slots into Regs
  // by position.
  void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The form with a count is needed because leaves 4 and 7 select their subleaf through ecx.
    __cpuid_count(leaf, subleaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
  }
  // XGETBV raises an invalid-opcode fault unless the operating system has enabled XSAVE, so
  // callers must have seen bit 27 of leaf 1 ecx set first.
  uint64_t Xgetbv(uint32_t index) override { return ReadExtendedControlRegister(index); }
};

// Null selects the real processor. Only the pointer is kept, so an installed source must stay
// alive for as long as it can be queried.
std::atomic<CpuidSource*> g_active_source{nullptr};

struct Regs {
  uint32_t eax, ebx, ecx, edx;
};

// The registers start at zero, so a source that leaves a slot unwritten reads as "feature absent".
Regs Query(CpuidSource& source, uint32_t leaf, uint32_t subleaf = 0) {
  uint32_t r[4] = {0, 0, 0, 0};
  source.Cpuid(leaf, subleaf, r);
  return Regs{r[0], r[1], r[2], r[3]};
}

inline bool Bit(uint32_t value, int bit) { return ((value >> bit) & 1u) != 0; }

// Bits 1 and 2. Both must be set, which is why the tests compare the masked value with the whole
// mask: an XCR0 of 0x3 masks to 0x2 and fails.
constexpr uint64_t kXcrAvxState = 0x6;       // SSE and AVX register state
// Bits 1, 2, 5, 6 and 7. The mask contains kXcrAvxState, so passing this test implies passing that
// one.
constexpr uint64_t kXcrAvx512State = 0xE6;   // plus opmask and the upper ZMM state

// The part every AVX test shares: the maximum standard leaf reaches
// min_leaf, leaf 1 reports OSXSAVE (bit 27) and AVX (bit 28); only then is
// XCR0 read. False leaves leaf1 and xcr0 unspecified.
bool AvxBase(CpuidSource& source, uint32_t min_leaf, Regs& leaf1, uint64_t& xcr0) {
  // The limit comes first because a leaf above the maximum may return data that belongs to another
  // leaf.
  if (Query(source, 0).eax < min_leaf) return false;
  leaf1 = Query(source, 1);
  // This test has to stay ahead of the Xgetbv call, which faults without OSXSAVE.
  if (!Bit(leaf1.ecx, 27) || !Bit(leaf1.ecx, 28)) return false;
  xcr0 = source.Xgetbv(0);
  return true;
}

// SSE3 adds no register state beyond that of SSE, so the CPUID bit alone decides and XCR0 is not
// consulted.
bool ComputeSSE3() {
  CpuidSource& source = ActiveCpuidSource();
  if (Query(source, 0).eax < 1) return false;
  return Bit(Query(source, 1).ecx, 0);
}

// True only when the processor has AVX and the operating system saves its registers; without the
// latter, AVX instructions fault.
bool ComputeAVX() {
  Regs leaf1;
  uint64_t xcr0 = 0;
  if (!AvxBase(ActiveCpuidSource(), 1, leaf1, xcr0)) return false;
  return (xcr0 & kXcrAvxState) == kXcrAvxState;
}

// Asks AvxBase for a maximum leaf of at least 7, because the AVX2 bit is in leaf 7.
bool ComputeAVX2() {
  CpuidSource& source = ActiveCpuidSource();
  Regs leaf1;
  uint64_t xcr0 = 0;
  if (!AvxBase(source, 7, leaf1, xcr0)) return false;
  return Bit(Query(source, 7).ebx, 5) && (xcr0 & kXcrAvxState) == kXcrAvxState;
}

// Stricter than the avx512f flag that Identify records: besides bit 16 it demands the AVX2 bit 5
// and the full ZMM state in XCR0, while the flag copies bit 16 alone.
bool ComputeAVX512F() {
  CpuidSource& source = ActiveCpuidSource();
  Regs leaf1;
  uint64_t xcr0 = 0;
  if (!AvxBase(source, 7, leaf1, xcr0)) return false;
  const Regs leaf7 = Query(source, 7);
  return Bit(leaf7.ebx, 5) && Bit(leaf7.ebx, 16) && (xcr0 & kXcrAvx512State) == kXcrAvx512State;
}

// Takes the FMA bit from the leaf 1 registers AvxBase has already fetched, which are valid here
// because it returned true.
bool ComputeFMA3() {
  Regs leaf1;
  uint64_t xcr0 = 0;
  if (!AvxBase(ActiveCpuidSource(), 1, leaf1, xcr0)) return false;
  return Bit(leaf1.ecx, 12) && (xcr0 & kXcrAvxState) == kXcrAvxState;
}

// One cached test: 0 not yet computed, 1 false, 2 true.
enum CachedTest { kTestSSE3, kTestAVX, kTestAVX2, kTestAVX512F, kTestFMA3, kTestCount };
std::atomic<uint8_t> g_cached[kTestCount] = {};

// Two threads may both find 0 and compute. That does no harm while the source stays the same,
// since both store the same answer.
bool Cached(CachedTest test, bool (*compute)()) {
  const uint8_t state = g_cached[test].load(std::memory_order_acquire);
  if (state != 0) return state == 2;
  const bool result = compute();
  g_cached[test].store(result ? 2 : 1, std::memory_order_release);
  return result;
}

// Vendor texts in the order they are tried; the first match wins.
struct VendorRow {
  const char* text;
  int32_t id;
};
constexpr VendorRow kVendors[] = {
    {"GenuineIntel", kCpuVendorIntel},   {"AuthenticAMD", kCpuVendorAMD},       {"CyrixInstead", kCpuVendorCyrix},
    {"VIA VIA VIA ", kCpuVendorVIA},     {"VMwareVMware", kCpuVendorVMware},    {"bhyve bhyve ", kCpuVendorBhyve},
    {"XenVMMXenVMM", kCpuVendorXen},     {" lrpepyh vr", kCpuVendorParallels}, {"KVMKVMKVM", kCpuVendorKVM},
    {"Microsoft Hv", kCpuVendorHyperV},
};

// Where each flag comes from and which list names it, in list order.
enum FlagSource { kLeaf1Ecx, kLeaf1Edx, kLeaf7Ebx, kLeaf7Ecx, kLeaf7Edx, kExtEcx, kExtEdx, kOperatingSystem };
// One row serves two steps of Identify: the source and bit set the flag through the member
// pointer, and later the list and name print it in BuildList.
struct FlagRow {
  int32_t list;  // 0 to 4
  const char* name;
  uint8_t CpuFeatureFlags::*flag;
  FlagSource source;
  int bit;
};
// Row order is the order of names within a list. The two kOperatingSystem rows have no CPUID bit;
// their bit value is ignored and their flags come from XCR0.
constexpr FlagRow kFlags[] = {
    {0, "MMX", &CpuFeatureFlags::mmx, kLeaf1Edx, 23},
    {0, "HT", &CpuFeatureFlags::ht, kLeaf1Edx, 28},
    {0, "x64", &CpuFeatureFlags::x64, kExtEdx, 29},
    {0, "RDRAND", &CpuFeatureFlags::rdrand, kLeaf1Ecx, 30},
    {1, "SSE", &CpuFeatureFlags::sse, kLeaf1Edx, 25},
    {1, "SSE2", &CpuFeatureFlags::sse2, kLeaf1Edx, 26},
    {1, "SSE3", &CpuFeatureFlags::sse3, kLeaf1Ecx, 0},
    {1, "SSSE3", &CpuFeatureFlags::ssse3, kLeaf1Ecx, 9},
    {1, "SSE41", &CpuFeatureFlags::sse41, kLeaf1Ecx, 19},
    {1, "SSE42", &CpuFeatureFlags::sse42, kLeaf1Ecx, 20},
    {1, "SSE4a", &CpuFeatureFlags::sse4a, kExtEcx, 6},
    {2, "AVX", &CpuFeatureFlags::avx, kLeaf1Ecx, 28},
    {2, "FMA3", &CpuFeatureFlags::fma3, kLeaf1Ecx, 12},
    {2, "AVX2", &CpuFeatureFlags::avx2, kLeaf7Ebx, 5},
    {3, "AVX512-F", &CpuFeatureFlags::avx512f, kLeaf7Ebx, 16},
    {3, "AVX512-PF", &CpuFeatureFlags::avx512pf, kLeaf7Ebx, 26},
    {3, "AVX512-ER", &CpuFeatureFlags::avx512er, kLeaf7Ebx, 27},
    {3, "AVX512-CD", &CpuFeatureFlags::avx512cd, kLeaf7Ebx, 28},
    {3, "AVX512-VL", &CpuFeatureFlags::avx512vl, kLeaf7Ebx, 31},
    {3, "AVX512-BW", &CpuFeatureFlags::avx512bw, kLeaf7Ebx, 30},
    {3, "AVX512-DQ", &CpuFeatureFlags::avx512dq, kLeaf7Ebx, 17},
    {3, "AVX512-IFMA", &CpuFeatureFlags::avx512ifma, kLeaf7Ebx, 21},
    {3, "AVX512-VBMI", &CpuFeatureFlags::avx512vbmi, kLeaf7Ecx, 1},
    {3, "AVX512-VBMI2", &CpuFeatureFlags::avx512vbmi2, kLeaf7Ecx, 6},
    {3, "AVX512-4VNNIW", &CpuFeatureFlags::avx512_4vnniw, kLeaf7Edx, 2},
    {3, "AVX512-4FMAPS", &CpuFeatureFlags::avx512_4fmaps, kLeaf7Edx, 3},
    {3, "AVX512-VNNI", &CpuFeatureFlags::avx512vnni, kLeaf7Ecx, 11},
    {3, "AVX512-BITALG", &CpuFeatureFlags::avx512bitalg, kLeaf7Ecx, 12},
    {3, "AVX512-VPOPCNTDQ", &CpuFeatureFlags::avx512vpopcntdq, kLeaf7Ecx, 14},
    {4, "AVX/SIMD256", &CpuFeatureFlags::os_avx, kOperatingSystem, 0},
    {4, "AVX512/SIMD512", &CpuFeatureFlags::os_avx512, kOperatingSystem, 0},
};

// Fills list `list` with the names of its set flags: each name followed by a
// blank while it is shorter than the room left, the first that is not cut
// to room - 2 characters (after which nothing more fits); the last blank
// becomes the terminating zero.
void BuildList(const CpuFeatureFlags& flags, int32_t list, char* out, int32_t size) {
  std::memset(out, 0, static_cast<size_t>(size));
  // One byte is held back for the end. After each name, length + room is again size - 1: with size
  // 16, "MMX" and its blank give length 4 and room 11.
  int32_t room = size - 1;
  int32_t length = 0;
  for (const FlagRow& row : kFlags) {
    if (row.list != list || flags.*row.flag == 0) continue;
    // Keeps room - 2 from going negative in the cut below, where it is converted to an unsigned
    // size.
    if (room < 2) break;
    const int32_t n = static_cast<int32_t>(std::strlen(row.name));
    if (n < room) {
      std::memcpy(out + length, row.name, static_cast<size_t>(n));
      length += n;
      room -= n + 1;
    } else {
      // With room 5, "AVX512-F" is cut to "AVX". Setting room to 1 then makes the next set flag
      // end the loop.
      std::memcpy(out + length, row.name, static_cast<size_t>(room - 2));
      length += room - 2;
      room = 1;
    }
    out[length++] = ' ';
  }
  // With no flag set there is no trailing blank to replace, and the memset has already left an
  // empty text.
  if (length > 0) out[length - 1] = '\0';
}

// Appends a formatted piece with the room left below `bound`; returns the
// new length.
int32_t AppendPiece(char* out, int32_t bound, int32_t length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t AppendPiece(char* out, int32_t bound, int32_t length, const char* format, ...) {
  // At bound - 1 only the terminator would fit. Returning here also keeps bound - length positive
  // before its conversion to an unsigned size.
  if (length >= bound - 1) return length;
  va_list args;
  va_start(args, format);
  const int written = zorva::FormatTextV(out + length, static_cast<size_t>(bound - length), format, args);
  va_end(args);
  return length + written;
}

// "%g %s" of the size in B, KB, MB or GB, two decimal places.
void FormatCacheSize(uint64_t size, char* out, size_t out_size) {
  static const char* const kUnits[4] = {"B", "KB", "MB", "GB"};
  uint64_t quotient = size;
  uint64_t remainder = 0;
  int divisions = 0;
  // The limit of three divisions keeps the index inside kUnits, so larger sizes stay in GB.
  while (quotient > 1023 && divisions < 3) {
    // Only the last division's remainder survives. 1310720 becomes 1280, then 1 with remainder
    // 256, giving 1 + 256/1024 and the text "1.25 MB".
    remainder = quotient % 1024;
    quotient /= 1024;
    ++divisions;
  }
  const double value = static_cast<double>(quotient) + static_cast<double>(remainder) / 1024.0;
  // Adding 0.5 before truncation rounds to the nearest hundredth: 1.375 becomes 138 / 100. %g then
  // drops trailing zeros, so 48.0 prints as "48".
  const double rounded = static_cast<double>(static_cast<uint64_t>(value * 100.0 + 0.5)) / 100.0;
  zorva::FormatText(out, out_size, "%g %s", rounded, kUnits[divisions]);
}

// Decodes one subleaf of CPUID leaf 4 into numbers and display texts. The caller has already
// excluded type 0, which marks the end of the cache list.
CpuCacheDescriptor DescribeCache(const Regs& r) {
  CpuCacheDescriptor d;
  std::memset(&d, 0, sizeof(d));
  const uint32_t kind = r.eax & 0x1Fu;
  d.type = kind <= 3 ? static_cast<int32_t>(kind) : kCpuCacheOther;
  d.level = static_cast<int32_t>((r.eax >> 5) & 0x7u);
  d.self_initializing = Bit(r.eax, 8) ? 1 : 0;
  d.fully_associative = Bit(r.eax, 9) ? 1 : 0;
  // The hardware reports sets, line size, partitions and ways minus one, hence each + 1. Raw
  // values 63, 63, 0 and 7 mean 64 sets, 64 bytes, 1 partition and 8 ways: 32768 bytes, shown as
  // "32 KB".
  const uint32_t sets = r.ecx + 1u;
  const uint32_t line_size = (r.ebx & 0xFFFu) + 1u;
  const uint32_t partitions = ((r.ebx >> 12) & 0x3FFu) + 1u;
  const uint32_t ways = ((r.ebx >> 22) & 0x3FFu) + 1u;
  d.sets = static_cast<int32_t>(sets);
  d.line_size = static_cast<int32_t>(line_size);
  d.partitions = static_cast<int32_t>(partitions);
  d.ways = static_cast<int32_t>(ways);
  d.total_size = static_cast<uint32_t>(ways * partitions * line_size * sets);
  d.write_back_invalidating = Bit(r.edx, 0) ? 1 : 0;
  d.inclusive = Bit(r.edx, 1) ? 1 : 0;
  d.complex_indexing = Bit(r.edx, 2) ? 1 : 0;

  switch (d.type) {
    case kCpuCacheData:
      zorva::FormatText(d.name, sizeof(d.name), "L%d Data Cache", d.level);
      break;
    case kCpuCacheInstruction:
      zorva::FormatText(d.name, sizeof(d.name), "L%d Instruction Cache", d.level);
      break;
    case kCpuCacheUnified:
      zorva::FormatText(d.name, sizeof(d.name), "L%d Cache", d.level);
      break;
    default:
      zorva::FormatText(d.name, sizeof(d.name), "L%d Cache (unknown type)", d.level);
      break;
  }

  constexpr int32_t kDescriptionBound = 255;
  // Each piece starts where the previous one ended, so length must be carried through the chain. A
  // typical result is "64 byte line size, 8x associative, self-initializing".
  int32_t length = AppendPiece(d.description, kDescriptionBound, 0, "%d byte line size", d.line_size);
  if (d.fully_associative) {
    length = AppendPiece(d.description, kDescriptionBound, length, ", fully associative");
  } else {
    length = AppendPiece(d.description, kDescriptionBound, length, ", %dx associative", d.ways);
  }
  if (d.self_initializing) length = AppendPiece(d.description, kDescriptionBound, length, ", self-initializing");
  if (d.inclusive) length = AppendPiece(d.description, kDescriptionBound, length, ", inclusive");
  if (d.complex_indexing) length = AppendPiece(d.description, kDescriptionBound, length, ", complex indexing");
  if (d.write_back_invalidating) {
    AppendPiece(d.description, kDescriptionBound, length, ", write-back invalidating");
  }
  FormatCacheSize(d.total_size, d.size_text, sizeof(d.size_text));
  return d;
}

}  // namespace

// A function-local static is built on first use, so this also works during the static
// initialisation of other files.
CpuidSource& ProcessorCpuidSource() {
  static ProcessorSource source;
  return source;
}

// Returns the previous source so that a caller can restore it; null goes back to the processor.
// Cached test results are not touched, so call ResetCpuFeatureTests afterwards to have them
// computed from the new source.
CpuidSource* SetCpuidSource(CpuidSource* source) { return g_active_source.exchange(source); }

CpuidSource& ActiveCpuidSource() {
  CpuidSource* source = g_active_source.load();
  return source != nullptr ? *source : ProcessorCpuidSource();
}

// Each test is reset separately, not all as one step, so a thread calling the tests meanwhile may
// see some old answers and some new ones.
void ResetCpuFeatureTests() {
  for (std::atomic<uint8_t>& state : g_cached) state.store(0, std::memory_order_release);
}

bool HasSSE3() { return Cached(kTestSSE3, ComputeSSE3); }
bool HasAVX() { return Cached(kTestAVX, ComputeAVX); }
bool HasAVX2() { return Cached(kTestAVX2, ComputeAVX2); }
bool HasAVX512F() { return Cached(kTestAVX512F, ComputeAVX512F); }
bool HasFMA3() { return Cached(kTestFMA3, ComputeFMA3); }
// Both are required because they are separate CPUID bits; neither implies the other.
bool CanRunFmaCodePath() { return HasAVX2() && HasFMA3(); }

CpuInfo::CpuInfo() { Clear(); }

void CpuInfo::Clear() {
  vendor_id = kCpuVendorUnknown;
  std::memset(vendor, 0, sizeof(vendor));
  std::memset(brand, 0, sizeof(brand));
  stepping = model = extended_model = family = extended_family = processor_type = 0;
  // The cache list is a container and is emptied through its own method; memset is used only for
  // the plain arrays and flags.
  caches.Truncate(0);
  std::memset(&flags, 0, sizeof(flags));
  std::memset(general_features, 0, sizeof(general_features));
  std::memset(sse_features, 0, sizeof(sse_features));
  std::memset(avx_features, 0, sizeof(avx_features));
  std::memset(avx512_features, 0, sizeof(avx512_features));
  std::memset(os_features, 0, sizeof(os_features));
}

// The index matches FlagRow::list and the order of the array at the end of Identify; all three
// must change together.
const char* CpuInfo::FeatureList(int32_t index) const {
  switch (index) {
    case 0: return general_features;
    case 1: return sse_features;
    case 2: return avx_features;
    case 3: return avx512_features;
    case 4: return os_features;
    default: return nullptr;
  }
}

// Works from fresh queries and does not use the cached tests. Clearing first matters because
// leaves the processor lacks are skipped, and their fields must then read as zero or empty.
void CpuInfo::Identify(CpuInfo& record) {
  CpuidSource& source = ActiveCpuidSource();
  record.Clear();

  const Regs leaf0 = Query(source, 0);
  const uint32_t max_standard = leaf0.eax;
  // The vendor text is spread over ebx, edx, ecx in that order: "Genu", "ineI", "ntel".
  std::memcpy(record.vendor + 0, &leaf0.ebx, 4);
  std::memcpy(record.vendor + 4, &leaf0.edx, 4);
  std::memcpy(record.vendor + 8, &leaf0.ecx, 4);
  for (const VendorRow& row : kVendors) {
    if (StrEqualNoCase(record.vendor, row.text)) {
      record.vendor_id = row.id;
      break;
    }
  }

  const uint32_t max_extended = Query(source, kExtendedBase).eax;

  // Zeroed registers make every flag of an unavailable leaf come out as 0 in the loop below.
  Regs leaf1 = {0, 0, 0, 0}, leaf7 = {0, 0, 0, 0}, ext1 = {0, 0, 0, 0};
  if (max_standard >= 1) {
    leaf1 = Query(source, 1);
    // The base and extended parts are stored raw, not combined. An eax of 0x000906EA gives
    // stepping 10, model 14, family 6, extended model 9, and zero for type and extended family.
    record.stepping = static_cast<int32_t>(leaf1.eax & 0xFu);
    record.model = static_cast<int32_t>((leaf1.eax >> 4) & 0xFu);
    record.extended_model = static_cast<int32_t>((leaf1.eax >> 16) & 0xFu);
    record.family = static_cast<int32_t>((leaf1.eax >> 8) & 0xFu);
    record.extended_family = static_cast<int32_t>((leaf1.eax >> 20) & 0xFFu);
    record.processor_type = static_cast<int32_t>((leaf1.eax >> 12) & 0x3u);
  }
  if (max_standard >= 7) leaf7 = Query(source, 7, 0);
  if (max_extended >= kExtendedBase + 1) ext1 = Query(source, kExtendedBase + 1);
  for (const FlagRow& row : kFlags) {
    uint32_t value = 0;
    switch (row.source) {
      case kLeaf1Ecx: value = leaf1.ecx; break;
      case kLeaf1Edx: value = leaf1.edx; break;
      case kLeaf7Ebx: value = leaf7.ebx; break;
      case kLeaf7Ecx: value = leaf7.ecx; break;
      case kLeaf7Edx: value = leaf7.edx; break;
      case kExtEcx: value = ext1.ecx; break;
      case kExtEdx: value = ext1.edx; break;
      // Moves on to the next row, so these flags keep the 0 from Clear until XCR0 is examined.
      case kOperatingSystem: continue;
    }
    record.flags.*row.flag = Bit(value, row.bit) ? 1 : 0;
  }

  // Three leaves of 16 bytes each make up the 48-byte brand text; a lower extended maximum leaves
  // the rest zero.
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t leaf = kExtendedBase + 2 + i;
    if (max_extended < leaf) break;
    const Regs r = Query(source, leaf);
    const uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
    std::memcpy(record.brand + 16 * i, words, 16);
  }

  // Must follow the flag loop, which sets flags.avx. The OSXSAVE bit guards the Xgetbv call as in
  // AvxBase.
  if (Bit(leaf1.ecx, 27) && record.flags.avx) {
    const uint64_t xcr0 = source.Xgetbv(0);
    record.flags.os_avx = (xcr0 & kXcrAvxState) == kXcrAvxState ? 1 : 0;
    if (record.flags.os_avx) record.flags.os_avx512 = (xcr0 & kXcrAvx512State) == kXcrAvx512State ? 1 : 0;
  }

  if (max_standard >= 4) {
    // Caches are listed until a subleaf reports type 0; the bound of 32 ends the loop for a source
    // that never does.
    for (uint32_t subleaf = 0; subleaf < 32; ++subleaf) {
      const Regs r = Query(source, 4, subleaf);
      if ((r.eax & 0x1Fu) == 0) break;
      record.caches.PushBack(DescribeCache(r));
    }
  }

  char* const lists[5] = {record.general_features, record.sse_features, record.avx_features,
                           record.avx512_features, record.os_features};
  // Runs last because list 4 names the operating system flags, which are set only after XCR0 has
  // been read.
  for (int32_t list = 0; list < 5; ++list) BuildList(record.flags, list, lists[list], kListSizes[list]);
}

// One record shared by the whole process, empty until Identify is run on it. Only its construction
// is synchronised; filling and reading it are not.
CpuInfo& ProcessCpuInfo() {
  static CpuInfo record;
  return record;
}
