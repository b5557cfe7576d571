// zrq_container_pass.cpp - the one pass over a container that verifies and decrypts it.
#include <cstring>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/sha3_hash.h"
#include "zorva_core/files/cipher_aes256ctr.h"
#include "zorva_core/files/zrq_container.h"
#include "zorva_core/files/zrq_container_bytes.h"

namespace {

// Bytes decrypted and hashed per step: small enough to stay in the first
// cache level between the decryption and the two sponges, and a whole
// number of cipher blocks, since each Decrypt call starts a fresh block.
constexpr uint64_t kChunk = 16 * 1024;

}  // namespace

ZrqContainerReading::ZrqContainerReading(const char* password, uint32_t passwordLength)
    : password_(password), passwordLength_(passwordLength) {}

ZrqContainerReading::~ZrqContainerReading() { _Release(); }

void ZrqContainerReading::_Release() {
  for (Section& section : sections_) {
    zorva::HostFree(section.copy);
    section = Section();
  }
  bytes_ = nullptr;
  length_ = 0;
}

void ZrqContainerReading::_IntegrityPass(const uint8_t* bytes, uint64_t length, bool layoutValid, uint8_t* out) {
  // The container is remembered only once its header check has passed, so
  // nothing of this reading is lost here.
  _Release();
  // Sponge 0 takes the integrity digest's bytes (0-203, 204-267, 332 to the
  // end), sponge 1 each section in turn (as stored or decrypted).
  Sha3HashPair pair;
  pair.Absorb(0, bytes, ZRQ_HEADER_INTEGRITY_DIGEST);
  const uint64_t infoOffset = zrq_bytes::LoadU32(bytes + ZRQ_HEADER_INFO_OFFSET);
  const uint64_t payloadOffset = zrq_bytes::LoadU32(bytes + ZRQ_HEADER_PAYLOAD_OFFSET);
  // Sections inside the header, or a password the section reader would
  // refuse, are left to the usual reading.
  const bool prepare = layoutValid && infoOffset >= kZrqHeaderSize && (password_ != nullptr || passwordLength_ == 0);
  if (!prepare) {
    pair.Absorb(0, bytes + kZrqHeaderSize, length - kZrqHeaderSize);
  } else {
    pair.Absorb(0, bytes + kZrqHeaderSize, infoOffset - kZrqHeaderSize);
    _PrepareSection(pair, bytes, infoOffset, payloadOffset - infoOffset, sections_[kInfoSection]);
    _PrepareSection(pair, bytes, payloadOffset, length - payloadOffset, sections_[kPayloadSection]);
  }
  pair.Finish(0, out);
}

void ZrqContainerReading::_PrepareSection(Sha3HashPair& pair, const uint8_t* bytes, uint64_t offset,
                                          uint64_t length, Section& section) {
  const uint8_t* stored = bytes + offset;
  if (bytes[ZRQ_HEADER_CIPHER] == ZRQ_CIPHER_NONE) {
    // An empty section has no digest (the usual reading refuses it).
    if (length == 0) return;
    pair.AbsorbBoth(stored, stored, length);
    pair.Finish(1, section.digest);
    section.plain = stored;
    section.ready = true;
    return;
  }
  // Encrypted sections the usual reading refuses before decrypting (not
  // whole cipher blocks, beyond the cipher's 32-bit lengths), or for which
  // no copy can be had, get only their share of the integrity digest here.
  if (length < kZrqCipherBlockSize || length > UINT32_MAX) {
    pair.Absorb(0, stored, length);
    return;
  }
  uint8_t* copy = static_cast<uint8_t*>(zorva::HostAllocate(length));
  if (copy == nullptr) {
    section.copyRefused = true;
    pair.Absorb(0, stored, length);
    return;
  }
  {
    mlCipherAES256CTR aes;
    SetCipherKeyFromTwoBuffers(&aes, bytes + ZRQ_HEADER_SALT, kZrqSaltSize, password_, passwordLength_);
    for (uint64_t at = 0; at < length;) {
      // The last step takes the rest, so that no step is shorter than a
      // block (the cipher refuses fewer than 2 bytes).
      const uint64_t step = length - at <= kChunk + kZrqCipherBlockSize ? length - at : kChunk;
      std::memcpy(copy + at, stored + at, step);
      aes.Decrypt(copy + at, static_cast<uint32_t>(step));
      pair.AbsorbBoth(stored + at, copy + at, step);
      at += step;
    }
  }  // the cipher wipes its key here
  pair.Finish(1, section.digest);
  section.plain = copy;
  section.copy = copy;
  section.ready = true;
}
