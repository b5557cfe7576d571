// zrq_container.h - the ZRQ model container: header, sections, tree and parameter records.
//
// A container is one byte buffer: a 332-byte header, the payload-info
// section (the tree record of "PayloadInfo", never compressed) and the
// payload section (the tree record of "Payload", or a raw-deflate block of
// it behind its 4-byte raw length). With the AES-256-CTR cipher each section
// is padded with random bytes to a multiple of 16 and encrypted under a key
// derived from the header's salt and the password. Every multi-byte integer
// is little-endian and unaligned; every digest is SHA3-512.
//
// Readers treat the bytes as hostile: every length, count and offset is
// checked before use, every digest is verified (also without encryption, so
// a corrupted container never loads with altered values), nesting is bounded
// and no refusal is fatal. Each function returns a library return code and
// logs one error entry on failure (the password never appears in one);
// trees that a failed read filled halfway are the caller's to discard.
// Readers never depend on the values of salt or padding bytes.
//
// Writers append into one growing byte vector; salt and padding come from
// the operating system's cryptographic generator.
#ifndef ZORVA_CORE_FILES_ZRQ_CONTAINER_H
#define ZORVA_CORE_FILES_ZRQ_CONTAINER_H

#include <cstdint>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/return_codes.h"

class mlParameter;
class mlParameterTree;
class Sha3HashPair;

// --- Fixed sizes and values ---------------------------------------------------
constexpr uint32_t kZrqHeaderSize = 332;
// Leading header bytes covered by the header digest (also the header-length field).
constexpr uint32_t kZrqHeaderDigestCovers = 204;
constexpr uint32_t kZrqMagicSize = 12;
extern const char kZrqMagic[kZrqMagicSize];  // "$Zorva_ZRQ$" and a zero byte
constexpr uint32_t kZrqSaltSize = 32;
constexpr uint32_t kZrqDigestSize = 64;
constexpr uint32_t kZrqCipherBlockSize = 16;
constexpr uint32_t kZrqTreeRecordHeadSize = 18;
constexpr uint32_t kZrqParameterRecordHeadSize = 15;
// Subtree levels below a section's root tree that readers and writers accept.
constexpr uint32_t kZrqMaxTreeDepth = 64;
constexpr uint8_t kZrqFormatVersionMajor = 0;
constexpr uint8_t kZrqFormatVersionMinor = 7;

// Header field offsets.
enum : uint32_t {
  ZRQ_HEADER_MAGIC = 0,
  ZRQ_HEADER_BYTE_ORDER = 12,
  ZRQ_HEADER_VERSION_MAJOR = 13,
  ZRQ_HEADER_VERSION_MINOR = 14,
  ZRQ_HEADER_LENGTH = 15,          // 2 bytes
  ZRQ_HEADER_HASH_ALGORITHM = 17,
  ZRQ_HEADER_CIPHER = 18,
  ZRQ_HEADER_COMPRESSION = 19,
  ZRQ_HEADER_SALT = 20,            // 32 bytes
  ZRQ_HEADER_INFO_OFFSET = 52,     // 4 bytes each ...
  ZRQ_HEADER_INFO_LENGTH = 56,
  ZRQ_HEADER_PAYLOAD_OFFSET = 60,
  ZRQ_HEADER_PAYLOAD_LENGTH = 64,
  ZRQ_HEADER_FILE_SIZE = 68,       // 8 bytes
  ZRQ_HEADER_INFO_DIGEST = 76,     // 64 bytes each ...
  ZRQ_HEADER_PAYLOAD_DIGEST = 140,
  ZRQ_HEADER_HEADER_DIGEST = 204,
  ZRQ_HEADER_INTEGRITY_DIGEST = 268,
};

// Header byte values.
enum : uint8_t {
  ZRQ_BYTE_ORDER_LITTLE_ENDIAN = 1,
  ZRQ_BYTE_ORDER_BIG_ENDIAN = 2,
  ZRQ_HASH_SHA3_512 = 1,
  ZRQ_CIPHER_NONE = 1,
  ZRQ_CIPHER_AES256CTR = 2,
  ZRQ_COMPRESSION_NONE = 1,
  ZRQ_COMPRESSION_DEFLATE = 2,
};

// Type byte of a parameter record (numeric codes are one below the
// mlParameter type codes). Arrays add ZRQ_TYPE_ARRAY to the element code;
// there is no string array.
enum ZrqDataType : uint8_t {
  ZRQ_TYPE_INT8 = 1,
  ZRQ_TYPE_INT16 = 2,
  ZRQ_TYPE_INT32 = 3,
  ZRQ_TYPE_INT64 = 4,
  ZRQ_TYPE_BOOL = 5,
  ZRQ_TYPE_FP32 = 6,
  ZRQ_TYPE_FP64 = 7,
  ZRQ_TYPE_STRING = 8,
  ZRQ_TYPE_ARRAY = 0x80,
};

// --- Reading --------------------------------------------------------------------

// The header checks, in order, the first failure ending them: length at
// least 332 (13), magic (21), byte order (2: 9, other than 1: 27), hash
// algorithm (9), header digest (27), with `checkIntegrity` the integrity
// digest over header and sections (27), version (9), header length (9),
// cipher (9), compression (9), section offsets and lengths against the file
// size (27), file size equal to `length` (27).
mlReturnCode ZrqSerializer_CheckZRQheader(const uint8_t* bytes, uint64_t length, bool checkIntegrity);

// The container bytes of the read parameters ("subset", "mode" =
// "zrqstring", "zrqstring"), header-checked. On success *outBytes points
// into the parameter's own data (no copy; valid while the parameter is
// unchanged) and *outLength is its length. Refusals: 13 (no parameters,
// invalid subset), 15 (no or unusable container text, unknown mode), 10
// (mode "zrqfile"), 27 (header check failed).
mlReturnCode ZrqSerializer_ReadZRQbuffer(const mlParameterTree* readParameters, const uint8_t** outBytes,
                                         uint64_t* outLength, bool checkIntegrity);

// ZrqSerializer_ReadZRQbuffer, then the payload-info section into `tree`
// (renamed to the record's name). The password (null or 0 bytes: none) is
// used only when the container is encrypted.
mlReturnCode ZrqSerializer_ReadPayloadInfoTree(const mlParameterTree* readParameters, const uint8_t** outBytes,
                                               uint64_t* outLength, bool checkIntegrity, mlParameterTree& tree,
                                               const char* password, uint32_t passwordLength);

// The payload section of a header-checked container into `tree`.
mlReturnCode ZrqSerializer_ReadPayloadTree(const uint8_t* bytes, uint64_t length, mlParameterTree& tree,
                                           const char* password, uint32_t passwordLength);

// A whole container from memory: header check (integrity included), then
// both sections. For callers that hold the bytes themselves.
mlReturnCode ZrqSerializer_ReadContainer(const uint8_t* bytes, uint64_t length, mlParameterTree& payloadInfo,
                                         mlParameterTree& payload, const char* password, uint32_t passwordLength);

// One section [section, section + sectionLength) with its tree record at
// `start`: verifies `expectedDigest` (64 bytes) over the section as stored
// (cipher 1) or over a decrypted copy (cipher 2; 27 "Wrong password?" on a
// mismatch), then parses through ZrqSerializer_ReadCompressedParameterTree.
// Cipher bytes other than 1 and 2: 30. *consumed (may be null) receives
// the tree record's length.
mlReturnCode ZrqSerializer_ReadCompressedEncryptedParameterTree(
    const uint8_t* section, uint64_t sectionLength, uint64_t start, mlParameterTree& tree, uint64_t* consumed,
    uint8_t compression, const uint8_t* expectedDigest, uint8_t cipher, const char* password,
    uint32_t passwordLength, const uint8_t* salt, uint32_t saltLength);

// Compression 1 parses in place; 2 inflates [start, length) into a buffer
// of exactly its raw length (refused before allocating when the raw length
// is implausible or above the configured cap, see compression.h) and parses
// that. Other compression bytes: 30.
mlReturnCode ZrqSerializer_ReadCompressedParameterTree(const uint8_t* bytes, uint64_t length, uint64_t start,
                                                       mlParameterTree& tree, uint64_t* consumed,
                                                       uint8_t compression);

// One tree record at `position` of [bytes, bytes + length) into `tree`,
// recursively (at most kZrqMaxTreeDepth levels of subtrees). A record name
// other than the tree's clears the tree and gives it the record's name, so
// pass a root, or a tree that carries the record's name. Sibling subtrees
// whose names are equal ignoring case are refused (27). *consumed (may be
// null) receives the record's total length.
mlReturnCode ZrqSerializer_ReadPlainParameterTree(const uint8_t* bytes, uint64_t length, uint64_t position,
                                                  mlParameterTree& tree, uint64_t* consumed);

// One parameter record at `position` added to `tree` (a name the tree holds
// already: 15; BOOL arrays overwrite).
mlReturnCode ZrqSerializer_ReadParameter(const uint8_t* bytes, uint64_t length, uint64_t position,
                                         mlParameterTree& tree);

// One read of a container in which every byte is read once and hashed once
// per digest: the pass that computes the integrity digest also computes
// both section digests beside it (Sha3HashPair) and, for an encrypted
// container, decrypts each section block by block into its copy in the
// same pass. Results and log entries are those of the functions named
// below; only the work is shared. The password (null or 0 bytes: none) is
// used where it stands and must outlive the reading; so must the container.
class ZrqContainerReading : public mlHostAllocated {
 public:
  enum : int { kInfoSection = 0, kPayloadSection = 1 };

  ZrqContainerReading(const char* password, uint32_t passwordLength);
  ~ZrqContainerReading();  // releases the decrypted copies
  ZrqContainerReading(const ZrqContainerReading&) = delete;
  ZrqContainerReading& operator=(const ZrqContainerReading&) = delete;

  // ZrqSerializer_ReadPayloadInfoTree on the container of the read
  // parameters (remembered for ReadPayloadTree).
  mlReturnCode ReadPayloadInfoTree(const mlParameterTree* readParameters, bool checkIntegrity,
                                   mlParameterTree& tree);
  // ZrqSerializer_ReadPayloadTree on that container.
  mlReturnCode ReadPayloadTree(mlParameterTree& tree);
  // ZrqSerializer_ReadContainer.
  mlReturnCode ReadContainer(const uint8_t* bytes, uint64_t length, mlParameterTree& payloadInfo,
                             mlParameterTree& payload);

  // A section as the pass left it: ready when its digest is known and
  // `plain` holds its bytes as stored (no cipher) or decrypted (`copy`,
  // owned); copyRefused when the host refused the copy to decrypt into
  // (reported when the section is read). Other sections are read the usual
  // way.
  struct Section {
    const uint8_t* plain = nullptr;
    uint8_t* copy = nullptr;
    uint8_t digest[kZrqDigestSize];
    bool ready = false;
    bool copyRefused = false;
  };
  // For the header check: the integrity digest of a container whose
  // header digest has passed into `out`; with `layoutValid` (the remaining
  // header checks pass) both sections are prepared in the same pass.
  void _IntegrityPass(const uint8_t* bytes, uint64_t length, bool layoutValid, uint8_t* out);

 private:
  void _PrepareSection(Sha3HashPair& pair, const uint8_t* bytes, uint64_t offset, uint64_t length,
                       Section& section);
  void _Release();

  const char* password_;
  uint32_t passwordLength_;
  const uint8_t* bytes_ = nullptr;
  uint64_t length_ = 0;
  Section sections_[2];
};

// --- Writing --------------------------------------------------------------------

// The whole container of the two trees into `output` (previous contents
// replaced): compressed payload when `compress`, both sections encrypted
// with the password when `encrypt`. On failure `output` holds no usable
// container. 31 when random bytes are unavailable or the container would
// exceed the 32-bit offsets; otherwise the failing section's code.
mlReturnCode ZrqSerializer_WriteInMemoryFile(const mlParameterTree& payloadInfo, const mlParameterTree& payload,
                                             mlVector<uint8_t>& output, bool compress, bool encrypt,
                                             const char* password, uint32_t passwordLength);

// Appends one section: the tree record (or compressed block); with cipher 2
// padded to a multiple of 16 and encrypted. outDigest (64 bytes) receives
// the digest of the section's plain bytes (padding included), and
// *outUnpaddedLength the length before padding.
mlReturnCode ZrqSerializer_WriteCompressedEncryptedParameterTree(
    const mlParameterTree& tree, mlVector<uint8_t>& output, uint8_t compression, uint8_t* outDigest,
    uint64_t* outUnpaddedLength, uint8_t cipher, const char* password, uint32_t passwordLength,
    const uint8_t* salt, uint32_t saltLength);

// Appends the tree record (compression 1) or the raw length and the raw
// deflate stream of it (compression 2); 31 on any other code or when the
// compressor fails.
mlReturnCode ZrqSerializer_WriteCompressedParameterTree(const mlParameterTree& tree, mlVector<uint8_t>& output,
                                                        uint8_t compression);

// Appends one tree record, recursively: 13 for a tree without a name or
// nested deeper than kZrqMaxTreeDepth; the first failing parameter's code.
mlReturnCode ZrqSerializer_WritePlainParameterTree(const mlParameterTree& tree, mlVector<uint8_t>& output);

// Appends one parameter record. Count-1 arrays become scalar records; 13
// for a parameter without a name or an empty array, 27 for an invalid type
// or unreachable value.
mlReturnCode ZrqSerializer_WriteParameter(const mlParameter& parameter, mlVector<uint8_t>& output);

#endif  // ZORVA_CORE_FILES_ZRQ_CONTAINER_H
