// fixed_text.h - text of fixed capacity, stored inside records.
//
// FixedText<N> holds at most N - 1 characters and a terminating zero in its
// own array; longer texts are cut silently, never refused. It allocates
// nothing and is copied byte for byte. The unused bytes are kept zero so
// that a record holding one has defined contents. FixedText<64> holds
// component, parameter and tree names, FixedText<80> the function and file
// names of log entries.
#ifndef ZORVA_CORE_CORE_FIXED_TEXT_H
#define ZORVA_CORE_CORE_FIXED_TEXT_H

#include <cstdint>
#include <cstring>

#include "zorva_core/core/ml_string.h"

template <uint64_t N>
class FixedText {
  static_assert(N >= 2, "a fixed text holds at least one character");

 public:
  static constexpr uint64_t kMaxCount = N - 1;

  FixedText() { Clear(); }
  // A copy of the first min(strlen, N - 1) characters; null gives empty.
  FixedText(const char* text) { Set(text); }  // NOLINT: implicit like a literal
  explicit FixedText(const mlString& text) { Set(text); }

  // Keeps min(n, N - 1) bytes of `text` (stops early at a zero byte); null
  // gives the empty text.
  void Set(const char* text, uint64_t n) {
    uint64_t k = 0;
    if (text != nullptr) {
      while (k < n && k < kMaxCount && text[k] != '\0') ++k;
      std::memmove(text_, text, k);
    }
    std::memset(text_ + k, 0, N - k);
    length_ = k;
  }
  void Set(const char* text) { Set(text, kMaxCount); }
  void Set(const mlString& text) { Set(text.CStr(), text.Count()); }
  FixedText& operator=(const char* text) {
    Set(text);
    return *this;
  }

  // Appends, cutting the total at N - 1 characters.
  void Append(const char* text) {
    if (text == nullptr) return;
    uint64_t k = length_;
    while (k < kMaxCount && *text != '\0') text_[k++] = *text++;
    text_[k] = '\0';
    length_ = k;
  }

  void Clear() {
    std::memset(text_, 0, N);
    length_ = 0;
  }

  const char* CStr() const { return text_; }
  // Number of characters, at most N - 1.
  uint64_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  // The text as an mlString.
  mlString ToString() const { return mlString(text_, length_); }

  bool operator==(const FixedText& other) const {
    return length_ == other.length_ && std::memcmp(text_, other.text_, length_) == 0;
  }
  bool operator!=(const FixedText& other) const { return !(*this == other); }

 private:
  uint64_t length_;
  char text_[N];
};

typedef FixedText<64> FixedText64;
typedef FixedText<80> FixedText80;

#endif  // ZORVA_CORE_CORE_FIXED_TEXT_H
