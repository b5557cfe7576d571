// decompress_fuzz.cpp - libFuzzer harness for the raw-deflate block reader.
//
// Any input is a compressed block. Whatever it holds, the reader must not
// crash or read out of bounds, must answer the same for an exact and a roomy
// destination, and whatever it accepts must survive a round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zorva_core/files/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keeps hostile lengths within the bound from allocating much.
  SetMaxDecompressedLength(size_t{4} << 20);
  const uint32_t raw = CompressedRawLengthChecked(data, size);
  if (raw != 0 && raw != CompressedRawLength(data, size)) std::abort();

  std::vector<uint8_t> out(static_cast<size_t>(raw) + 64);
  const bool exact = DecompressWithLengthHeader(data, size, out.data(), raw);
  const bool roomy = DecompressWithLengthHeader(data, size, out.data(), out.size());
  if (exact != roomy) std::abort();
  if (!exact || raw == 0) return 0;
  if (DecompressWithLengthHeader(data, size, out.data(), raw - 1)) std::abort();

  std::vector<uint8_t> block(raw + raw / 16 + 64 + kCompressionHeaderSize);
  const size_t length = CompressWithLengthHeader(out.data(), raw, block.data(), block.size());
  if (length <= kCompressionHeaderSize) std::abort();
  std::vector<uint8_t> again(raw);
  if (!DecompressWithLengthHeader(block.data(), length, again.data(), again.size())) std::abort();
  if (std::memcmp(again.data(), out.data(), raw) != 0) std::abort();
  return 0;
}
