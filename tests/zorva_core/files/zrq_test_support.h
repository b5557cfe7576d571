// zrq_test_support.h - helpers shared by the ZRQ container and serializer tests.
#ifndef TESTS_ZORVA_CORE_FILES_ZRQ_TEST_SUPPORT_H
#define TESTS_ZORVA_CORE_FILES_ZRQ_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/files/zrq_container.h"

namespace zrq_test {

using Bytes = std::vector<uint8_t>;

// Builds, alters and compares ZRQ containers in memory. Write turns two parameter trees into
// container bytes, Read parses bytes back into trees, and Describe renders a tree as text so that
// two trees can be compared as strings. A test that mutates bytes uses the Put helpers and then
// one of the digest helpers, since a changed byte would otherwise stop at a digest comparison.
// LogCapture records the messages logged meanwhile; it creates and destroys the process-wide
// logger, so two captures must not be alive at once.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes Fixture(const char* name) { return ReadFile(std::string(ZORVA_TEST_DATA_DIR) + "/zrq/" + name); }

// SHA3-512 by OpenSSL, so digests are checked against an implementation we
// did not write.
inline void Sha3_512(const std::vector<std::pair<const uint8_t*, size_t>>& pieces, uint8_t* out) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // A failed ASSERT returns from the enclosing function and therefore needs one that returns void,
  // which is why the digest comes back through out. The caller provides 64 bytes there.
  ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha3_512(), nullptr), 1);
  // The pieces are hashed as one continuous message, so a caller can leave out a range in the
  // middle without copying the rest together.
  for (const auto& piece : pieces) ASSERT_EQ(EVP_DigestUpdate(ctx, piece.first, piece.second), 1);
  unsigned int n = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, &n), 1);
  EVP_MD_CTX_free(ctx);
}

// Little-endian: the bytes 78 56 34 12 give 0x12345678. Each byte is widened to uint32_t first,
// because shifting a promoted int by 24 could reach its sign bit. The caller ensures that at + 3
// lies inside b.
inline uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void Put64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Recomputes the header digest and the integrity digest (the section
// digests stay as they are), so a mutation reaches the check behind them.
inline void FixHeaderDigests(Bytes& b) {
  // Stops short buffers before the fixed offsets are used; b.size() - 332 is unsigned and would
  // wrap around below 332 bytes.
  ASSERT_GE(b.size(), size_t{kZrqHeaderSize});
  // The header digest covers bytes 0 to 203 and is stored in 204 to 267. It has to be renewed
  // first, because the integrity digest also covers those 64 bytes.
  Sha3_512({{b.data(), 204}}, b.data() + 204);
  // The integrity digest leaves out its own slot, bytes 268 to 331, and covers what lies before
  // and after it.
  Sha3_512({{b.data(), 268}, {b.data() + 332, b.size() - 332}}, b.data() + 268);
}

// Also the section digests of an unencrypted container.
inline void FixAllDigests(Bytes& b) {
  // The info section ends where the payload section starts, and the payload runs to the end of the
  // buffer. The offsets must be in ascending order and inside b, since the lengths are unsigned
  // differences.
  const uint32_t infoOffset = Get32(b, 52), payloadOffset = Get32(b, 60);
  Sha3_512({{b.data() + infoOffset, payloadOffset - infoOffset}}, b.data() + 76);
  Sha3_512({{b.data() + payloadOffset, b.size() - payloadOffset}}, b.data() + 140);
  // Comes last: the section digests at 76 and 140 lie within the first 204 bytes, which the header
  // digest covers.
  FixHeaderDigests(b);
}

// Entries of the process-wide message log during the scope.
class LogCapture {
 public:
  struct Entry {
    int32_t level;
    mlReturnCode code;
    std::string message;
    std::string function;
  };
  // The logger is given this object's address as user data, so the object must stay where it is
  // while the callback is set; copying is deleted for that reason.
  LogCapture() {
    EXPECT_EQ(mlLog_CreateLogger(), ZORVA_OK);
    mlLog_SetCallbackLevel(ML_LOG_LEVEL_VERBOSE);
    EXPECT_EQ(mlLog_SetCallback(&LogCapture::Collect, this, false), ZORVA_OK);
  }
  ~LogCapture() { mlLog_DestroyLogger(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<Entry>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }
  bool Has(mlReturnCode code, const std::string& message) const {
    for (const Entry& e : entries_) {
      if (e.code == code && e.message == message) return true;
    }
    return false;
  }
  bool HasMessage(const std::string& message) const {
    for (const Entry& e : entries_) {
      if (e.message == message) return true;
    }
    return false;
  }
  bool AnyContains(const std::string& text) const {
    for (const Entry& e : entries_) {
      if (e.message.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string Dump() const {
    std::string s;
    for (const Entry& e : entries_) s += std::to_string(e.code) + " " + e.function + ": " + e.message + "\n";
    return s;
  }

 private:
  // Static, so that it fits a plain function pointer; user carries the instance. The texts are
  // copied into owned strings, and the message is taken with its count, so an embedded zero byte
  // would not cut it short.
  static void Collect(const mlMessageLogEntry* entry, void* user) {
    static_cast<LogCapture*>(user)->entries_.push_back(
        Entry{entry->level, entry->code, std::string(entry->message.CStr(), entry->message.Count()),
              entry->function.CStr()});
  }
  std::vector<Entry> entries_;
};

// Writes a container and hands it back as standard bytes.
inline mlReturnCode Write(const mlParameterTree& info, const mlParameterTree& payload, bool compress,
                          const std::string& password, Bytes* out) {
  mlVector<uint8_t> output;
  // A non-empty password is what requests encryption.
  const mlReturnCode rc = ZrqSerializer_WriteInMemoryFile(info, payload, output, compress, !password.empty(),
                                                          password.data(), uint32_t(password.size()));
  // Also runs when the write fails, so out then holds whatever the serializer left in output, not
  // the caller's earlier bytes.
  out->assign(output.begin(), output.end());
  return rc;
}

inline mlReturnCode Read(const Bytes& b, mlParameterTree& info, mlParameterTree& payload,
                         const std::string& password = "") {
  return ZrqSerializer_ReadContainer(b.data(), b.size(), info, payload, password.data(),
                                     uint32_t(password.size()));
}

// A readable description of a tree in insertion order (name, type, array
// flag, count and the data bytes of every parameter), for equality checks
// that show the difference.
inline void Describe(const mlParameterTree& tree, const std::string& indent, std::string* out) {
  *out += indent + "[" + tree.Name().CStr() + "]\n";
  // The a or s flag keeps a one-element array distinct from a scalar with the same bytes.
  for (const mlParameter* p : tree.Parameters()) {
    *out += indent + "  " + p->NameCStr() + " t" + std::to_string(p->Type()) + (p->IsArray() ? " a" : " s") +
            std::to_string(p->Count()) + " ";
    const uint8_t* data = nullptr;
    size_t n = 0;
    if (p->Type() == PARAM_TYPE_STRING) {
      data = reinterpret_cast<const uint8_t*>(p->GetString());
      n = p->Count();
    } else if (p->Type() != PARAM_TYPE_NONE) {
      // Asks with the parameter's own type and count. A parameter of type NONE skips both
      // branches, so n stays 0 and no data bytes are printed.
      data = static_cast<const uint8_t*>(p->GetDataPointer(p->Type(), p->Count()));
      n = size_t(p->Count()) * ParameterElementSize(p->Type());
    }
    static const char* digits = "0123456789abcdef";
    // Long arrays are summarised by a digest of their bytes.
    if (n > 64) {
      uint8_t d[64];
      Sha3_512({{data, n}}, d);
      // Prints the first 16 of the 64 digest bytes, 32 hex digits. Arrays of up to 64 bytes are
      // printed in full instead.
      for (size_t i = 0; i < 16; ++i) *out += std::string(1, digits[d[i] >> 4]) + digits[d[i] & 15];
    } else {
      for (size_t i = 0; i < n; ++i) *out += std::string(1, digits[data[i] >> 4]) + digits[data[i] & 15];
    }
    *out += "\n";
  }
  // Subtrees follow the parameters, indented by two more spaces, so the text shows the order
  // within each group but not how the two groups were interleaved.
  for (const mlParameterTree* s : tree.Subtrees()) Describe(*s, indent + "  ", out);
}

inline std::string Describe(const mlParameterTree& tree) {
  std::string s;
  Describe(tree, "", &s);
  return s;
}

}  // namespace zrq_test

#endif  // TESTS_ZORVA_CORE_FILES_ZRQ_TEST_SUPPORT_H
