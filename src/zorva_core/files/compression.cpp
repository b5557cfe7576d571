// compression.cpp - raw deflate blocks through zlib on the host allocator.
#include "zorva_core/files/compression.h"

// Makes next_in a pointer to const, matching our const sources.
#define ZLIB_CONST
#include <zlib.h>

#include <atomic>
#include <climits>

#include "zorva_core/core/host_memory.h"

namespace {

// No zlib header or trailer: the block is a bare RFC 1951 stream.
constexpr int kRawDeflateWindowBits = -15;
// zlib's first level with lazy matching over a short hash chain: a fast
// setting that still finds the long matches of repetitive weight data.
constexpr int kCompressionLevel = 4;
constexpr int kMemoryLevel = 8;
// Deflate cannot expand more than 258 bytes per two bits of stream; the
// extra 64 cover a short stream's first literals.
constexpr size_t kMaxExpansionPerStreamByte = 1032;
constexpr size_t kExpansionSlack = 64;

std::atomic<size_t> g_maxDecompressedLength{kDefaultMaxDecompressedLength};

voidpf HostZAlloc(voidpf, uInt items, uInt size) {
  // Both factors are 32-bit, so the product cannot overflow size_t.
  return zorva::HostAllocate(static_cast<size_t>(items) * size);
}

void HostZFree(voidpf, voidpf block) { zorva::HostFree(block); }

void InitStream(z_stream* stream) {
  *stream = z_stream{};
  stream->zalloc = HostZAlloc;
  stream->zfree = HostZFree;
  stream->opaque = Z_NULL;
}

// Hands zlib the next piece of a buffer that may exceed its 32-bit counters.
template <typename Byte>
void Feed(Byte*& next, uInt& avail, Byte*& rest, size_t& rest_length) {
  if (avail != 0 || rest_length == 0) return;
  const size_t piece = rest_length < UINT_MAX ? rest_length : UINT_MAX;
  next = rest;
  avail = static_cast<uInt>(piece);
  rest += piece;
  rest_length -= piece;
}

void StoreLittleEndian32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The stored raw length and whether the stream bytes behind it could
// produce it within `max_length`.
bool PlausibleRawLength(const void* source, size_t source_length, size_t max_length, uint32_t* raw_length) {
  *raw_length = CompressedRawLength(source, source_length);
  if (source == nullptr || source_length <= kCompressionHeaderSize) return false;
  const size_t stream_bytes = source_length - kCompressionHeaderSize;
  const size_t bound = stream_bytes > (SIZE_MAX - kExpansionSlack) / kMaxExpansionPerStreamByte
                           ? SIZE_MAX
                           : stream_bytes * kMaxExpansionPerStreamByte + kExpansionSlack;
  return *raw_length <= bound && *raw_length <= max_length;
}

}  // namespace

size_t CompressWithLengthHeader(const void* source, size_t source_length, void* destination,
                                size_t destination_capacity) {
  if (source == nullptr || source_length == 0 || source_length > UINT32_MAX || destination == nullptr ||
      destination_capacity <= kCompressionHeaderSize) {
    return 0;
  }
  uint8_t* out = static_cast<uint8_t*>(destination);
  StoreLittleEndian32(out, static_cast<uint32_t>(source_length));

  z_stream stream;
  InitStream(&stream);
  if (deflateInit2(&stream, kCompressionLevel, Z_DEFLATED, kRawDeflateWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return 0;
  }
  const Bytef* in_rest = static_cast<const Bytef*>(source);
  size_t in_left = source_length;
  Bytef* out_rest = out + kCompressionHeaderSize;
  size_t out_left = destination_capacity - kCompressionHeaderSize;
  int status;
  do {
    Feed(stream.next_in, stream.avail_in, in_rest, in_left);
    Feed(stream.next_out, stream.avail_out, out_rest, out_left);
    status = deflate(&stream, in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
  } while (status == Z_OK);
  // Out of room shows as Z_BUF_ERROR (no progress possible) with output left.
  const size_t written = static_cast<size_t>(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? kCompressionHeaderSize + written : 0;
}

bool DecompressWithLengthHeader(const void* source, size_t source_length, void* destination,
                                size_t destination_capacity) {
  if (destination == nullptr) return false;
  uint32_t raw_length = 0;
  if (!PlausibleRawLength(source, source_length, MaxDecompressedLength(), &raw_length)) return false;
  if (destination_capacity < raw_length) return false;

  z_stream stream;
  InitStream(&stream);
  if (inflateInit2(&stream, kRawDeflateWindowBits) != Z_OK) return false;
  const Bytef* in_rest = static_cast<const Bytef*>(source) + kCompressionHeaderSize;
  size_t in_left = source_length - kCompressionHeaderSize;
  Bytef* out_rest = static_cast<Bytef*>(destination);
  size_t out_left = destination_capacity;
  stream.next_out = out_rest;  // zlib refuses a null output pointer even for no room
  int status;
  for (;;) {
    Feed(stream.next_in, stream.avail_in, in_rest, in_left);
    Feed(stream.next_out, stream.avail_out, out_rest, out_left);
    const uLong in_before = stream.total_in;
    const uLong out_before = stream.total_out;
    // Z_FINISH on the last pieces lets zlib skip its sliding window when the
    // stream completes in this call.
    status = inflate(&stream, in_left == 0 && out_left == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    const bool progress = stream.total_in != in_before || stream.total_out != out_before;
    const bool more = (stream.avail_in == 0 && in_left != 0) || (stream.avail_out == 0 && out_left != 0);
    // A truncated stream, or output beyond the capacity, stops here.
    if (!progress && !more) break;
  }
  const size_t produced = static_cast<size_t>(stream.total_out);
  inflateEnd(&stream);
  return status == Z_STREAM_END && produced == raw_length;
}

uint32_t CompressedRawLength(const void* source, size_t source_length) {
  if (source == nullptr || source_length <= kCompressionHeaderSize) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(source);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t CompressedRawLengthChecked(const void* source, size_t source_length) {
  return CompressedRawLengthChecked(source, source_length, MaxDecompressedLength());
}

uint32_t CompressedRawLengthChecked(const void* source, size_t source_length, size_t max_length) {
  uint32_t raw_length = 0;
  return PlausibleRawLength(source, source_length, max_length, &raw_length) ? raw_length : 0;
}

void SetMaxDecompressedLength(size_t max_length) {
  g_maxDecompressedLength.store(max_length == 0 ? kDefaultMaxDecompressedLength : max_length,
                                std::memory_order_relaxed);
}

size_t MaxDecompressedLength() { return g_maxDecompressedLength.load(std::memory_order_relaxed); }
