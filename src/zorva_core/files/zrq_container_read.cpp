// zrq_container_read.cpp - reading ZRQ containers: header checks, sections, records.
#include <cstring>

#include <sys/types.h>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/files/cipher_aes256ctr.h"
#include "zorva_core/files/compression.h"
#include "zorva_core/core/sha3_hash.h"
#include "zorva_core/files/zrq_container.h"
#include "zorva_core/files/zrq_container_bytes.h"

// Turns ZRQ container bytes into parameter trees. Control runs from the header check to locating a
// section, then to its digest check (after decryption where a cipher is set), to inflating and
// finally to a recursive walk over tree and parameter records. The free functions and the
// ZrqContainerReading methods share these steps: a reading passes itself along, so that the
// integrity pass can leave section digests and decrypted copies in sections_ for ReadSection to
// take up. Section offsets may be used only after the header check has passed, and a reading must
// have taken in a container before its ReadPayloadTree can succeed.
const char kZrqMagic[kZrqMagicSize] = {'$', 'Z', 'o', 'r', 'v', 'a', '_', 'Z', 'R', 'Q', '$', '\0'};

namespace {

using zrq_bytes::LoadU16;
using zrq_bytes::LoadU32;
using zrq_bytes::LoadU64;

// Log entries carry these public names even when an internal helper writes them, so both ways of
// reading report a failure under the same source.
const char kCheckHeader[] = "ZrqSerializer_CheckZRQheader";
const char kReadBuffer[] = "ZrqSerializer_ReadZRQbuffer";
const char kReadPayload[] = "ZrqSerializer_ReadPayloadTree";
const char kReadEncrypted[] = "ZrqSerializer_ReadCompressedEncryptedParameterTree";
const char kReadCompressed[] = "ZrqSerializer_ReadCompressedParameterTree";
const char kReadTree[] = "ZrqSerializer_ReadPlainParameterTree";
const char kReadParameter[] = "ZrqSerializer_ReadParameter";

// Works on ASCII only and independently of the locale: 'Q' becomes 'q', while digits, '$', '_' and
// bytes from 0x80 up come back unchanged.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The 12 magic bytes read as a zero-terminated text, ASCII case ignored; the
// comparison never looks past byte 11 (the magic's own zero must be there).
bool MagicMatches(const uint8_t* bytes) {
  // Reads 12 bytes without a length of its own; CheckHeader calls it only after making sure of 332
  // bytes.
  for (uint32_t i = 0; i < kZrqMagicSize; ++i) {
    if (AsciiLower(static_cast<char>(bytes[i])) != AsciiLower(kZrqMagic[i])) return false;
  }
  return true;
}

bool DigestEquals(const uint8_t* computed, const uint8_t* expected) {
  // Not secret: a plain comparison is enough.
  return std::memcmp(computed, expected, kZrqDigestSize) == 0;
}

// SHA3-512 over bytes 0-203, 204-267 and 332 to the end, in that order.
void IntegrityDigest(const uint8_t* bytes, uint64_t length, uint8_t* out) {
  // One call covers bytes 0-267 because the two ranges touch. Bytes 268-331 are left out since
  // they hold the expected result itself. The length must be at least 332, or the subtraction
  // below would wrap.
  Sha3Hash hash;
  hash.Begin512();
  hash.Absorb(bytes, ZRQ_HEADER_INTEGRITY_DIGEST);
  hash.Absorb(bytes + kZrqHeaderSize, length - kZrqHeaderSize);
  std::memcpy(out, hash.Finish(), kZrqDigestSize);
}

// Takes null, so the result of FindParameter can be passed straight in.
bool IsStringScalar(const mlParameter* p) {
  return p != nullptr && p->Type() == PARAM_TYPE_STRING && !p->IsArray() && p->GetString() != nullptr;
}

// The "subset" option: absent or not a STRING scalar counts as "all".
bool SubsetIsValid(const mlParameterTree& parameters) {
  // The option is only validated here. Its value is not handed on, so "all" and "configuration"
  // lead to the same reading.
  const mlParameter* subset = parameters.FindParameter("subset");
  if (!IsStringScalar(subset)) return true;
  return mlString::IsEqualNoCase(mlString(subset->GetString()), "all") ||
         mlString::IsEqualNoCase(mlString(subset->GetString()), "configuration");
}

// Reader of one buffer of records; `depth` counts subtree levels below the
// section's root.
mlReturnCode ReadParameterRecord(const uint8_t* bytes, uint64_t length, uint64_t position, mlParameterTree& tree,
                                 uint64_t* consumed);

// Record layout: name length (2 bytes at 0), parameter count (4 at 2), subtree count (4 at 6),
// four bytes at 10 that are not read here, total length (4 at 14), then the name at 18, its zero
// byte, the parameters and the subtrees. The smallest record therefore takes 18 + 0 + 1 = 19
// bytes. A failure midway leaves in the tree what was added so far.
mlReturnCode ReadTreeRecord(const uint8_t* bytes, uint64_t length, uint64_t position, mlParameterTree& tree,
                            uint64_t* consumed, uint32_t depth) {
  // The order matters: the position is compared first so that the subtraction cannot wrap, and 18
  // bytes must remain before the length field at offset 14 is read. With length 100 and position
  // 90, only 10 bytes remain and the field is not touched.
  if (bytes == nullptr || position > length || length - position < kZrqTreeRecordHeadSize ||
      LoadU32(bytes + position + 14) > length - position) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadTree, nullptr,
                 "The ZRQ container is too small to hold the parameter tree. Data currupted?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  const uint8_t* head = bytes + position;
  const uint32_t nameLength = LoadU16(head);
  const uint32_t parameterCount = LoadU32(head + 2);
  const uint32_t subtreeCount = LoadU32(head + 6);
  // Held in 64 bits so that the sums with the head size and name length cannot overflow.
  const uint64_t total = LoadU32(head + 14);
  // The record must at least hold its own head, name and the name's zero.
  if (total < uint64_t{kZrqTreeRecordHeadSize} + nameLength + 1) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadTree, nullptr,
                 "The ZRQ container is too small to hold the parameter tree. Data currupted?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  FixedText64 name;
  name.Set(reinterpret_cast<const char*>(head + kZrqTreeRecordHeadSize), nameLength);
  // The comparison is case-sensitive. With equal names nothing is cleared, so the record's
  // parameters are added to whatever the tree already holds.
  if (std::strcmp(name.CStr(), tree.Name().CStr()) != 0) {
    // Clear and rename: the tree keeps its own stores.
    tree.Clear();
    tree.CopyAssign(mlParameterTree(name.CStr()));
  }

  // Children must lie inside this record.
  const uint64_t end = position + total;
  // The first child follows the name's zero byte: for a root named "Payload" at position 0 that is
  // 18 + 7 + 1 = 26. The length check above guarantees that this does not lie past the end.
  uint64_t at = position + kZrqTreeRecordHeadSize + nameLength + 1;
  // The count comes from the data and is not checked beforehand. A count that is too high ends the
  // loop with a refusal as soon as fewer than 15 bytes remain.
  for (uint32_t i = 0; i < parameterCount; ++i) {
    uint64_t used = 0;
    // Passing the end of this record as the length confines the child to it. Whatever code the
    // child failed with, the tree reports 27; the child's own code remains only in its log entry.
    if (ReadParameterRecord(bytes, end, at, tree, &used) != ZORVA_OK) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadTree, nullptr, "The ZRQ container parameter could not be read.");
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    at += used;  // at least 16 bytes: every step makes progress
  }
  for (uint32_t i = 0; i < subtreeCount; ++i) {
    // The root has depth 0 and its direct subtrees depth 1. A tree at depth 64 may still hold
    // parameters, but any subtree in it is refused, which bounds the recursion and with it the
    // stack use.
    if (depth >= kZrqMaxTreeDepth) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadTree, nullptr,
                   "The ZRQ container parameter trees are nested deeper than %u levels. Data currupted?",
                   kZrqMaxTreeDepth);
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    // The recursive call makes these checks again, but the name is needed before that call, so the
    // child's head and name must be known to lie inside this record first. The subtraction cannot
    // wrap because no accepted child reaches beyond the end.
    if (end - at < kZrqTreeRecordHeadSize || LoadU32(bytes + at + 14) > end - at ||
        LoadU32(bytes + at + 14) < uint64_t{kZrqTreeRecordHeadSize} + LoadU16(bytes + at) + 1) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadTree, nullptr,
                   "The ZRQ container is too small to hold the parameter tree. Data currupted?");
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    FixedText64 subtreeName;
    subtreeName.Set(reinterpret_cast<const char*>(bytes + at + kZrqTreeRecordHeadSize), LoadU16(bytes + at));
    // Subtrees are found ignoring case: a second sibling of an equal name
    // would be merged into the first without a trace, so it is refused.
    if (std::strchr(subtreeName.CStr(), '/') == nullptr && tree.FindSubtree(subtreeName.CStr()) != nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadTree, nullptr,
                   "The ZRQ container holds the parameter tree '%s' more than once. Data currupted?",
                   subtreeName.CStr());
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    // The subtree is created under the record's name so that the name comparison at the start of
    // the recursive call can match and skip the clearing.
    mlParameterTree* subtree = tree.AddSubtree(subtreeName.CStr());
    if (subtree == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadTree, nullptr,
                   "Could not allocate parameter tree structure while reading ZRQ container.");
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    uint64_t used = 0;
    // Each level adds its own log entry on failure, so the log names the enclosing subtrees from
    // the innermost outwards.
    if (ReadTreeRecord(bytes, end, at, *subtree, &used, depth + 1) != ZORVA_OK) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadTree, nullptr,
                   "The ZRQ container parameter tree '%s' could not be read.", subtreeName.CStr());
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    at += used;  // at least 19 bytes
  }
  // Reports the stated length, not the place where the last child ended. If a record states 60
  // bytes and its children end after 50, the parent still moves on by 60.
  if (consumed != nullptr) *consumed = total;
  return ZORVA_OK;
}

// Lower-case element names for the add-failure messages, by record code.
const char* ElementWord(uint32_t code) {
  // Expects the code without the array bit: 0x81 would fall through to "string". The callers pass
  // checked codes from 1 to 8, so the default stands for the string type alone.
  switch (code) {
    case ZRQ_TYPE_INT8: return "int8";
    case ZRQ_TYPE_INT16: return "int16";
    case ZRQ_TYPE_INT32: return "int32";
    case ZRQ_TYPE_INT64: return "int64";
    case ZRQ_TYPE_BOOL: return "boolean";
    case ZRQ_TYPE_FP32: return "fp32";
    case ZRQ_TYPE_FP64: return "fp64";
    default: return "string";
  }
}

// Logs and returns the code in one step for the places where the tree refuses a parameter, which
// includes a name it already holds.
mlReturnCode NotAdded(uint32_t code, bool array, const FixedText64& name) {
  ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadParameter, nullptr,
               "The ZRQ serializer could not add the %s%s parameter '%s'. Data currupted?", ElementWord(code),
               array ? " array" : "", name.CStr());
  return ZORVA_ERROR_INTERNAL_ALLOCATION;
}

// Shared by the checks on the head, the stated length, a string's zero byte and an array's size.
// The message has no parameter name because the first two run before the name has been read.
mlReturnCode RecordTooSmall() {
  ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadParameter, nullptr,
               "The ZRQ container is too small to hold the parameter. Data currupted?");
  return ZORVA_ERROR_CURRUPTED_DATA;
}

// Record layout: name length (2 bytes at 0), total length (4 at 2), type (1 at 6), an 8-byte value
// slot at 7, the name at 15, its zero byte, then the data. An INT32 named "epochs" takes 15 + 6 +
// 1 = 22 bytes and has no data; an array of three FP32 values named "w" takes 15 + 1 + 1 + 12 =
// 29.
mlReturnCode ReadParameterRecord(const uint8_t* bytes, uint64_t length, uint64_t position, mlParameterTree& tree,
                                 uint64_t* consumed) {
  if (bytes == nullptr || position > length || length - position < kZrqParameterRecordHeadSize) {
    return RecordTooSmall();
  }
  const uint8_t* head = bytes + position;
  const uint32_t nameLength = LoadU16(head);
  const uint64_t total = LoadU32(head + 2);
  const uint32_t code = head[6];
  // The slot ends exactly at the end of the head (7 + 8 = 15), so once the head is known to fit,
  // loads of up to 8 bytes from here need no further check.
  const uint8_t* value = head + 7;
  // The record must hold its head, its name and the name's zero.
  if (total > length - position || total < uint64_t{kZrqParameterRecordHeadSize} + nameLength + 1) {
    return RecordTooSmall();
  }
  const uint8_t* data = head + kZrqParameterRecordHeadSize + nameLength + 1;
  // Cannot wrap, since the total was checked against the same sum. For 29 total bytes and a
  // one-letter name it is 29 - 15 - 1 - 1 = 12. It may be 0, as in a plain scalar record.
  const uint64_t dataLength = total - kZrqParameterRecordHeadSize - nameLength - 1;
  FixedText64 name;
  name.Set(reinterpret_cast<const char*>(head + kZrqParameterRecordHeadSize), nameLength);

  if (code >= ZRQ_TYPE_INT8 && code <= ZRQ_TYPE_FP64) {
    mlParameter p(name.CStr());
    switch (code) {
      case ZRQ_TYPE_INT8: p.SetValue_int8(static_cast<int8_t>(value[0])); break;
      case ZRQ_TYPE_INT16: p.SetValue_int16(static_cast<int16_t>(LoadU16(value))); break;
      case ZRQ_TYPE_INT32: p.SetValue_int32(static_cast<int32_t>(LoadU32(value))); break;
      case ZRQ_TYPE_INT64: p.SetValue_int64(static_cast<int64_t>(LoadU64(value))); break;
      // The whole 8-byte slot is tested, so a set bit in any of its bytes gives true.
      case ZRQ_TYPE_BOOL: p.SetValue_bool(LoadU64(value) != 0); break;
      case ZRQ_TYPE_FP32: {
        // The bits are loaded as an integer and then copied, which fixes the byte order and avoids
        // reading the buffer through a float pointer that may be unaligned.
        const uint32_t bits = LoadU32(value);
        float f;
        std::memcpy(&f, &bits, sizeof(f));
        p.SetValue_fp32(f);
        break;
      }
      default: {
        const uint64_t bits = LoadU64(value);
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        p.SetValue_fp64(d);
        break;
      }
    }
    if (tree.AddParameter(p, PARAM_ADD_KEEP) == nullptr) return NotAdded(code, false, name);
  } else if (code == ZRQ_TYPE_STRING) {
    // The text ends at its zero byte, which must lie inside the record.
    const void* zero = std::memchr(data, 0, dataLength);
    // An empty text still needs its one zero byte, so a string record without data is refused
    // here.
    if (zero == nullptr) return RecordTooSmall();
    // The text is taken from the data area up to its first zero; the value slot and any bytes
    // after that zero are ignored.
    mlParameter p(name, reinterpret_cast<const char*>(data));
    if (tree.AddParameter(p, PARAM_ADD_KEEP) == nullptr) return NotAdded(code, false, name);
  } else if (code > ZRQ_TYPE_ARRAY && code <= (ZRQ_TYPE_ARRAY | ZRQ_TYPE_FP64)) {
    // Removes the array bit: 0x86 gives 6, the code of FP32. The next line adds 1 to reach the
    // matching mlParameter type code, 7.
    const uint32_t element = code & ~uint32_t{ZRQ_TYPE_ARRAY};
    const int32_t type = static_cast<int32_t>(element) + 1;
    // Arrays keep their element count in the first 4 bytes of the value slot; the other 4 are not
    // read.
    const uint64_t count = LoadU32(value);
    // Must come before any allocation or copy, so that a large count cannot ask for more than the
    // record really holds. Three FP32 elements need 12 data bytes; spare bytes behind the elements
    // are accepted.
    if (count * ParameterElementSize(type) > dataLength) return RecordTooSmall();  // at most 2^35: no overflow
    if (element == ZRQ_TYPE_BOOL) {
      mlParameter p(name.CStr());
      if (!p.AllocateArray_BOOL(count)) {
        ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadParameter, nullptr,
                     "The ZRQ serializer could not allocate the boolean array parameter '%s'. Data currupted?",
                     name.CStr());
        return ZORVA_ERROR_INTERNAL_ALLOCATION;
      }
      // BOOL arrays are filled element by element instead of being handed over as raw bytes like
      // the other types, because the stored bytes may hold values other than 0 and 1.
      uint8_t* elements = static_cast<uint8_t*>(p.GetDataPointer(PARAM_TYPE_BOOL, count));
      if (elements == nullptr) {
        ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadParameter, nullptr,
                     "The ZRQ serializer could not retrieve the boolean array parameter '%s'. Data currupted?",
                     name.CStr());
        return ZORVA_ERROR_INTERNAL_ALLOCATION;
      }
      // Brings each element to 0 or 1: stored bytes 0, 2, 255 become 0, 1, 1.
      for (uint64_t i = 0; i < count; ++i) elements[i] = data[i] != 0 ? 1 : 0;
      // Of two BOOL arrays of one name the later one stays.
      if (tree.AddParameter(p, PARAM_ADD_OVERWRITE) == nullptr) return NotAdded(element, true, name);
    } else if (tree.AddArrayParameter(name, data, type, count, PARAM_ADD_KEEP) == nullptr) {
      return NotAdded(element, true, name);
    }
  } else {
    // Reached for code 0, for 9 to 0x80 and for 0x88 and above. 0x80 is the array bit without an
    // element type, and 0x88 would be an array of strings.
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadParameter, nullptr,
                 "The ZRQ container parameter '%s' has an invalid data type. Data currupted?", name.CStr());
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  if (consumed != nullptr) *consumed = total;
  return ZORVA_OK;
}

}  // namespace

namespace {

// Header checks 7 to 13 (version, header length, algorithms, section
// offsets and lengths, file size) in their order: the message and code of
// the first that fails, or null.
const char* LayoutRefusal(const uint8_t* bytes, uint64_t length, mlReturnCode* code) {
  *code = ZORVA_ERROR_NOT_IMPLEMENTED;
  // Either byte suffices: containers of both 0.x and x.7 are read.
  if (bytes[ZRQ_HEADER_VERSION_MAJOR] != kZrqFormatVersionMajor &&
      bytes[ZRQ_HEADER_VERSION_MINOR] != kZrqFormatVersionMinor) {
    return "An unsupported ZRQ format version was specified in the ZRQ header.";
  }
  // The field holds 204, the number of bytes under the header digest, and not the full header size
  // of 332.
  if (LoadU16(bytes + ZRQ_HEADER_LENGTH) != kZrqHeaderDigestCovers) {
    return "ZRQ header length check failed. Data currupted?";
  }
  const uint8_t cipher = bytes[ZRQ_HEADER_CIPHER];
  if (cipher != ZRQ_CIPHER_NONE && cipher != ZRQ_CIPHER_AES256CTR) {
    return "An unknown cipher algorithm was specified in ZRQ header. Data currupted?";
  }
  const uint8_t compression = bytes[ZRQ_HEADER_COMPRESSION];
  if (compression != ZRQ_COMPRESSION_NONE && compression != ZRQ_COMPRESSION_DEFLATE) {
    return "An unknown compression algorithm was specified in ZRQ header. Data currupted?";
  }
  *code = ZORVA_ERROR_CURRUPTED_DATA;
  // The 32-bit fields are widened so that later sums and differences with the file size are done
  // in 64 bits.
  const uint64_t infoOffset = LoadU32(bytes + ZRQ_HEADER_INFO_OFFSET);
  const uint64_t infoLength = LoadU32(bytes + ZRQ_HEADER_INFO_LENGTH);
  const uint64_t payloadOffset = LoadU32(bytes + ZRQ_HEADER_PAYLOAD_OFFSET);
  const uint64_t payloadLength = LoadU32(bytes + ZRQ_HEADER_PAYLOAD_LENGTH);
  const uint64_t fileSize = LoadU64(bytes + ZRQ_HEADER_FILE_SIZE);
  // PlaceOf subtracts these two offsets to get the info section's length; without this check the
  // difference could wrap to a huge value.
  if (infoOffset > payloadOffset) return "ZRQ payload info offset is larger than payload offset. Data currupted?";
  if (fileSize < infoLength) return "ZRQ payload info length in header is invalid. Data currupted?";
  if (fileSize < payloadLength) return "ZRQ payload length in header is invalid. Data currupted?";
  if (fileSize < kZrqHeaderSize) return "ZRQ filesize in header is invalid. Data currupted?";
  if (fileSize < infoOffset) return "ZRQ filesize in header is smaller than payload info offset. Data currupted?";
  if (fileSize < payloadOffset) return "ZRQ filesize in header is smaller than payload offset. Data currupted?";
  // Ties the header to the real buffer. The comparisons above used the stated file size, and only
  // this equality makes them hold for the bytes actually present.
  if (fileSize != length) return "ZRQ filesize in header is inconsistent to header value. Data currupted?";
  *code = ZORVA_OK;
  return nullptr;
}

// The header check; with `reading` its pass computes the integrity digest
// (and, with a sound layout, prepares both sections on the way).
mlReturnCode CheckHeader(const uint8_t* bytes, uint64_t length, bool checkIntegrity, ZrqContainerReading* reading) {
  // Must come first, because the checks below read fixed offsets up to byte 331. A null buffer is
  // reported as 0 bytes found.
  if (bytes == nullptr || length < kZrqHeaderSize) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kCheckHeader, nullptr,
                 "Buffer size too small for ZRQ header: expected %zd bytes, found %lld bytes",
                 static_cast<ssize_t>(kZrqHeaderSize), static_cast<long long>(bytes == nullptr ? 0 : length));
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (!MagicMatches(bytes)) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_DATA_TYPE, kCheckHeader, nullptr, "File format could not be recognized.");
    return ZORVA_ERROR_WRONG_DATA_TYPE;
  }
  // Big-endian is a known but unsupported format and gets code 9, while a byte that is neither 1
  // nor 2 counts as corruption and gets 27.
  if (bytes[ZRQ_HEADER_BYTE_ORDER] == ZRQ_BYTE_ORDER_BIG_ENDIAN) {
    ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kCheckHeader, nullptr,
                 "Big-Endian data format is currently not supported.");
    return ZORVA_ERROR_NOT_IMPLEMENTED;
  }
  if (bytes[ZRQ_HEADER_BYTE_ORDER] != ZRQ_BYTE_ORDER_LITTLE_ENDIAN) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kCheckHeader, nullptr,
                 "Could not identify Endianess value in ZRQ header. Data currupted?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // Has to precede the digest checks, since they compute SHA3-512 whatever this byte says.
  if (bytes[ZRQ_HEADER_HASH_ALGORITHM] != ZRQ_HASH_SHA3_512) {
    ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kCheckHeader, nullptr,
                 "An unknown hashing algorithm was specified in ZRQ header. Data currupted?");
    return ZORVA_ERROR_NOT_IMPLEMENTED;
  }
  uint8_t digest[kZrqDigestSize];
  // The 204 bytes include both section digests (76-139 and 140-203), so a section later compared
  // with its digest is compared with a value this check has covered.
  ComputeSHA3_512(bytes, kZrqHeaderDigestCovers, digest);
  if (!DigestEquals(digest, bytes + ZRQ_HEADER_HEADER_DIGEST)) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kCheckHeader, nullptr,
                 "ZRQ header hash check failed. Is this valid ZRQ data or is the data currupted?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  mlReturnCode layoutCode = ZORVA_OK;
  // Worked out before the integrity pass, which needs to know whether the offsets can be used, but
  // reported only after it. A container with both a damaged payload and an unsupported version
  // therefore gives 27, not 9, when integrity is checked.
  const char* layoutMessage = LayoutRefusal(bytes, length, &layoutCode);
  if (checkIntegrity) {
    if (reading != nullptr) {
      // Overwrites the header digest in the buffer with the integrity digest, just as the other
      // branch does, so one comparison serves both.
      reading->_IntegrityPass(bytes, length, layoutMessage == nullptr, digest);
    } else {
      IntegrityDigest(bytes, length, digest);
    }
    if (!DigestEquals(digest, bytes + ZRQ_HEADER_INTEGRITY_DIGEST)) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kCheckHeader, nullptr,
                   "ZRQ integrity hash check failed. Is this valid ZRQ data or is the data currupted?");
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
  }
  if (layoutMessage != nullptr) {
    ML_LOG_ERROR(layoutCode, kCheckHeader, nullptr, "%s", layoutMessage);
    return layoutCode;
  }
  return ZORVA_OK;
}

mlReturnCode ReadBuffer(const mlParameterTree* readParameters, const uint8_t** outBytes, uint64_t* outLength,
                        bool checkIntegrity, ZrqContainerReading* reading) {
  if (readParameters == nullptr || outBytes == nullptr || outLength == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kReadBuffer, nullptr,
                 "Cannot read machine learning model, no read parameters specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (!SubsetIsValid(*readParameters)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kReadBuffer, nullptr,
                 "Invalid read subset specified, only 'all' or 'configuration' supported.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const mlParameter* mode = readParameters->FindParameter("mode");
  // A missing or non-string mode becomes an empty text that matches neither known mode. The data
  // pointer then stays null and the string test further down refuses it.
  const char* modeText = IsStringScalar(mode) ? mode->GetString() : "";
  if (mlString::IsEqualNoCase(mlString(modeText), "zrqfile")) {
    ML_LOG_ERROR(ZORVA_ERROR_BUILD_DEACTIVATED, kReadBuffer, nullptr,
                 "ZRQ direct file I/O is deactivated in Vantrel RT build.");
    return ZORVA_ERROR_BUILD_DEACTIVATED;
  }
  const mlParameter* data = nullptr;
  if (mlString::IsEqualNoCase(mlString(modeText), "zrqstring")) {
    data = readParameters->FindParameter("zrqstring");
    if (data == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadBuffer, nullptr,
                   "Could not retrieve data string from I/O parameter structure to read ZRQ container.");
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
  }
  if (!IsStringScalar(data) || data->Count() < kZrqHeaderSize) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadBuffer, nullptr,
                 "Could not retrieve data string from specified I/O parameters to read ZRQ container.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data->GetString());
  // The length comes from Count() because the container holds zero bytes, the first at byte 11 in
  // the magic, so it cannot be measured as a text.
  const uint64_t length = data->Count();
  // Any header failure becomes 27 for the caller; the more specific code, such as 21 for a wrong
  // magic, appears only in the log. The two outputs are set after this point, so a refusal leaves
  // them as this function found them.
  if (CheckHeader(bytes, length, checkIntegrity, reading) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadBuffer, nullptr,
                 "ZRQ header check failed. Cannot read ZRQ container.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  *outBytes = bytes;
  *outLength = length;
  return ZORVA_OK;
}

// Where a section of a checked container lies, and how it is stored.
struct SectionPlace {
  uint64_t offset, length;
  uint8_t compression;
  // Points into the container's header, so it is valid only as long as the container bytes are.
  const uint8_t* digest;
};

// Needs a container whose layout has been checked. The extents come from the offsets and the
// buffer length, not from the header's length fields: with offsets 332 and 500 in a buffer of 900
// bytes, the info section has 168 bytes and the payload 400.
SectionPlace PlaceOf(const uint8_t* bytes, uint64_t length, int section) {
  const uint64_t infoOffset = LoadU32(bytes + ZRQ_HEADER_INFO_OFFSET);
  const uint64_t payloadOffset = LoadU32(bytes + ZRQ_HEADER_PAYLOAD_OFFSET);
  if (section == ZrqContainerReading::kInfoSection) {
    // The header's compression byte concerns the payload alone, so the info section is read as
    // uncompressed even when that byte says deflate.
    return {infoOffset, payloadOffset - infoOffset, ZRQ_COMPRESSION_NONE, bytes + ZRQ_HEADER_INFO_DIGEST};
  }
  return {payloadOffset, length - payloadOffset, bytes[ZRQ_HEADER_COMPRESSION], bytes + ZRQ_HEADER_PAYLOAD_DIGEST};
}

// One section of a checked container into `tree`: from what the pass
// prepared when it did, else as ZrqSerializer_ReadCompressedEncryptedParameterTree.
mlReturnCode ReadSection(const uint8_t* bytes, uint64_t length, int section, mlParameterTree& tree,
                         const char* password, uint32_t passwordLength, ZrqContainerReading::Section* prepared) {
  const SectionPlace place = PlaceOf(bytes, length, section);
  const uint8_t cipher = bytes[ZRQ_HEADER_CIPHER];
  // The pass has no way to return an error and had to finish the integrity digest anyway, so a
  // copy it could not get is reported only here.
  if (prepared != nullptr && prepared->copyRefused) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadEncrypted, nullptr,
                 "Could not allocate memory to decrypt ZRQ data.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The free functions pass null. A section is also not ready when integrity was not asked for and
  // the pass did not run, or when the pass left an unsuitable section alone; hashing and
  // decryption then happen in the call below.
  if (prepared == nullptr || !prepared->ready) {
    return ZrqSerializer_ReadCompressedEncryptedParameterTree(bytes + place.offset, place.length, 0, tree, nullptr,
                                                              place.compression, place.digest, cipher, password,
                                                              passwordLength, bytes + ZRQ_HEADER_SALT, kZrqSaltSize);
  }
  // The checks of that function, in its order, on the prepared digest.
  if (!DigestEquals(prepared->digest, place.digest)) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadEncrypted, nullptr,
                 cipher == ZRQ_CIPHER_NONE ? "Hash check failed on ZRQ data. Data currupted?"
                                           : "Hash check failed on decrypted data. Wrong password?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // The bytes are either the container's own or the decrypted copy. The copy stays with the
  // reading and is freed by _Release, so it must not be freed here.
  return ZrqSerializer_ReadCompressedParameterTree(prepared->plain, place.length, 0, tree, nullptr, place.compression);
}

}  // namespace

mlReturnCode ZrqSerializer_CheckZRQheader(const uint8_t* bytes, uint64_t length, bool checkIntegrity) {
  return CheckHeader(bytes, length, checkIntegrity, nullptr);
}

mlReturnCode ZrqSerializer_ReadZRQbuffer(const mlParameterTree* readParameters, const uint8_t** outBytes,
                                         uint64_t* outLength, bool checkIntegrity) {
  return ReadBuffer(readParameters, outBytes, outLength, checkIntegrity, nullptr);
}

mlReturnCode ZrqSerializer_ReadPayloadInfoTree(const mlParameterTree* readParameters, const uint8_t** outBytes,
                                               uint64_t* outLength, bool checkIntegrity, mlParameterTree& tree,
                                               const char* password, uint32_t passwordLength) {
  const mlReturnCode rc = ReadBuffer(readParameters, outBytes, outLength, checkIntegrity, nullptr);
  if (rc != ZORVA_OK) return rc;
  return ReadSection(*outBytes, *outLength, ZrqContainerReading::kInfoSection, tree, password, passwordLength,
                     nullptr);
}

mlReturnCode ZrqSerializer_ReadPayloadTree(const uint8_t* bytes, uint64_t length, mlParameterTree& tree,
                                           const char* password, uint32_t passwordLength) {
  // Cheap next to the section itself, and it keeps the offsets below safe
  // for any caller.
  if (ZrqSerializer_CheckZRQheader(bytes, length, false) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadPayload, nullptr,
                 "ZRQ header check failed. Cannot read ZRQ container.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // The header check above skips the integrity digest because this call compares the payload with
  // its own digest.
  return ReadSection(bytes, length, ZrqContainerReading::kPayloadSection, tree, password, passwordLength, nullptr);
}

mlReturnCode ZrqSerializer_ReadContainer(const uint8_t* bytes, uint64_t length, mlParameterTree& payloadInfo,
                                         mlParameterTree& payload, const char* password, uint32_t passwordLength) {
  // The local reading owns the decrypted copies, and its destructor frees them on return whether
  // or not the reading succeeded.
  ZrqContainerReading reading(password, passwordLength);
  return reading.ReadContainer(bytes, length, payloadInfo, payload);
}

mlReturnCode ZrqContainerReading::ReadPayloadInfoTree(const mlParameterTree* readParameters, bool checkIntegrity,
                                                      mlParameterTree& tree) {
  // The integrity pass releases too, but it does not run when integrity is not asked for or an
  // early header check fails. Without this call, sections prepared from a former container could
  // then be taken for those of the new one.
  _Release();
  // The members can serve as outputs although the pass resets them on its way, because ReadBuffer
  // writes them only after the header check has returned.
  const mlReturnCode rc = ReadBuffer(readParameters, &bytes_, &length_, checkIntegrity, this);
  if (rc != ZORVA_OK) {
    // With no container remembered, a following ReadPayloadTree refuses instead of reading
    // sections that failed their check.
    bytes_ = nullptr;
    length_ = 0;
    return rc;
  }
  return ReadSection(bytes_, length_, kInfoSection, tree, password_, passwordLength_, &sections_[kInfoSection]);
}

// Relies on the container remembered by an earlier successful header check. Without one, null goes
// to the free function, whose header check logs the refusal and which returns 27.
mlReturnCode ZrqContainerReading::ReadPayloadTree(mlParameterTree& tree) {
  // The container this reading has checked is not checked (hashed) again.
  if (bytes_ == nullptr) return ZrqSerializer_ReadPayloadTree(nullptr, 0, tree, password_, passwordLength_);
  return ReadSection(bytes_, length_, kPayloadSection, tree, password_, passwordLength_,
                     &sections_[kPayloadSection]);
}

mlReturnCode ZrqContainerReading::ReadContainer(const uint8_t* bytes, uint64_t length, mlParameterTree& payloadInfo,
                                                mlParameterTree& payload) {
  _Release();
  mlReturnCode rc = CheckHeader(bytes, length, true, this);
  // Returns the header check's own code, such as 13 or 21, whereas reading through the read
  // parameters turns each of these into 27.
  if (rc != ZORVA_OK) return rc;
  // Set only now because the integrity pass clears both members; setting them before the header
  // check would lose them.
  bytes_ = bytes;
  length_ = length;
  rc = ReadSection(bytes_, length_, kInfoSection, payloadInfo, password_, passwordLength_, &sections_[kInfoSection]);
  if (rc != ZORVA_OK) return rc;
  // Reached only when the info section was read. If the payload then fails, payloadInfo stays
  // filled.
  return ReadPayloadTree(payload);
}

mlReturnCode ZrqSerializer_ReadCompressedEncryptedParameterTree(
    const uint8_t* section, uint64_t sectionLength, uint64_t start, mlParameterTree& tree, uint64_t* consumed,
    uint8_t compression, const uint8_t* expectedDigest, uint8_t cipher, const char* password,
    uint32_t passwordLength, const uint8_t* salt, uint32_t saltLength) {
  // A null password is accepted with length 0, which means none; null with any other length is
  // refused.
  if (section == nullptr || expectedDigest == nullptr || start > sectionLength ||
      (password == nullptr && passwordLength != 0)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kReadEncrypted, nullptr);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  uint8_t digest[kZrqDigestSize];
  if (cipher == ZRQ_CIPHER_NONE) {
    // Unencrypted sections are verified too: a corrupted container must not
    // load with silently altered values.
    if (!ComputeSHA3_512(section, sectionLength, digest) || !DigestEquals(digest, expectedDigest)) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadEncrypted, nullptr,
                   "Hash check failed on ZRQ data. Data currupted?");
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    return ZrqSerializer_ReadCompressedParameterTree(section, sectionLength, start, tree, consumed, compression);
  }
  if (cipher != ZRQ_CIPHER_AES256CTR) {
    ML_LOG_ERROR(ZORVA_ERROR_FILE_READ_ERROR, kReadEncrypted, nullptr,
                 "Invalid encryption algorithm for ZRQ data. Data currupted?");
    return ZORVA_ERROR_FILE_READ_ERROR;
  }
  if (salt == nullptr || saltLength != kZrqSaltSize) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kReadEncrypted, nullptr);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Sections of encrypted containers are whole cipher blocks; the cipher
  // works on 32-bit lengths.
  if (sectionLength < kZrqCipherBlockSize || sectionLength > UINT32_MAX) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadEncrypted, nullptr,
                 "Hash check failed on decrypted data. Wrong password?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // Decryption works in place, and the section belongs to the caller and is read-only, so it needs
  // a buffer of its own.
  uint8_t* copy = static_cast<uint8_t*>(zorva::HostAllocate(sectionLength));
  if (copy == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadEncrypted, nullptr,
                 "Could not allocate memory to decrypt ZRQ data.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  std::memcpy(copy, section, sectionLength);
  {
    mlCipherAES256CTR aes;
    SetCipherKeyFromTwoBuffers(&aes, salt, saltLength, password, passwordLength);
    aes.Decrypt(copy, static_cast<uint32_t>(sectionLength));
  }  // the cipher wipes its key here
  mlReturnCode rc;
  // Counter mode decrypts under any key without noticing an error, so a wrong password shows only
  // in this digest. It must be compared before the bytes are parsed.
  if (!ComputeSHA3_512(copy, sectionLength, digest) || !DigestEquals(digest, expectedDigest)) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadEncrypted, nullptr,
                 "Hash check failed on decrypted data. Wrong password?");
    rc = ZORVA_ERROR_CURRUPTED_DATA;
  } else {
    rc = ZrqSerializer_ReadCompressedParameterTree(copy, sectionLength, start, tree, consumed, compression);
  }
  // The result is held in rc so that the copy is freed after a refusal as well as after parsing.
  zorva::HostFree(copy);
  return rc;
}

mlReturnCode ZrqSerializer_ReadCompressedParameterTree(const uint8_t* bytes, uint64_t length, uint64_t start,
                                                       mlParameterTree& tree, uint64_t* consumed,
                                                       uint8_t compression) {
  if (compression == ZRQ_COMPRESSION_NONE) return ZrqSerializer_ReadPlainParameterTree(bytes, length, start, tree, consumed);
  if (compression != ZRQ_COMPRESSION_DEFLATE) {
    ML_LOG_ERROR(ZORVA_ERROR_FILE_READ_ERROR, kReadCompressed, nullptr,
                 "Invalid compression algorithm for ZRQ data. Data currupted?");
    return ZORVA_ERROR_FILE_READ_ERROR;
  }
  // A null buffer or a start beyond the end becomes a null block of length 0, so no pointer
  // outside the buffer is formed and the raw-length check decides.
  const uint8_t* block = bytes != nullptr && start <= length ? bytes + start : nullptr;
  const uint64_t blockLength = block != nullptr ? length - start : 0;
  // No digest covers the raw length of a block the writer could not vouch
  // for: refuse an implausible one before allocating anything.
  const uint32_t rawLength = CompressedRawLengthChecked(block, blockLength);
  // Zero is the refusal value. A raw length of zero could not hold a tree record of at least 19
  // bytes in any case.
  if (rawLength == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadCompressed, nullptr, "The compressed ZRQ data is currupted.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  uint8_t* raw = static_cast<uint8_t*>(zorva::HostAllocate(rawLength));
  if (raw == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadCompressed, nullptr,
                 "Could not allocate %u bytes to decompress ZRQ data.", rawLength);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  std::memset(raw, 0, rawLength);
  mlReturnCode rc;
  if (!DecompressWithLengthHeader(block, blockLength, raw, rawLength)) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadCompressed, nullptr,
                 "The compressed ZRQ data could not be decompressed. Currupted data?");
    rc = ZORVA_ERROR_CURRUPTED_DATA;
  } else {
    // The start offset was used up in finding the compressed block, so the record begins at 0 of
    // the inflated buffer. *consumed then counts inflated bytes, not bytes of the stored block.
    rc = ZrqSerializer_ReadPlainParameterTree(raw, rawLength, 0, tree, consumed);
  }
  zorva::HostFree(raw);
  return rc;
}

mlReturnCode ZrqSerializer_ReadPlainParameterTree(const uint8_t* bytes, uint64_t length, uint64_t position,
                                                  mlParameterTree& tree, uint64_t* consumed) {
  // Starts at depth 0, so the nesting limit counts from the given tree.
  return ReadTreeRecord(bytes, length, position, tree, consumed, 0);
}

mlReturnCode ZrqSerializer_ReadParameter(const uint8_t* bytes, uint64_t length, uint64_t position,
                                         mlParameterTree& tree) {
  return ReadParameterRecord(bytes, length, position, tree, nullptr);
}
