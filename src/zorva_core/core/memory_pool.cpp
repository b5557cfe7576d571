// memory_pool.cpp - mlMemoryPool_Impl and the three standard allocators.
#include "zorva_core/core/memory_pool.h"

#include <cstring>
#include <new>

#include "zorva_core/core/hash_map.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/text_format.h"

namespace {

// Hands out zeroed memory blocks through named allocators and remembers each live block so that it
// can be freed, listed or dropped later. An allocator is a pair of functions kept in one map; a
// second map, keyed by the address handed out, holds each block's sizes, its handle and a pointer
// to its allocator's record. Allocate calls the allocate function and then RegisterBlock. Free and
// FreeAll go back from the address to the handle and pass that to the matching free function.
// Allocators must therefore be registered before blocks that name them, and their records must
// outlive those blocks.
constexpr uint64_t kMaxPoolNameCount = 128;
constexpr uint64_t kMaxHeld = 0xFFFFFFFFull;
// The statistics count a string block as its characters plus the string
// object (40 bytes) less one.
constexpr uint64_t kStringObjectOverhead = 39;
constexpr size_t kStatisticsLineSize = 512;

// Divides and multiplies instead of masking, so any nonzero alignment works, not just powers of
// two. With alignment 16, 0x1003 becomes 0x1010, while 0x1010 stays as it is.
void* RoundUp(void* pointer, uint32_t alignment) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
  return reinterpret_cast<void*>((p + alignment - 1) / alignment * alignment);
}

// Bytes to ask for so that `size` bytes start at a multiple of alignment
// inside them; 0 when that does not fit the 32-bit count of bytes held.
uint64_t PaddedSize(uint32_t size, uint32_t alignment) {
  // The sum is taken in 64 bits so that it cannot wrap. Size 100 with alignment 16 gives 115,
  // enough for the worst case of 15 skipped bytes; size 0xFFFFFFF8 with alignment 16 exceeds the
  // limit and gives 0.
  const uint64_t padded = static_cast<uint64_t>(size) + (alignment >= 2 ? alignment - 1u : 0u);
  return padded > kMaxHeld ? 0 : padded;
}

// "new" and "malloc": one host block, the handle is the block itself.
uint32_t AllocateHostBytes(uint32_t size, uint32_t alignment, void** handle, void** address) {
  // A result of 0 means failure to the caller, so an empty request cannot be served.
  if (size == 0 || handle == nullptr || address == nullptr) return 0;
  *handle = nullptr;
  *address = nullptr;
  const uint64_t held = PaddedSize(size, alignment);
  if (held == 0) return 0;
  void* block = zorva::HostAllocate(static_cast<size_t>(held));
  if (block == nullptr) return 0;
  *handle = block;
  *address = alignment >= 2 ? RoundUp(block, alignment) : block;
  // PaddedSize has limited the value to 32 bits, so the cast loses nothing. For size 100 and
  // alignment 16, a block at 0x1003 yields address 0x1010, and the 100 bytes end within the 115
  // held.
  return static_cast<uint32_t>(held);
}

void FreeHostBytes(void* handle) { zorva::HostFree(handle); }

// "string": the characters of an mlString object; the handle is the object.
uint32_t AllocateStringBytes(uint32_t size, uint32_t alignment, void** handle, void** address) {
  if (size == 0 || handle == nullptr || address == nullptr) return 0;
  *handle = nullptr;
  *address = nullptr;
  const uint64_t count = PaddedSize(size, alignment);
  // The string reserves count + 1 bytes, and the bytes held add the object.
  if (count == 0 || count + 1 + kStringObjectOverhead > kMaxHeld) return 0;
  void* object = zorva::HostAllocate(sizeof(mlString));
  if (object == nullptr) return 0;
  mlString* text = ::new (object) mlString();
  // The characters must have their final size before Data() is read below, since growing the
  // string later could move them away from the address handed out.
  text->Resize(count, '\0');
  *handle = text;
  *address = RoundUp(text->Data(), alignment >= 2 ? alignment : 1);
  return static_cast<uint32_t>(text->Capacity() + kStringObjectOverhead);
}

// The object was built by placement new in a host block, so it takes two steps: the destructor
// ends the string, then the block that held the object is freed.
void FreeStringBytes(void* handle) {
  if (handle == nullptr) return;
  mlString* text = static_cast<mlString*>(handle);
  text->~mlString();
  zorva::HostFree(text);
}

// The two functions belong together: free receives the handle that allocate produced, not the
// address, which may lie further on because of alignment.
struct AllocatorRecord {
  mlString name;
  mlString description;
  mlPoolAllocateFunction allocate;
  mlPoolFreeFunction free;
  uint32_t default_alignment;
};

// What the pool knows of one live block. The aligned address is the map key and is not repeated
// here; handle is what the allocator's free function needs.
struct BlockRecord {
  uint32_t size;
  uint32_t bytes_held;
  uint32_t alignment;
  // Lives in the allocator map, whose nodes never move and are never erased.
  const AllocatorRecord* allocator;
  void* handle;
};

// Takes the pieces of a text. A sink without a string only measures them,
// so that the string can be reserved once before a second run appends them:
// a string grows exactly, and appending line after line would copy the whole
// text each time (quadratic in the number of blocks).
class TextSink {
 public:
  explicit TextSink(mlString* out) : out_(out) {}
  void Add(const char* text, uint64_t n) {
    if (out_ != nullptr) {
      out_->Append(text, n);
    } else {
      // Counted only while measuring; a sink that writes leaves the length at 0.
      length_ += n;
    }
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }
  // The dashes carry no terminating zero, so they go through the overload that takes a length.
  void AddDashes() {
    char dashes[80];
    std::memset(dashes, '-', sizeof(dashes));
    Add(dashes, sizeof(dashes));
  }
  uint64_t Length() const { return length_; }

 private:
  mlString* out_;
  uint64_t length_ = 0;
};

}  // namespace

class mlMemoryPool_Impl final : public mlMemoryPool {
 public:
  // The default name must match an allocator registered here, because an empty allocator name is
  // looked up as "new". Registration stops at the first failure and leaves its code in status_ for
  // CreateMemoryPool.
  explicit mlMemoryPool_Impl(const mlString& name) : default_allocator_("new") {
    SetName(name);
    status_ = RegisterAllocator("new", AllocateHostBytes, FreeHostBytes, 1,
                                "Allocation of a byte array from the host allocator");
    if (status_ == ZORVA_OK) {
      status_ = RegisterAllocator("malloc", AllocateHostBytes, FreeHostBytes, 1,
                                  "Heap allocation of bytes from the host allocator");
    }
    if (status_ == ZORVA_OK) {
      status_ = RegisterAllocator("string", AllocateStringBytes, FreeStringBytes, 1,
                                  "Allocation wrapped in a string object from the host allocator");
    }
  }
  // Runs while both maps still exist, which FreeAll needs to reach the free functions through the
  // allocator records.
  ~mlMemoryPool_Impl() override { FreeAll(); }
  mlMemoryPool_Impl(const mlMemoryPool_Impl&) = delete;
  mlMemoryPool_Impl& operator=(const mlMemoryPool_Impl&) = delete;

  // 0 when the standard allocators are in place.
  mlReturnCode Status() const { return status_; }

  void SetName(const mlString& name) override {
    // A longer name is cut to 128 characters, which keeps the title line of the statistics well
    // within its 512-byte buffer.
    name_.Assign(name.CStr(), name.Count() < kMaxPoolNameCount ? name.Count() : kMaxPoolNameCount);
  }

  mlReturnCode RegisterAllocator(const mlString& name, mlPoolAllocateFunction allocate, mlPoolFreeFunction free,
                                 uint32_t default_alignment, const mlString& description) override {
    static const char* const kFunction = "mlMemoryPool_Impl::RegisterAllocator";
    // An empty name is refused because lookups take it to mean the default allocator. A name in
    // use is refused too, so the functions behind existing blocks are never replaced.
    if (allocate == nullptr || free == nullptr || name.Empty() || allocators_.Contains(name)) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    // A default alignment of 0 is stored as 1, since Allocate falls back on this value and
    // RegisterBlock rejects 0.
    const AllocatorRecord record{name, description, allocate, free, default_alignment == 0 ? 1u : default_alignment};
    if (!allocators_.Insert(name, record).inserted) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    return ZORVA_OK;
  }

  void FreeAll() override {
    // Each record leaves the map before its memory goes, so the walk never
    // stands on a freed node.
    for (HashMap<void*, BlockRecord>::Iterator it = blocks_.begin(); it != blocks_.end();) {
      // Copied, not referenced, because the handle and the allocator are still needed after the
      // erase removes the record.
      const BlockRecord block = it.GetValue();
      it = blocks_.Erase(it);
      block.allocator->free(block.handle);
    }
  }

  void* Allocate(uint32_t size, uint32_t alignment, const mlString& allocator) override {
    if (size == 0) return nullptr;
    const mlString& name = allocator.Empty() ? default_allocator_ : allocator;
    HashMap<mlString, AllocatorRecord>::Iterator it = allocators_.Find(name);
    if (it == allocators_.end()) return nullptr;
    const AllocatorRecord& record = it.GetValue();
    // From here on alignment is nonzero, whether given by the caller or taken from the allocator.
    if (alignment == 0) alignment = record.default_alignment;
    void* handle = nullptr;
    void* address = nullptr;
    const uint32_t held = record.allocate(size, alignment, &handle, &address);
    if (held == 0) return nullptr;
    // RegisterBlock also refuses a block whose held bytes are fewer than size. After a failure no
    // record exists that could free the memory later, so it is given back here.
    if (address == nullptr || handle == nullptr ||
        RegisterBlock(address, record.name, size, handle, held, alignment) != ZORVA_OK) {
      record.free(handle);
      return nullptr;
    }
    // Zeroed only once the record confirmed that the allocator holds at
    // least size bytes.
    std::memset(address, 0, size);
    return address;
  }

  // An address the pool does not know, or null, is ignored without an error, unlike in
  // UnregisterBlock.
  void Free(void* address) override {
    HashMap<void*, BlockRecord>::Iterator it = blocks_.Find(address);
    if (address == nullptr || it == blocks_.end()) return;
    const BlockRecord block = it.GetValue();
    blocks_.Erase(it);
    block.allocator->free(block.handle);
  }

  // Also takes in memory that Allocate did not produce. Once registered, the block is released by
  // Free, FreeAll or the destructor through the named allocator, so that allocator's free function
  // must suit the handle.
  mlReturnCode RegisterBlock(void* address, const mlString& allocator, uint32_t size, void* handle,
                             uint32_t bytes_held, uint32_t alignment) override {
    static const char* const kFunction = "mlMemoryPool_Impl::RegisterBlock";
    if (address == nullptr || size == 0 || alignment == 0 || (handle != nullptr && bytes_held < size)) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    HashMap<mlString, AllocatorRecord>::Iterator it =
        allocators_.Find(allocator.Empty() ? default_allocator_ : allocator);
    if (it == allocators_.end()) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    // Without a handle the address itself serves as one, and bytes_held is ignored in favour of
    // size, so such a block shows no extra bytes in the statistics.
    const BlockRecord block{size, handle != nullptr ? bytes_held : size, alignment, &it.GetValue(),
                            handle != nullptr ? handle : address};
    if (!blocks_.Insert(address, block).inserted) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    return ZORVA_OK;
  }

  // Only forgets the block: its memory is not freed, and releasing it becomes the caller's task.
  mlReturnCode UnregisterBlock(void* address) override {
    if (address == nullptr || !blocks_.Erase(address)) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlMemoryPool_Impl::UnregisterBlock", this);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    return ZORVA_OK;
  }

  // Runs the same writer twice over unchanged maps, first to learn the length and then to fill the
  // string reserved for it.
  void GetStatistics(mlString& out) override {
    TextSink measure(nullptr);
    _WriteStatistics(measure);
    out.Clear();
    out.Reserve(measure.Length());
    TextSink write(&out);
    _WriteStatistics(write);
  }

 private:
  void _WriteStatistics(TextSink& text) const {
    char line[kStatisticsLineSize];
    if (name_.Empty()) {
      // FormatText fills line while the arguments are evaluated, so Add already sees the finished
      // text, with the returned count as its length.
      text.Add(line, zorva::FormatText(line, sizeof(line), "Memory pool statistics:\n"));
    } else {
      text.Add(line, zorva::FormatText(line, sizeof(line), "Memory pool '%s' statistics:\n", name_.CStr()));
    }
    text.AddDashes();
    text.Add("\n");
    // The totals are 64-bit because the 32-bit sizes of several blocks can add up to more than 32
    // bits hold.
    uint64_t requested = 0;
    uint64_t held = 0;
    for (HashMap<void*, BlockRecord>::Iterator it = blocks_.begin(); it != blocks_.end(); ++it) {
      const BlockRecord& block = it.GetValue();
      text.Add(line, zorva::FormatText(line, sizeof(line), "0x%016llx -> 0x%016llx: %12u bytes, %3ub align, %-12s",
                                       static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(it.GetKey())),
                                       static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block.handle)),
                                       block.size, block.alignment, block.allocator->name.CStr()));
      if (block.bytes_held == block.size) {
        text.Add("\n");
      } else {
        // The difference cannot wrap, as RegisterBlock never stores fewer held bytes than size. A
        // 100-byte block from "new" with alignment 16 holds 115 and prints "(15 bytes extra)".
        text.Add(line, zorva::FormatText(line, sizeof(line), " (%u bytes extra)\n", block.bytes_held - block.size));
      }
      requested += block.size;
      held += block.bytes_held;
    }
    text.AddDashes();
    text.Add(line, zorva::FormatText(line, sizeof(line), "\nTOTAL: %26llu blocks, %12llu bytes",
                                     static_cast<unsigned long long>(blocks_.Count()),
                                     static_cast<unsigned long long>(requested)));
    if (held == requested) {
      text.Add("\n");
    } else {
      text.Add(line, zorva::FormatText(line, sizeof(line), " (%llu bytes padding)\n",
                                       static_cast<unsigned long long>(held - requested)));
    }
  }

  mlString name_;
  mlString default_allocator_;
  HashMap<mlString, AllocatorRecord> allocators_;
  // Declared after allocators_ and so destroyed before it; the records here point into that map.
  HashMap<void*, BlockRecord> blocks_;
  mlReturnCode status_ = ZORVA_OK;
};

mlMemoryPool* CreateMemoryPool(const mlString& name) {
  mlMemoryPool_Impl* pool = new mlMemoryPool_Impl(name);
  if (pool == nullptr) return nullptr;
  // A pool lacking one of its standard allocators is not handed out; the caller gets null instead.
  if (pool->Status() != ZORVA_OK) {
    delete pool;
    return nullptr;
  }
  return pool;
}
