// zrq_container_write.cpp - writing ZRQ containers: records, sections, header.
#include <cerrno>
#include <cstring>

#include <sys/random.h>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/files/cipher_aes256ctr.h"
#include "zorva_core/files/compression.h"
#include "zorva_core/core/sha3_hash.h"
#include "zorva_core/files/zrq_container.h"
#include "zorva_core/files/zrq_container_bytes.h"

namespace {

using zrq_bytes::StoreU16;
using zrq_bytes::StoreU32;
using zrq_bytes::StoreU64;

// These names go to ML_LOG_ERROR as the reporting function. WriteTreeRecord uses kWriteTree at
// every depth, so an error in a nested tree is logged under the public entry point.
const char kWriteFile[] = "ZrqSerializer_WriteInMemoryFile";
const char kWriteSection[] = "ZrqSerializer_WriteCompressedEncryptedParameterTree";
const char kWriteCompressed[] = "ZrqSerializer_WriteCompressedParameterTree";
const char kWriteTree[] = "ZrqSerializer_WritePlainParameterTree";
const char kWriteParameter[] = "ZrqSerializer_WriteParameter";

// Salt and padding from the operating system's cryptographic generator:
// the salt makes every container's key and keystream its own.
bool SecureRandomBytes(uint8_t* out, uint64_t n) {
  // getrandom may deliver fewer bytes than asked for, so the loop moves out forward and shrinks n
  // until the rest is filled. With n equal to zero it succeeds without a call, which is what
  // happens when a section needs no padding.
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      // A call interrupted by a signal is repeated with out and n unchanged. Other errors end the
      // loop with the buffer possibly half filled, so callers must discard it.
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<uint64_t>(got);
  }
  return true;
}

// Appends n zero bytes and returns the index of the first.
uint64_t AppendZeros(mlVector<uint8_t>& output, uint64_t n) {
  // An index is returned rather than a pointer because growing the vector can move its storage.
  // Callers add the index to a fresh output.Data() after each append.
  const uint64_t at = output.Count();
  output.Resize(at + n);
  return at;
}

// Record code of an element type (mlParameter codes 2 to 8).
uint8_t RecordCode(int32_t type) { return static_cast<uint8_t>(type - 1); }

// Element type word for the log messages. Strings are handled earlier in
// ZrqSerializer_WriteParameter and out-of-range types are refused there, so the default case
// stands for fp64.
const char* ArrayWord(int32_t type) {
  switch (type) {
    case PARAM_TYPE_INT8: return "int8";
    case PARAM_TYPE_INT16: return "int16";
    case PARAM_TYPE_INT32: return "int32";
    case PARAM_TYPE_INT64: return "int64";
    case PARAM_TYPE_BOOL: return "bool";
    case PARAM_TYPE_FP32: return "fp32";
    default: return "fp64";
  }
}

// Head of a parameter record: name length, total length, type, value field
// (zero, filled by the caller), name and its zero.
uint64_t AppendParameterHead(mlVector<uint8_t>& output, const FixedText64& name, uint64_t total, uint8_t code) {
  // The whole record is reserved at once. The zero after the name, the unused bytes of the value
  // field and a string's final zero are therefore in place before anything is copied.
  const uint64_t at = AppendZeros(output, total);
  uint8_t* head = output.Data() + at;
  StoreU16(head, static_cast<uint16_t>(name.Length()));
  // The total counts from the first byte of the record, so it includes this head and the name as
  // well as the data.
  StoreU32(head + 2, static_cast<uint32_t>(total));
  head[6] = code;
  std::memcpy(head + kZrqParameterRecordHeadSize, name.CStr(), name.Length());
  return at;
}

// Writes one tree depth first: reserve the head, append the parameters, append the subtrees
// recursively, then fill in the head once the sizes are known. The root has depth 0, and a tree at
// exactly kZrqMaxTreeDepth is still accepted. On failure the bytes written so far stay in output;
// the section writer cuts them off.
mlReturnCode WriteTreeRecord(const mlParameterTree& tree, mlVector<uint8_t>& output, uint32_t depth) {
  const FixedText64& name = tree.Name();
  if (name.Empty()) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kWriteTree, nullptr, "The specified parameter tree has no name.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Readers refuse deeper trees; a container they cannot read is not written.
  if (depth > kZrqMaxTreeDepth) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kWriteTree, nullptr,
                 "The parameter tree '%s' is nested deeper than %u levels.", name.CStr(), kZrqMaxTreeDepth);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const uint64_t start = AppendZeros(output, kZrqTreeRecordHeadSize + name.Length() + 1);
  for (const mlParameter* parameter : tree.Parameters()) {
    const mlReturnCode rc = ZrqSerializer_WriteParameter(*parameter, output);
    if (rc != ZORVA_OK) return rc;
  }
  // Measured from the start of this record, not of the buffer, so the value stays right wherever
  // the record ends up, including in the temporary buffer used for compression. Without subtrees
  // it equals the total length.
  const uint64_t firstSubtree = output.Count() - start;
  for (const mlParameterTree* subtree : tree.Subtrees()) {
    const mlReturnCode rc = WriteTreeRecord(*subtree, output, depth + 1);
    if (rc != ZORVA_OK) return rc;
  }
  const uint64_t total = output.Count() - start;
  // Must come before the casts below, which would silently drop the upper bits of a larger size.
  if (total > UINT32_MAX) {
    ML_LOG_ERROR(ZORVA_ERROR_FILE_WRITE_ERROR, kWriteTree, nullptr,
                 "The parameter tree '%s' is too large for a ZRQ container.", name.CStr());
    return ZORVA_ERROR_FILE_WRITE_ERROR;
  }
  // The head pointer is taken only now, since the appends above may have moved the buffer.
  uint8_t* head = output.Data() + start;
  StoreU16(head, static_cast<uint16_t>(name.Length()));
  StoreU32(head + 2, static_cast<uint32_t>(tree.ParameterCount()));
  StoreU32(head + 6, static_cast<uint32_t>(tree.SubtreeCount()));
  StoreU32(head + 10, static_cast<uint32_t>(firstSubtree));
  StoreU32(head + 14, static_cast<uint32_t>(total));
  std::memcpy(head + kZrqTreeRecordHeadSize, name.CStr(), name.Length());
  return ZORVA_OK;
}

}  // namespace

// Chooses among three record shapes: a string with its text after the name, a scalar held in the
// head's value field, or an array with its count in that field and its elements after the name.
// Every check comes before the append, so a refused parameter leaves output as it was.
mlReturnCode ZrqSerializer_WriteParameter(const mlParameter& parameter, mlVector<uint8_t>& output) {
  const FixedText64& name = parameter.Name();
  if (name.Empty()) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kWriteParameter, nullptr, "The specified parameter has no name.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const int32_t type = parameter.Type();
  // RecordCode and ArrayWord rely on this range check; neither verifies the type itself.
  if (type < PARAM_TYPE_STRING || type > PARAM_TYPE_FP64) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWriteParameter, nullptr,
                 "The parameter has an invalid data type. Data currupted?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // Offset of the data that follows the head, the name and the name's zero. For a scalar it is
  // also the full record length.
  const uint64_t fixed = kZrqParameterRecordHeadSize + name.Length() + 1;
  if (type == PARAM_TYPE_STRING) {
    const char* text = parameter.GetString();
    if (parameter.IsArray() || text == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWriteParameter, nullptr, "The string parameter could not be retrieved.");
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    const uint64_t textLength = parameter.Count();
    // The record length includes the final zero but the stored text length does not: "abc" stores
    // 3 in the value field and takes fixed + 4 bytes.
    const uint64_t at = AppendParameterHead(output, name, fixed + textLength + 1, ZRQ_TYPE_STRING);
    StoreU32(output.Data() + at + 7, static_cast<uint32_t>(textLength));
    std::memcpy(output.Data() + at + fixed, text, textLength);  // the zero is already there
    return ZORVA_OK;
  }
  const uint64_t count = parameter.Count();
  const uint32_t size = ParameterElementSize(type);
  if (count == 1) {
    // Scalars and one-element arrays alike: a scalar record.
    const uint8_t* value = static_cast<const uint8_t*>(parameter.GetDataPointer(type, 1));
    if (value == nullptr) {
      if (type == PARAM_TYPE_FP32) {
        ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWriteParameter, nullptr,
                     "Could not retrieve fp32 parameter value. Data currupted?");
      } else if (type == PARAM_TYPE_FP64) {
        ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWriteParameter, nullptr,
                     "Could not retrieve fp64 parameter value. Data currupted?");
      } else {
        ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWriteParameter, nullptr,
                     "Could not retrieve %s parameter value. Data currupted?", ArrayWord(type));
      }
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    // No array flag is set here, so a one-element array reads back as a scalar. The record code is
    // one below the parameter code: 2 becomes 1 and 8 becomes 7.
    const uint64_t at = AppendParameterHead(output, name, fixed, RecordCode(type));
    uint8_t* field = output.Data() + at + 7;
    if (type == PARAM_TYPE_BOOL) {
      field[0] = value[0] != 0 ? 1 : 0;  // the 64-bit value 1 or 0
    } else {
      // Only size bytes are copied and the rest of the field stays zero, without sign extension:
      // an int8 of -1 is stored as FF followed by zeros.
      std::memcpy(field, value, size);
    }
    return ZORVA_OK;
  }
  // An empty array has no record form, so it fails the whole tree instead of being left out.
  if (count == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kWriteParameter, nullptr,
                 "The specified parameter has an invalid array length.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const uint8_t* elements = static_cast<const uint8_t*>(parameter.GetDataPointer(type, count));
  if (elements == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWriteParameter, nullptr,
                 "Could not retrieve %s parameter array pointer. Data currupted?", ArrayWord(type));
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // Three int32 elements, for example, need fixed + 12 bytes.
  const uint64_t total = fixed + count * size;
  if (total > UINT32_MAX) {
    ML_LOG_ERROR(ZORVA_ERROR_FILE_WRITE_ERROR, kWriteParameter, nullptr,
                 "The parameter '%s' is too large for a ZRQ container.", name.CStr());
    return ZORVA_ERROR_FILE_WRITE_ERROR;
  }
  // The type byte combines the array flag with the element code, which tells a reader that the
  // value field holds a count and not a value.
  const uint64_t at = AppendParameterHead(output, name, total, static_cast<uint8_t>(ZRQ_TYPE_ARRAY | RecordCode(type)));
  StoreU32(output.Data() + at + 7, static_cast<uint32_t>(count));
  uint8_t* data = output.Data() + at + fixed;
  // Bools are copied one by one so that any nonzero byte is stored as exactly 1.
  if (type == PARAM_TYPE_BOOL) {
    for (uint64_t i = 0; i < count; ++i) data[i] = elements[i] != 0 ? 1 : 0;
  } else {
    std::memcpy(data, elements, count * size);
  }
  return ZORVA_OK;
}

mlReturnCode ZrqSerializer_WritePlainParameterTree(const mlParameterTree& tree, mlVector<uint8_t>& output) {
  return WriteTreeRecord(tree, output, 0);
}

// Without compression the record goes straight into output. With deflate it is built in a
// temporary buffer first, because the compressor needs the complete input; a tree that fails to
// serialise then leaves output untouched.
mlReturnCode ZrqSerializer_WriteCompressedParameterTree(const mlParameterTree& tree, mlVector<uint8_t>& output,
                                                        uint8_t compression) {
  if (compression == ZRQ_COMPRESSION_NONE) return ZrqSerializer_WritePlainParameterTree(tree, output);
  if (compression != ZRQ_COMPRESSION_DEFLATE) {
    ML_LOG_ERROR(ZORVA_ERROR_FILE_WRITE_ERROR, kWriteCompressed, nullptr,
                 "Invalid compression algorithm for ZRQ data. Internal error?");
    return ZORVA_ERROR_FILE_WRITE_ERROR;
  }
  mlVector<uint8_t> record;
  const mlReturnCode rc = ZrqSerializer_WritePlainParameterTree(tree, record);
  if (rc != ZORVA_OK) return rc;
  const uint64_t raw = record.Count();
  // Room for deflate's worst case (stored blocks), so that a small or
  // incompressible tree still writes: readers only need the stream.
  const uint64_t capacity = kCompressionHeaderSize + raw + raw / 16 + 64;
  // For a record of 1600 bytes this reserves the compression header plus 1600 + 100 + 64 bytes.
  const uint64_t at = AppendZeros(output, capacity);
  const size_t written = CompressWithLengthHeader(record.Data(), raw, output.Data() + at, capacity);
  if (written == 0) {
    output.Truncate(at);
    ML_LOG_ERROR(ZORVA_ERROR_FILE_WRITE_ERROR, kWriteCompressed, nullptr, "Could not compress ZRQ data.");
    return ZORVA_ERROR_FILE_WRITE_ERROR;
  }
  // Drops the unused part of the reserve. The caller derives the section length from
  // output.Count(), so leftover bytes would be counted as data.
  output.Truncate(at + written);
  return ZORVA_OK;
}

// Appends one section in a fixed order: serialise, compress, pad, hash, encrypt in place. Bytes
// already in output are kept, and a failure truncates back to where the section began.
mlReturnCode ZrqSerializer_WriteCompressedEncryptedParameterTree(
    const mlParameterTree& tree, mlVector<uint8_t>& output, uint8_t compression, uint8_t* outDigest,
    uint64_t* outUnpaddedLength, uint8_t cipher, const char* password, uint32_t passwordLength,
    const uint8_t* salt, uint32_t saltLength) {
  if (cipher != ZRQ_CIPHER_NONE && cipher != ZRQ_CIPHER_AES256CTR) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWriteSection, nullptr,
                 "Invalid encryption algorithm selected for ZRQ data. Internal error?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // A null password is accepted only with length zero. The salt must have exactly kZrqSaltSize
  // bytes, and both are checked only when a cipher is used.
  if (outDigest == nullptr || outUnpaddedLength == nullptr ||
      (cipher == ZRQ_CIPHER_AES256CTR &&
       (salt == nullptr || saltLength != kZrqSaltSize || (password == nullptr && passwordLength != 0)))) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kWriteSection, nullptr);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const uint64_t start = output.Count();
  const mlReturnCode rc = ZrqSerializer_WriteCompressedParameterTree(tree, output, compression);
  if (rc != ZORVA_OK) {
    output.Truncate(start);
    return rc;
  }
  const uint64_t unpadded = output.Count() - start;
  *outUnpaddedLength = unpadded;
  if (cipher == ZRQ_CIPHER_NONE) {
    ComputeSHA3_512(output.Data() + start, unpadded, outDigest);
    return ZORVA_OK;
  }
  // Rounds up to whole cipher blocks. With 16-byte blocks, 35 bytes become 48, while 32 stay 32
  // and get no padding.
  const uint64_t padded = (unpadded + kZrqCipherBlockSize - 1) / kZrqCipherBlockSize * kZrqCipherBlockSize;
  // Encrypt takes a 32-bit length, so a larger section has to be refused before the cast.
  if (padded > UINT32_MAX) {
    output.Truncate(start);
    ML_LOG_ERROR(ZORVA_ERROR_FILE_WRITE_ERROR, kWriteSection, nullptr, "The ZRQ section is too large to encrypt.");
    return ZORVA_ERROR_FILE_WRITE_ERROR;
  }
  AppendZeros(output, padded - unpadded);
  if (!SecureRandomBytes(output.Data() + start + unpadded, padded - unpadded)) {
    output.Truncate(start);
    ML_LOG_ERROR(ZORVA_ERROR_FILE_WRITE_ERROR, kWriteSection, nullptr,
                 "Could not obtain random bytes for the ZRQ container.");
    return ZORVA_ERROR_FILE_WRITE_ERROR;
  }
  // The digest covers the plaintext including its random padding, and must be taken before Encrypt
  // overwrites it. A reader has to decrypt first and then hash the padded length, not the unpadded
  // length reported to the caller.
  ComputeSHA3_512(output.Data() + start, padded, outDigest);
  mlCipherAES256CTR aes;  // keyed afresh for every section; wipes its key when it goes
  SetCipherKeyFromTwoBuffers(&aes, salt, saltLength, password, passwordLength);
  aes.Encrypt(output.Data() + start, static_cast<uint32_t>(padded));
  return ZORVA_OK;
}

// Reserves the header, appends the information and payload sections, and fills the header last,
// when offsets, lengths and digests are known. Earlier contents of output are discarded, and
// output is empty after any failure.
mlReturnCode ZrqSerializer_WriteInMemoryFile(const mlParameterTree& payloadInfo, const mlParameterTree& payload,
                                             mlVector<uint8_t>& output, bool compress, bool encrypt,
                                             const char* password, uint32_t passwordLength) {
  output.Clear();
  AppendZeros(output, kZrqHeaderSize);
  uint8_t salt[kZrqSaltSize];
  // The salt is drawn even when encrypt is false, because the header stores it in both cases.
  if (!SecureRandomBytes(salt, sizeof(salt))) {
    output.Clear();
    ML_LOG_ERROR(ZORVA_ERROR_FILE_WRITE_ERROR, kWriteFile, nullptr,
                 "Could not obtain random bytes for the ZRQ container.");
    return ZORVA_ERROR_FILE_WRITE_ERROR;
  }
  const uint8_t cipher = encrypt ? ZRQ_CIPHER_AES256CTR : ZRQ_CIPHER_NONE;
  const uint8_t compression = compress ? ZRQ_COMPRESSION_DEFLATE : ZRQ_COMPRESSION_NONE;

  uint8_t infoDigest[kZrqDigestSize];
  uint8_t payloadDigest[kZrqDigestSize];
  uint64_t infoLength = 0;
  uint64_t payloadLength = 0;
  const uint64_t infoOffset = output.Count();
  // The information section is written uncompressed whatever compress says, so the header's
  // compression byte describes the payload alone.
  mlReturnCode rc = ZrqSerializer_WriteCompressedEncryptedParameterTree(
      payloadInfo, output, ZRQ_COMPRESSION_NONE, infoDigest, &infoLength, cipher, password, passwordLength, salt,
      kZrqSaltSize);
  if (rc != ZORVA_OK) {
    output.Clear();
    ML_LOG_ERROR(rc, kWriteFile, nullptr, "Could not write ZRQ payload information.");
    return rc;
  }
  // With a cipher this can lie beyond infoOffset + infoLength, since infoLength leaves out the
  // padding. Readers need the stored offset to find the payload.
  const uint64_t payloadOffset = output.Count();
  rc = ZrqSerializer_WriteCompressedEncryptedParameterTree(payload, output, compression, payloadDigest,
                                                           &payloadLength, cipher, password, passwordLength, salt,
                                                           kZrqSaltSize);
  if (rc != ZORVA_OK) {
    output.Clear();
    ML_LOG_ERROR(rc, kWriteFile, nullptr, "Could not write ZRQ payload data.");
    return rc;
  }
  const uint64_t fileSize = output.Count();
  // Offsets and lengths are 32-bit fields.
  if (fileSize > UINT32_MAX) {
    output.Clear();
    ML_LOG_ERROR(ZORVA_ERROR_FILE_WRITE_ERROR, kWriteFile, nullptr, "The ZRQ container would exceed 4 GiB.");
    return ZORVA_ERROR_FILE_WRITE_ERROR;
  }

  // Nothing is appended from here on, so this pointer stays valid to the end.
  uint8_t* head = output.Data();
  std::memcpy(head + ZRQ_HEADER_MAGIC, kZrqMagic, kZrqMagicSize);
  head[ZRQ_HEADER_BYTE_ORDER] = ZRQ_BYTE_ORDER_LITTLE_ENDIAN;
  head[ZRQ_HEADER_VERSION_MAJOR] = kZrqFormatVersionMajor;
  head[ZRQ_HEADER_VERSION_MINOR] = kZrqFormatVersionMinor;
  // The length field holds the number of bytes the header digest covers, not kZrqHeaderSize.
  StoreU16(head + ZRQ_HEADER_LENGTH, static_cast<uint16_t>(kZrqHeaderDigestCovers));
  head[ZRQ_HEADER_HASH_ALGORITHM] = ZRQ_HASH_SHA3_512;
  head[ZRQ_HEADER_CIPHER] = cipher;
  head[ZRQ_HEADER_COMPRESSION] = compression;
  std::memcpy(head + ZRQ_HEADER_SALT, salt, kZrqSaltSize);
  StoreU32(head + ZRQ_HEADER_INFO_OFFSET, static_cast<uint32_t>(infoOffset));
  StoreU32(head + ZRQ_HEADER_INFO_LENGTH, static_cast<uint32_t>(infoLength));
  StoreU32(head + ZRQ_HEADER_PAYLOAD_OFFSET, static_cast<uint32_t>(payloadOffset));
  StoreU32(head + ZRQ_HEADER_PAYLOAD_LENGTH, static_cast<uint32_t>(payloadLength));
  StoreU64(head + ZRQ_HEADER_FILE_SIZE, fileSize);
  std::memcpy(head + ZRQ_HEADER_INFO_DIGEST, infoDigest, kZrqDigestSize);
  std::memcpy(head + ZRQ_HEADER_PAYLOAD_DIGEST, payloadDigest, kZrqDigestSize);
  // Has to follow the field writes above, as it hashes their final values.
  ComputeSHA3_512(head, kZrqHeaderDigestCovers, head + ZRQ_HEADER_HEADER_DIGEST);
  Sha3Hash integrity;
  integrity.Begin512();
  // The integrity digest leaves out its own field: it takes the header bytes before it, then
  // everything after the header as stored. With encryption that is the ciphertext, so this digest
  // can be checked without the password.
  integrity.Absorb(head, ZRQ_HEADER_INTEGRITY_DIGEST);
  integrity.Absorb(head + kZrqHeaderSize, fileSize - kZrqHeaderSize);
  std::memcpy(head + ZRQ_HEADER_INTEGRITY_DIGEST, integrity.Finish(), kZrqDigestSize);
  return ZORVA_OK;
}
