// compression.h - raw deflate (RFC 1951) behind a 4-byte raw length.
//
// A compressed block is the raw length as unsigned 32-bit little-endian
// followed by a raw deflate stream (no zlib header or trailer), so blocks
// written by any deflate compressor read here and ours read anywhere. zlib
// does the work; all its memory comes from the host allocator, and a refusal
// there is a failed call (0 / false), never a fatal stop. Nothing is logged:
// callers report failures in their own terms.
#ifndef ZORVA_CORE_FILES_COMPRESSION_H
#define ZORVA_CORE_FILES_COMPRESSION_H

#include <cstddef>
#include <cstdint>

// Size of the raw-length header in front of the deflate stream.
constexpr size_t kCompressionHeaderSize = 4;
// Default upper bound on a stored raw length that the checked reader accepts.
constexpr size_t kDefaultMaxDecompressedLength = size_t{256} << 20;

// Compresses `source` into `destination` behind the 4-byte raw length and
// returns 4 plus the stream length. 0 when source or destination is null,
// the source is empty or longer than 2^32 - 1, the capacity is 4 or less, the
// stream does not fit, or memory runs out.
size_t CompressWithLengthHeader(const void* source, size_t source_length, void* destination,
                                size_t destination_capacity);

// Inflates a block written as above. True only when the stream ends with its
// final block inside the source and produced exactly the stored raw length;
// bytes behind the stream are ignored. False, before anything is inflated,
// when the destination is null, the source has no stream bytes, the capacity
// is below the raw length, or the raw length is implausible (see
// CompressedRawLengthChecked). A stored length of 0 with an empty stream is a
// success. Destination bytes up to the capacity may be written also on
// failure.
bool DecompressWithLengthHeader(const void* source, size_t source_length, void* destination,
                                size_t destination_capacity);

// The stored raw length, or 0 when source is null or not longer than 4 bytes.
uint32_t CompressedRawLength(const void* source, size_t source_length);

// The stored raw length when it is plausible: 0 also when it exceeds what
// deflate can produce from the stored stream bytes (about 1032 bytes per
// stream byte) or the configured maximum. Check this before allocating the
// destination of an untrusted block.
uint32_t CompressedRawLengthChecked(const void* source, size_t source_length);
// The same with an explicit maximum in place of the configured one.
uint32_t CompressedRawLengthChecked(const void* source, size_t source_length, size_t max_length);

// Sets the maximum raw length CompressedRawLengthChecked accepts (process
// wide; 0 restores kDefaultMaxDecompressedLength). For hosts and tests.
void SetMaxDecompressedLength(size_t max_length);
size_t MaxDecompressedLength();

#endif  // ZORVA_CORE_FILES_COMPRESSION_H
