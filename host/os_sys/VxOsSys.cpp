// VxOsSys.cpp - our stand-in for the host's OS library.
//
// Blocks carry a 16-byte header holding their size, so the live counters are
// exact and the returned address keeps malloc's 16-byte alignment.
#define VXOSSYS_BUILD 1
#include "VxOsSys.h"
#include "VxOsSysTesting.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Wraps malloc, realloc and free so that a block's size sits in a header in front of it and shared
// atomic counters follow the blocks and bytes in use. Allocation first asks the failure switches,
// then fills and counts the block; freeing and resizing step back to the header for the size to
// take off. The test functions read those counters and set the switches. Callers hold the address
// past the header, so a block must be resized and freed through these functions, not the C
// library's.
constexpr size_t kHeaderSize = 16;
constexpr unsigned char kGarbageByte = 0xA5;

std::atomic<uint64_t> g_liveBlocks{0};
std::atomic<uint64_t> g_liveBytes{0};
std::atomic<uint64_t> g_peakBytes{0};
std::atomic<uint64_t> g_totalAllocations{0};
std::atomic<uint64_t> g_failCountdown{0};
std::atomic<int> g_failAll{0};
std::atomic<int> g_garbageFill{0};

// True when this allocation is to fail on purpose.
bool InjectFailure() {
  if (g_failAll.load(std::memory_order_relaxed) != 0) return true;
  uint64_t n = g_failCountdown.load(std::memory_order_relaxed);
  // Only the call that takes the countdown from 1 to 0 fails: set to 3, two calls pass, the third
  // fails and later ones pass. A lost exchange reloads n.
  while (n != 0) {
    if (g_failCountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
      return n == 1;
    }
  }
  return false;
}

void AddLive(uint64_t bytes) {
  uint64_t live = g_liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  uint64_t peak = g_peakBytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored a peak at
  // least as high.
  while (live > peak &&
         !g_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

size_t& SizeOf(void* raw) { return *static_cast<size_t*>(raw); }

}  // namespace

extern "C" {

void* VxMemAllocate(size_t size, void* pool, uint32_t flags) {
  (void)pool;
  (void)flags;
  // Testing the size first keeps the addition below from wrapping, and an oversized request does
  // not use up the failure countdown.
  if (size > SIZE_MAX - kHeaderSize || InjectFailure()) return nullptr;
  void* raw = std::malloc(size + kHeaderSize);
  if (raw == nullptr) return nullptr;
  SizeOf(raw) = size;
  unsigned char* block = static_cast<unsigned char*>(raw) + kHeaderSize;
  if (g_garbageFill.load(std::memory_order_relaxed) != 0) std::memset(block, kGarbageByte, size);
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  g_totalAllocations.fetch_add(1, std::memory_order_relaxed);
  AddLive(size);
  return block;
}

void VxMemFree(void* block) {
  if (block == nullptr) return;
  void* raw = static_cast<unsigned char*>(block) - kHeaderSize;
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  // The size must be read before free gives the header back.
  g_liveBytes.fetch_sub(SizeOf(raw), std::memory_order_relaxed);
  std::free(raw);
}

void* VxMemReallocate(void* block, size_t size) {
  if (block == nullptr) return VxMemAllocate(size, nullptr, 0);
  if (size == 0) {
    VxMemFree(block);
    return nullptr;
  }
  void* raw = static_cast<unsigned char*>(block) - kHeaderSize;
  const size_t old = SizeOf(raw);
  // A refusal leaves the old block and the counters as they were. Only growth can be made to fail
  // on purpose.
  if (size > SIZE_MAX - kHeaderSize || (size > old && InjectFailure())) return nullptr;
  void* grown = std::realloc(raw, size + kHeaderSize);
  if (grown == nullptr) return nullptr;
  SizeOf(grown) = size;
  unsigned char* result = static_cast<unsigned char*>(grown) + kHeaderSize;
  // Growing from 100 to 150 bytes fills bytes 100 to 149 and adds 50 live bytes; the total
  // allocations rise by one, the live blocks do not.
  if (size > old) {
    if (g_garbageFill.load(std::memory_order_relaxed) != 0) {
      std::memset(result + old, kGarbageByte, size - old);
    }
    g_totalAllocations.fetch_add(1, std::memory_order_relaxed);
    AddLive(size - old);
  } else {
    g_liveBytes.fetch_sub(old - size, std::memory_order_relaxed);
  }
  return result;
}

int32_t OsGetModuleInfo(const void* address, VxModuleInfo* info) {
  if (info == nullptr) return -1;
  Dl_info dl;
  if (address == nullptr || dladdr(address, &dl) == 0 || dl.dli_fname == nullptr) return -1;
  // Zeroing first and copying at most size - 1 bytes leaves a terminator even when the path is
  // cut.
  std::memset(info, 0, sizeof(*info));
  std::strncpy(info->path, dl.dli_fname, sizeof(info->path) - 1);
  info->baseAddress = dl.dli_fbase;
  return 0;
}

void VxMemTest_GetStatistics(VxMemStatistics* out) {
  if (out == nullptr) return;
  out->liveBlocks = g_liveBlocks.load();
  out->liveBytes = g_liveBytes.load();
  out->peakBytes = g_peakBytes.load();
  out->totalAllocations = g_totalAllocations.load();
}

void VxMemTest_ResetPeak(void) {
  // The peak restarts from what is live now, since those blocks still count.
  g_peakBytes.store(g_liveBytes.load());
  g_totalAllocations.store(0);
}

void VxMemTest_FailNthAllocation(uint64_t n) { g_failCountdown.store(n); }

void VxMemTest_FailAllAllocations(int on) { g_failAll.store(on); }

void VxMemTest_SetGarbageFill(int on) { g_garbageFill.store(on); }

}  // extern "C"
