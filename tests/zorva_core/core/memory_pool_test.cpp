// memory_pool_test.cpp - allocators, alignment, block registration, the
// statistics text and the error entries of the memory pool.
#include "zorva_core/core/memory_pool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/message_log.h"

namespace {

using zorva_test::ScopedAllocationFailure;
using zorva_test::ScopedLeakCheck;

// Tests a memory pool that hands out zeroed, aligned blocks through named allocators and keeps a
// record of each block until it is freed. Many checks read that record back through the statistics
// text, which Statistics fetches and Hex helps to match by address. Counting and Faulty are
// allocators with static counters that show when the pool calls them, and LogCapture drains the
// process-wide log to check reported errors. The leak check is declared before the pool is created
// and ends after it is deleted, so a block the pool failed to release would still be outstanding
// then.
const std::string kDashes(80, '-');

std::string Str(const mlString& s) { return std::string(s.CStr(), s.Count()); }

// Yields 18 characters, as the statistics print them: 0x and 16 lowercase digits padded with
// zeros, so 0x1a2b becomes 0x0000000000001a2b. Tests that slice the text rely on this fixed width.
std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// Starts from old text, so exact comparisons also prove that GetStatistics replaces what the
// string held.
std::string Statistics(mlMemoryPool& pool) {
  mlString out("stale text");
  pool.GetStatistics(out);
  return Str(out);
}

bool AllZero(const void* p, size_t n) {
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The process-wide log for one test, with its entries as plain values.
struct LoggedEntry {
  int32_t level;
  mlReturnCode code;
  // Copies of the text, since Take clears the log and its entries before the caller looks at them.
  std::string message, function;
  const void* instance;
};
class LogCapture {
 public:
  LogCapture() { EXPECT_EQ(mlLog_CreateLogger(), ZORVA_OK); }
  ~LogCapture() { mlLog_DestroyLogger(); }
  // Copies the stored entries and then clears the log, so each call yields just what was logged
  // since the previous one. The vector travels through the user pointer because a lambda used as a
  // plain function pointer can't capture it.
  std::vector<LoggedEntry> Take() {
    std::vector<LoggedEntry> entries;
    mlLog_WithLog(
        [](mlMessageLog* log, void* user) {
          auto* out = static_cast<std::vector<LoggedEntry>*>(user);
          for (uint64_t i = 0; i < log->EntryCount(); ++i) {
            const mlMessageLogEntry* e = log->Entry(i);
            out->push_back({e->level, e->code, Str(e->message), e->function.CStr(), e->instance});
          }
          log->Clear();
        },
        &entries);
    return entries;
  }
};

// A test allocator over the host allocator that counts its calls.
struct Counting {
  // Static because the allocator functions are plain function pointers with no object behind them.
  // The values outlive a test, so Reset must come first in a test that counts.
  static int allocations, frees;
  static uint32_t last_alignment;
  // The block serves as its own handle and the returned size tells the pool how many bytes it
  // holds. The alignment is recorded for the test and not applied.
  static uint32_t Allocate(uint32_t size, uint32_t alignment, void** handle, void** address) {
    ++allocations;
    last_alignment = alignment;
    *handle = *address = zorva::HostAllocate(size);
    return size;
  }
  static void Free(void* handle) {
    ++frees;
    zorva::HostFree(handle);
  }
  static void Reset() { allocations = frees = 0, last_alignment = 0; }
};
int Counting::allocations = 0;
int Counting::frees = 0;
uint32_t Counting::last_alignment = 0;

TEST(MemoryPool, DefaultAllocationAndExactStatistics) {
  ScopedLeakCheck leaks;
  mlMemoryPool* pool = CreateMemoryPool("graph");
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(Statistics(*pool), "Memory pool 'graph' statistics:\n" + kDashes + "\n" + kDashes +
                                   "\nTOTAL:                          0 blocks,            0 bytes\n");

  // The test host fills new blocks with garbage, so zeros come from the pool.
  void* p = pool->Allocate(100, 0, "");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllZero(p, 100));
  EXPECT_EQ(Statistics(*pool), "Memory pool 'graph' statistics:\n" + kDashes + "\n" + Hex(p) + " -> " + Hex(p) +
                                   ":          100 bytes,   1b align, new         \n" + kDashes +
                                   "\nTOTAL:                          1 blocks,          100 bytes\n");
  delete pool;  // frees the block
}

// The statistics of many blocks are built in one block of exactly their
// length: growing the text line by line copied all of it each time.
TEST(MemoryPool, StatisticsOfManyBlocksTakeOneBlock) {
  ScopedLeakCheck leaks;
  mlMemoryPool* pool = CreateMemoryPool("many");
  ASSERT_NE(pool, nullptr);
  // Half the blocks ask for alignment 16 and carry 15 bytes of padding each: 1000 * 15 gives the
  // 15000 of the total line, and 2000 * 8 the 16000.
  for (int i = 0; i < 2000; ++i) ASSERT_NE(pool->Allocate(8, i % 2 == 0 ? 1 : 16, ""), nullptr);
  mlString out;
  // Resetting here leaves the 2000 allocations above out of the count, so just the work of
  // GetStatistics is measured.
  VxMemTest_ResetPeak();
  pool->GetStatistics(out);
  EXPECT_LE(zorva_test::HostAllocationsSinceReset(), 1u);
  EXPECT_EQ(out.Capacity(), out.Length());
  const std::string text = Str(out);
  EXPECT_EQ(text.rfind("Memory pool 'many' statistics:\n" + kDashes + "\n", 0), 0u);
  EXPECT_NE(text.find(" (15 bytes extra)\n"), std::string::npos);
  const std::string total =
      kDashes + "\nTOTAL:                       2000 blocks,        16000 bytes (15000 bytes padding)\n";
  EXPECT_EQ(text.substr(text.size() - total.size()), total);
  delete pool;
}

TEST(MemoryPool, AlignedAllocationCountsItsPadding) {
  ScopedLeakCheck leaks;
  mlMemoryPool* pool = CreateMemoryPool("");
  ASSERT_NE(pool, nullptr);
  void* p = pool->Allocate(100, 64, "new");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  EXPECT_TRUE(AllZero(p, 100));
  const std::string text = Statistics(*pool);
  const std::string prefix = "Memory pool statistics:\n" + kDashes + "\n" + Hex(p) + " -> 0x";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  // The handle is the host block, at most 63 bytes before the address.
  const uintptr_t handle = std::stoull(text.substr(prefix.size(), 16), nullptr, 16);
  EXPECT_LE(handle, reinterpret_cast<uintptr_t>(p));
  EXPECT_LT(reinterpret_cast<uintptr_t>(p) - handle, 64u);
  // The padding is alignment - 1, here 63, wherever the host block happens to lie.
  EXPECT_EQ(text.substr(prefix.size() + 16), ":          100 bytes,  64b align, new          (63 bytes extra)\n" +
                                                 kDashes +
                                                 "\nTOTAL:                          1 blocks,          100 bytes "
                                                 "(63 bytes padding)\n");

  // Odd alignments are multiples too; "malloc" works like "new".
  for (uint32_t alignment : {2u, 3u, 24u, 100u, 4096u}) {
    SCOPED_TRACE(alignment);
    for (const char* allocator : {"new", "malloc", "string"}) {
      void* q = pool->Allocate(7, alignment, allocator);
      ASSERT_NE(q, nullptr);
      // 3, 24 and 100 are no powers of two, so rounding up with a bit mask would fail here.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % alignment, 0u);
      EXPECT_TRUE(AllZero(q, 7));
    }
  }
  delete pool;
}

TEST(MemoryPool, StringAllocator) {
  ScopedLeakCheck leaks;
  mlMemoryPool* pool = CreateMemoryPool("s");
  ASSERT_NE(pool, nullptr);
  struct Case {
    uint32_t size, alignment, extra;
  };
  // Bytes held are the string's capacity (count + 1, at least the 8 inline
  // bytes) plus 39.
  const Case cases[] = {{10, 16, 26 + 39 - 10}, {3, 0, 8 + 39 - 3}, {100, 1, 101 + 39 - 100}, {1, 8, 9 + 39 - 1}};
  // The count is size + alignment - 1. For 10 bytes at 16 that is 25, a capacity of 26, 65 bytes
  // held and 55 extra. For 3 bytes the capacity would be 4, so the 8 inline bytes apply: 47 held,
  // 44 extra.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    void* p = pool->Allocate(c.size, c.alignment, "string");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (c.alignment > 1 ? c.alignment : 1), 0u);
    EXPECT_TRUE(AllZero(p, c.size));
    const std::string text = Statistics(*pool);
    // From here the handle's digits start 24 characters on: 18 for the address, 4 for the arrow
    // with its spaces and 2 for 0x.
    const size_t at = text.find(Hex(p) + " -> 0x");
    ASSERT_NE(at, std::string::npos) << text;
    // The handle is the string object; the bytes lie inside its characters.
    const mlString* handle =
        reinterpret_cast<const mlString*>(std::stoull(text.substr(at + 24, 16), nullptr, 16));
    const char* chars = handle->CStr();
    EXPECT_GE(static_cast<const char*>(p), chars);
    EXPECT_LE(static_cast<const char*>(p) + c.size, chars + handle->Capacity());
    const size_t line_end = text.find('\n', at);
    EXPECT_NE(text.substr(at, line_end - at).find("string       (" + std::to_string(c.extra) + " bytes extra)"),
              std::string::npos)
        << text.substr(at, line_end - at);
    pool->Free(p);
  }
  delete pool;
}

TEST(MemoryPool, FreeFreeAllAndDestruction) {
  ScopedLeakCheck leaks;
  mlMemoryPool* pool = CreateMemoryPool("p");
  ASSERT_NE(pool, nullptr);
  std::vector<void*> blocks;
  // The sizes 3, 6, ... 120 add up to 3 * 820 = 2460. The modulo choices mix plain and aligned
  // blocks of two allocators; for 12, 24 and 36 both apply.
  for (uint32_t i = 1; i <= 40; ++i) {
    blocks.push_back(pool->Allocate(i * 3, i % 4 == 0 ? 32 : 0, i % 3 == 0 ? "string" : ""));
  }
  for (void* p : blocks) ASSERT_NE(p, nullptr);
  const std::string before = Statistics(*pool);
  EXPECT_NE(before.find("\nTOTAL:                         40 blocks,         2460 bytes ("), std::string::npos);
  for (void* p : blocks) EXPECT_NE(before.find(Hex(p) + " -> "), std::string::npos);

  int local = 0;
  pool->Free(&local);    // never allocated: nothing happens
  pool->Free(nullptr);
  // Nothing is allocated between the two calls, as a new block could get the same address and be
  // freed by the second. Removing this block of 3 bytes leaves 39 blocks and 2457 bytes.
  pool->Free(blocks[0]);
  pool->Free(blocks[0]);  // the second time is not registered any more
  EXPECT_NE(Statistics(*pool).find("\nTOTAL:                         39 blocks,         2457 bytes ("),
            std::string::npos);

  pool->FreeAll();
  EXPECT_EQ(Statistics(*pool), "Memory pool 'p' statistics:\n" + kDashes + "\n" + kDashes +
                                   "\nTOTAL:                          0 blocks,            0 bytes\n");
  // Usable again after FreeAll; the destructor frees what is left.
  EXPECT_NE(pool->Allocate(5, 0, "malloc"), nullptr);
  delete pool;
}

TEST(MemoryPool, RefusedAllocations) {
  ScopedLeakCheck leaks;
  mlMemoryPool* pool = CreateMemoryPool("p");
  ASSERT_NE(pool, nullptr);
  const std::string empty = Statistics(*pool);
  EXPECT_EQ(pool->Allocate(0, 0, ""), nullptr);
  EXPECT_EQ(pool->Allocate(0, 16, "string"), nullptr);
  EXPECT_EQ(pool->Allocate(100, 0, "unknown"), nullptr);
  EXPECT_EQ(pool->Allocate(100, 0, "NEW"), nullptr);  // allocator names are case-sensitive
  {
    // The request is valid, so the null comes from the host's failure. The inner scope ends the
    // failure before the next case sets its own.
    ScopedAllocationFailure fail(1);
    EXPECT_EQ(pool->Allocate(100, 0, ""), nullptr);
  }
  {
    ScopedAllocationFailure fail(1);
    EXPECT_EQ(pool->Allocate(100, 16, "string"), nullptr);
  }
  EXPECT_EQ(Statistics(*pool), empty);
  delete pool;
}

// Sizes whose padding for the alignment passes 32 bits are refused before
// the host is asked; the last size that fits is asked for.
TEST(MemoryPool, SizesThatOverflowWithTheirAlignment) {
  ScopedLeakCheck leaks;
  mlMemoryPool* pool = CreateMemoryPool("p");
  ASSERT_NE(pool, nullptr);
  struct Case {
    uint32_t size, alignment;
    const char* allocator;
    bool host_asked;
  };
  // The sum size + alignment - 1 must fit 32 bits: with 64, 0xFFFFFFFF - 62 passes the limit by
  // one and 0xFFFFFFFF - 63 just fits. Strings need 40 more, the terminator and the 39 fixed
  // bytes, so 0xFFFFFFFF - 39 is one too many at alignment 1, as is 0xFFFFFFFF - 40 at alignment
  // 2.
  const Case cases[] = {
      {0xFFFFFFFFu, 64, "new", false},        {0xFFFFFFFFu - 62, 64, "new", false},
      {0xFFFFFFFFu - 63, 64, "new", true},    {0xFFFFFFFFu, 2, "malloc", false},
      {0xFFFFFFFFu, 0xFFFFFFFFu, "new", false}, {0xFFFFFFFFu, 1, "string", false},
      {0xFFFFFFFFu - 39, 1, "string", false}, {0xFFFFFFFFu - 40, 2, "string", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.allocator);
    ScopedAllocationFailure fail(1);
    EXPECT_EQ(pool->Allocate(c.size, c.alignment, c.allocator), nullptr);
    // A pending failure still hits the next allocation when the host was not asked.
    void* next = pool->Allocate(8, 0, "");
    // The first call returns null either way, so this probe tells the cases apart. If the host was
    // asked, the first call used up the failure and the probe succeeds; if not, the probe meets it
    // and returns null, which Free accepts.
    EXPECT_EQ(next != nullptr, c.host_asked);
    pool->Free(next);
  }
  EXPECT_EQ(Statistics(*pool).find("TOTAL:                          0 blocks") != std::string::npos, true);
  delete pool;
}

TEST(MemoryPool, CreationFailsCleanly) {
  ScopedLeakCheck leaks;
  ScopedAllocationFailure fail(1);
  EXPECT_EQ(CreateMemoryPool("p"), nullptr);
}

TEST(MemoryPool, PoolNames) {
  ScopedLeakCheck leaks;
  mlMemoryPool* pool = CreateMemoryPool(std::string(200, 'n').c_str());
  ASSERT_NE(pool, nullptr);
  // Names are cut at 128 characters, so 72 of the 200 are missing.
  const std::string cut = "Memory pool '" + std::string(128, 'n') + "' statistics:\n";
  EXPECT_EQ(Statistics(*pool).substr(0, cut.size()), cut);
  // An empty name drops the quoted part from the heading altogether; 24 is the length of what
  // remains, newline included.
  pool->SetName("");
  EXPECT_EQ(Statistics(*pool).substr(0, 24), "Memory pool statistics:\n");
  pool->SetName("graph data");
  EXPECT_EQ(Statistics(*pool).substr(0, 37), "Memory pool 'graph data' statistics:\n");
  delete pool;
}

TEST(MemoryPool, CustomAllocatorsAndForeignBlocks) {
  ScopedLeakCheck leaks;
  Counting::Reset();
  mlMemoryPool* pool = CreateMemoryPool("p");
  ASSERT_NE(pool, nullptr);
  {
    LogCapture log;
    ASSERT_EQ(pool->RegisterAllocator("counting", Counting::Allocate, Counting::Free, 0, "counts"), ZORVA_OK);
    // 32 is the default used when a request passes alignment 0; an explicit alignment such as 8
    // below overrides it, even if smaller.
    ASSERT_EQ(pool->RegisterAllocator("wide", Counting::Allocate, Counting::Free, 32, "counts"), ZORVA_OK);
    EXPECT_TRUE(log.Take().empty());
  }
  // Alignment 0 asks for the allocator's default (0 registered as 1).
  void* a = pool->Allocate(16, 0, "counting");
  EXPECT_EQ(Counting::last_alignment, 1u);
  void* b = pool->Allocate(16, 0, "wide");
  EXPECT_EQ(Counting::last_alignment, 32u);
  void* c = pool->Allocate(16, 8, "wide");
  EXPECT_EQ(Counting::last_alignment, 8u);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(Counting::allocations, 3);

  // A foreign block without handle: the pool frees the address itself, and
  // counts bytes held as the size.
  void* foreign = zorva::HostAllocate(48);
  // Without a handle the 7 bytes held are ignored, though they are fewer than 48. The block must
  // come from the host allocator because Counting::Free returns it there.
  ASSERT_EQ(pool->RegisterBlock(foreign, "counting", 48, nullptr, 7, 16), ZORVA_OK);
  const std::string text = Statistics(*pool);
  EXPECT_NE(text.find(Hex(foreign) + " -> " + Hex(foreign) + ":           48 bytes,  16b align, counting    \n"),
            std::string::npos)
      << text;
  // With a handle and more bytes held, the extra is shown and the handle freed.
  void* host = zorva::HostAllocate(64);
  void* inside = static_cast<char*>(host) + 16;
  // The 40 bytes start 16 into a host block of 64, so 64 - 40 = 24 are extra. Freeing must use
  // host, as inside isn't the start of the block.
  ASSERT_EQ(pool->RegisterBlock(inside, "", 40, host, 64, 16), ZORVA_OK);
  EXPECT_NE(Statistics(*pool).find(Hex(inside) + " -> " + Hex(host) +
                                   ":           40 bytes,  16b align, new          (24 bytes extra)\n"),
            std::string::npos);

  // Unregistering hands a block back: FreeAll leaves it alone.
  ASSERT_EQ(pool->UnregisterBlock(c), ZORVA_OK);
  pool->FreeAll();
  EXPECT_EQ(Counting::frees, 3);  // a, b and the foreign block
  // The pool gave up c, so the test must free it or the block would leak.
  Counting::Free(c);
  delete pool;
}

// Allocators that break their contract are caught before their bytes are
// used; allocation functions that fail are not asked to free anything.
struct Faulty {
  // The host block still outstanding, so that Free can tell it from the static buffer of Repeats.
  static void* given;
  static int frees;
  static uint32_t TooFew(uint32_t, uint32_t, void** handle, void** address) {
    *handle = *address = given = zorva::HostAllocate(4);
    return 4;  // fewer than asked: zeroing the asked size would overrun
  }
  static uint32_t Fails(uint32_t, uint32_t, void** handle, void** address) {
    *handle = *address = nullptr;
    return 0;
  }
  static uint32_t NoAddress(uint32_t size, uint32_t, void** handle, void** address) {
    *handle = given = zorva::HostAllocate(size);
    *address = nullptr;
    return size;
  }
  // The same buffer on each call, which makes the second request collide with the block still
  // registered from the first.
  static uint32_t Repeats(uint32_t size, uint32_t, void** handle, void** address) {
    static char fixed[256];
    *handle = *address = fixed;
    return size;
  }
  // Counts each call but returns just the remembered block to the host; the static buffer must
  // never be passed to HostFree.
  static void Free(void* handle) {
    ++frees;
    if (handle != nullptr && handle == given) {
      zorva::HostFree(handle);
      given = nullptr;
    }
  }
};
void* Faulty::given = nullptr;
int Faulty::frees = 0;

TEST(MemoryPool, BrokenAllocators) {
  ScopedLeakCheck leaks;
  mlMemoryPool* pool = CreateMemoryPool("p");
  ASSERT_NE(pool, nullptr);
  LogCapture log;
  ASSERT_EQ(pool->RegisterAllocator("too-few", Faulty::TooFew, Faulty::Free, 1, ""), ZORVA_OK);
  ASSERT_EQ(pool->RegisterAllocator("fails", Faulty::Fails, Faulty::Free, 1, ""), ZORVA_OK);
  ASSERT_EQ(pool->RegisterAllocator("no-address", Faulty::NoAddress, Faulty::Free, 1, ""), ZORVA_OK);
  ASSERT_EQ(pool->RegisterAllocator("repeats", Faulty::Repeats, Faulty::Free, 1, ""), ZORVA_OK);

  Faulty::frees = 0;
  EXPECT_EQ(pool->Allocate(100, 0, "too-few"), nullptr);
  // The rejected block was handed back once; without that its 4 bytes would leak.
  EXPECT_EQ(Faulty::frees, 1);
  std::vector<LoggedEntry> entries = log.Take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].code, ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(entries[0].function, "mlMemoryPool_Impl::RegisterBlock");

  Faulty::frees = 0;
  EXPECT_EQ(pool->Allocate(100, 0, "fails"), nullptr);
  EXPECT_EQ(Faulty::frees, 0);
  EXPECT_EQ(pool->Allocate(100, 0, "no-address"), nullptr);
  EXPECT_EQ(Faulty::frees, 1);

  Faulty::frees = 0;
  void* first = pool->Allocate(100, 0, "repeats");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pool->Allocate(100, 0, "repeats"), nullptr);  // the same address again
  // Refusing the second block calls Free for it but leaves the first registered, which is why
  // freeing first below brings the count to 2.
  EXPECT_EQ(Faulty::frees, 1);
  entries = log.Take();
  // Covers the four calls since the last Take: the failing allocator, the missing address and the
  // first block from repeats logged nothing.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].code, ZORVA_ERROR_INTERNAL_ALLOCATION);
  pool->Free(first);
  EXPECT_EQ(Faulty::frees, 2);
  EXPECT_NE(Statistics(*pool).find("TOTAL:                          0 blocks"), std::string::npos);
  delete pool;
}

TEST(MemoryPool, ErrorTable) {
  ScopedLeakCheck leaks;
  mlMemoryPool* pool = CreateMemoryPool("p");
  ASSERT_NE(pool, nullptr);
  void* held = pool->Allocate(32, 0, "");
  ASSERT_NE(held, nullptr);
  // Never registered with the pool, so its addresses stand for unknown or foreign blocks.
  char outside[64];
  LogCapture log;
  struct Case {
    const char* name;
    // held and outside are parameters because a lambda that captured them wouldn't convert to a
    // function pointer.
    mlReturnCode (*call)(mlMemoryPool&, void* held, char* outside);
    mlReturnCode expected;
    const char* function;
  };
  // Each call breaks one rule. The handle case offers 39 bytes for a size of 40. Registering held
  // again under malloc still collides, since the address alone identifies a block, and gives a
  // different code from the bad arguments.
  const Case cases[] = {
      {"allocator without allocation function",
       [](mlMemoryPool& p, void*, char*) { return p.RegisterAllocator("a", nullptr, Counting::Free, 1, ""); },
       ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::RegisterAllocator"},
      {"allocator without free function",
       [](mlMemoryPool& p, void*, char*) { return p.RegisterAllocator("a", Counting::Allocate, nullptr, 1, ""); },
       ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::RegisterAllocator"},
      {"allocator with empty name",
       [](mlMemoryPool& p, void*, char*) { return p.RegisterAllocator("", Counting::Allocate, Counting::Free, 1, ""); },
       ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::RegisterAllocator"},
      {"\"new\" registered again",
       [](mlMemoryPool& p, void*, char*) {
         return p.RegisterAllocator("new", Counting::Allocate, Counting::Free, 1, "");
       },
       ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::RegisterAllocator"},
      {"\"string\" registered again",
       [](mlMemoryPool& p, void*, char*) {
         return p.RegisterAllocator("string", Counting::Allocate, Counting::Free, 4, "");
       },
       ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::RegisterAllocator"},
      {"block at null", [](mlMemoryPool& p, void*, char*) { return p.RegisterBlock(nullptr, "", 8, nullptr, 8, 1); },
       ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::RegisterBlock"},
      {"block of size 0", [](mlMemoryPool& p, void*, char* o) { return p.RegisterBlock(o, "", 0, nullptr, 8, 1); },
       ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::RegisterBlock"},
      {"block with alignment 0",
       [](mlMemoryPool& p, void*, char* o) { return p.RegisterBlock(o, "", 8, nullptr, 8, 0); },
       ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::RegisterBlock"},
      {"handle holding less than the size",
       [](mlMemoryPool& p, void*, char* o) { return p.RegisterBlock(o + 8, "", 40, o, 39, 1); },
       ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::RegisterBlock"},
      {"block of an unknown allocator",
       [](mlMemoryPool& p, void*, char* o) { return p.RegisterBlock(o, "nothing", 8, nullptr, 8, 1); },
       ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::RegisterBlock"},
      {"block registered twice",
       [](mlMemoryPool& p, void* h, char*) { return p.RegisterBlock(h, "malloc", 8, nullptr, 8, 1); },
       ZORVA_ERROR_INTERNAL_ALLOCATION, "mlMemoryPool_Impl::RegisterBlock"},
      {"unregister null", [](mlMemoryPool& p, void*, char*) { return p.UnregisterBlock(nullptr); },
       ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::UnregisterBlock"},
      {"unregister an unknown block", [](mlMemoryPool& p, void*, char* o) { return p.UnregisterBlock(o); },
       ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::UnregisterBlock"},
  };
  const std::string before = Statistics(*pool);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(*pool, held, outside), c.expected);
    const std::vector<LoggedEntry> entries = log.Take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, ML_LOG_LEVEL_ERROR);
    EXPECT_EQ(entries[0].code, c.expected);
    EXPECT_EQ(entries[0].message, "");
    EXPECT_EQ(entries[0].function, c.function);
    EXPECT_EQ(entries[0].instance, static_cast<const void*>(pool));
    EXPECT_EQ(Statistics(*pool), before);  // nothing changed
  }
  // The standard "new" still allocates as before.
  void* again = pool->Allocate(8, 0, "new");
  // The refused registration of new would show here if it had replaced the allocator's functions.
  EXPECT_NE(again, nullptr);
  EXPECT_NE(Statistics(*pool).find(Hex(again) + " -> " + Hex(again) + ":            8 bytes,   1b align, new"),
            std::string::npos);
  delete pool;
}

}  // namespace
