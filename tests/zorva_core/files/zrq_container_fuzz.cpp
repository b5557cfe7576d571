// zrq_container_fuzz.cpp - libFuzzer harness for whole ZRQ containers.
//
// Digests would stop almost every mutation at the header, so the harness
// first repairs them: for an encrypted container it decrypts each section
// with the seed password to take the digest of the plain bytes. Mutations
// then reach decryption, inflation and the record parser. The reading in
// one pass must answer as reading section by section does, and whatever is
// read must be written again and read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/files/cipher_aes256ctr.h"
#include "zorva_core/files/compression.h"
#include "zorva_core/core/sha3_hash.h"
#include "zorva_core/files/zrq_container.h"

namespace {

// The password of the encrypted seeds.
const char kPassword[] = "fuzz";

uint32_t Load32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void SectionDigest(const uint8_t* section, uint64_t length, const uint8_t* salt, bool encrypted, uint8_t* out) {
  if (!encrypted) {
    ComputeSHA3_512(section, length, out);
    return;
  }
  std::vector<uint8_t> copy(section, section + length);
  mlCipherAES256CTR aes;
  SetCipherKeyFromTwoBuffers(&aes, salt, kZrqSaltSize, kPassword, sizeof(kPassword) - 1);
  aes.Decrypt(copy.data(), uint32_t(copy.size()));
  ComputeSHA3_512(copy.data(), copy.size(), out);
}

void RepairDigests(std::vector<uint8_t>& b) {
  if (b.size() < kZrqHeaderSize) return;
  const uint64_t infoOffset = Load32(&b[ZRQ_HEADER_INFO_OFFSET]);
  const uint64_t payloadOffset = Load32(&b[ZRQ_HEADER_PAYLOAD_OFFSET]);
  const bool encrypted = b[ZRQ_HEADER_CIPHER] == ZRQ_CIPHER_AES256CTR;
  if (infoOffset <= payloadOffset && payloadOffset <= b.size() && b.size() - payloadOffset <= UINT32_MAX) {
    SectionDigest(&b[0] + infoOffset, payloadOffset - infoOffset, &b[ZRQ_HEADER_SALT], encrypted,
                  &b[ZRQ_HEADER_INFO_DIGEST]);
    SectionDigest(&b[0] + payloadOffset, b.size() - payloadOffset, &b[ZRQ_HEADER_SALT], encrypted,
                  &b[ZRQ_HEADER_PAYLOAD_DIGEST]);
  }
  ComputeSHA3_512(b.data(), kZrqHeaderDigestCovers, &b[ZRQ_HEADER_HEADER_DIGEST]);
  Sha3Hash h;
  h.Begin512();
  h.Absorb(b.data(), ZRQ_HEADER_INTEGRITY_DIGEST);
  h.Absorb(b.data() + kZrqHeaderSize, b.size() - kZrqHeaderSize);
  std::memcpy(&b[ZRQ_HEADER_INTEGRITY_DIGEST], h.Finish(), kZrqDigestSize);
}

// The container read section by section through the public functions, as
// the reading in one pass must answer it.
mlReturnCode ReadSectionBySection(const std::vector<uint8_t>& b, const char* password) {
  mlParameterTree parameters("IO Params"), info("PayloadInfo"), payload("Payload");
  parameters.AddParameter(mlParameter("mode", "zrqstring"), PARAM_ADD_OVERWRITE);
  mlParameter bytes("zrqstring");
  bytes.SetValue_str(reinterpret_cast<const char*>(b.data()), b.size());
  parameters.AddParameter(bytes, PARAM_ADD_OVERWRITE);
  const uint8_t* container = nullptr;
  uint64_t length = 0;
  const uint32_t passwordLength = uint32_t(std::strlen(password));
  mlReturnCode rc =
      ZrqSerializer_ReadPayloadInfoTree(&parameters, &container, &length, true, info, password, passwordLength);
  if (rc == ZORVA_OK) rc = ZrqSerializer_ReadPayloadTree(container, length, payload, password, passwordLength);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Hostile raw lengths stay small.
  SetMaxDecompressedLength(size_t{4} << 20);
  std::vector<uint8_t> b(data, data + size);
  RepairDigests(b);
  mlParameterTree info("PayloadInfo"), payload("Payload");
  const bool encrypted = b.size() >= kZrqHeaderSize && b[ZRQ_HEADER_CIPHER] == ZRQ_CIPHER_AES256CTR;
  const char* password = encrypted ? kPassword : "";
  const mlReturnCode rc =
      ZrqSerializer_ReadContainer(b.data(), b.size(), info, payload, password, uint32_t(std::strlen(password)));
  // Containers too short for the parameter's text are refused before the
  // header check there, and every refused header is reported as 27.
  if (b.size() >= kZrqHeaderSize) {
    const mlReturnCode header = ZrqSerializer_CheckZRQheader(b.data(), b.size(), true);
    if (header != ZORVA_OK && rc != header) std::abort();
    if (ReadSectionBySection(b, password) != (header != ZORVA_OK ? ZORVA_ERROR_CURRUPTED_DATA : rc)) std::abort();
  }
  if (rc != ZORVA_OK) return 0;
  mlVector<uint8_t> written;
  if (ZrqSerializer_WriteInMemoryFile(info, payload, written, b[ZRQ_HEADER_COMPRESSION] == ZRQ_COMPRESSION_DEFLATE,
                                      false, nullptr, 0) != ZORVA_OK) {
    return 0;  // e.g. nameless entries, which the writer refuses
  }
  mlParameterTree info2("PayloadInfo"), payload2("Payload");
  if (ZrqSerializer_ReadContainer(written.Data(), written.Count(), info2, payload2, nullptr, 0) != ZORVA_OK) {
    std::abort();
  }
  return 0;
}
