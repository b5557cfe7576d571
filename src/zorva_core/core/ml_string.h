// ml_string.h - the library's growable byte string with an inline buffer.
//
// An mlString owns its characters: up to 7 characters (and the zero) live in
// an inline buffer, longer texts in one host block of exactly the size they
// need (no over-allocation). "Length" counts the terminating zero, so an empty
// string has length 1; "count" is the number of characters. Text is 8-bit and
// always zero-terminated. Running out of memory ends in the fatal allocation
// stop, a position outside the text in the fatal range stop: no operation
// returns an error. A string belongs to one thread at a time.
#ifndef ZORVA_CORE_CORE_ML_STRING_H
#define ZORVA_CORE_CORE_ML_STRING_H

#include <cstdint>

class mlString {
 public:
  // "All ones": no position / no limit, as in npos.
  static constexpr uint64_t kNoPosition = ~static_cast<uint64_t>(0);

  // The empty string, inline.
  mlString() noexcept { _Init(0); }
  // A copy of a C string; null gives the empty string.
  mlString(const char* text);  // NOLINT: implicit by design, like a literal
  // A copy of n bytes at `buffer` (null buffer: empty).
  mlString(const char* buffer, uint64_t n);
  // Deep copy: exactly the source's characters are reserved.
  mlString(const mlString& other);
  // Takes the other's heap block (or copies its inline text); other becomes empty.
  mlString(mlString&& other) noexcept;
  ~mlString();

  mlString& operator=(const mlString& other);
  mlString& operator=(mlString&& other) noexcept;
  mlString& operator=(const char* text);

  // Characters, always zero-terminated; never null.
  const char* CStr() const { return data_; }
  const char* Data() const { return data_; }
  char* Data() { return data_; }
  // Number of characters (length - 1).
  uint64_t Count() const { return length_ - 1; }
  // Number of characters plus the terminating zero (1 when empty).
  uint64_t Length() const { return length_; }
  // Bytes available at Data(), terminating zero included (8 while inline).
  uint64_t Capacity() const { return capacity_; }
  bool Empty() const { return length_ <= 1; }
  bool IsInline() const { return data_ == inline_; }
  // Unchecked access to character i < Count().
  char operator[](uint64_t i) const { return data_[i]; }

  // Room for n characters: when Capacity() - 1 < n a block of exactly n + 1
  // bytes replaces the old one, text kept. n = kNoPosition does nothing.
  void Reserve(uint64_t n);
  // The text becomes n bytes of `buffer` (overlapping sources are safe); null
  // buffer: unchanged.
  void Assign(const char* buffer, uint64_t n);
  // Cuts at n, or pads with `fill` to n characters (reserving exactly n + 1).
  // Returns n + 1.
  uint64_t Resize(uint64_t n, char fill = '\0');
  // Removes min(n, Count() - pos) characters at pos. pos > Count(): fatal.
  void Erase(uint64_t pos, uint64_t n);
  // Replaces min(n, Count() - pos) characters at pos by len bytes of buffer;
  // pos = Count() appends. pos > Count(): fatal. Null buffer: unchanged. The
  // inserted bytes may lie inside this string.
  void Replace(uint64_t pos, uint64_t n, const char* buffer, uint64_t len);
  // Appends len bytes (Replace at the end).
  void Append(const char* buffer, uint64_t len) { Replace(Count(), 0, buffer, len); }
  // Appends a C string; null appends nothing.
  void Append(const char* text);
  void Append(const mlString& other) { Append(other.data_, other.Count()); }
  void Append(char c) { Append(&c, 1); }
  // Empties the text; the block stays.
  void Clear() { Resize(0); }

  // A new string a + b, with exactly count(a) + count(b) characters reserved.
  static mlString Concat(const mlString& a, const mlString& b);
  // A new string of min(n, count - pos) characters from pos. pos >= Count()
  // (also pos 0 of an empty string): fatal.
  static mlString Substring(const mlString& s, uint64_t pos, uint64_t n);

  // Copies min(n, Count() - pos) characters from pos to dest, without a
  // terminating zero (overlap-safe); returns the number copied. pos >=
  // Count(): fatal, so callers copy out of non-empty strings only.
  uint64_t CopyOut(char* dest, uint64_t n, uint64_t pos) const;

  // Byte-wise, case-sensitive compare of the substring (pos, min(n, Count() -
  // pos)) with len bytes of text: negative, 0 or positive (a shorter equal
  // prefix is -1, a longer one 1). n != 0 with pos >= Count(): fatal. Null
  // text: 0.
  int Compare(uint64_t pos, uint64_t n, const char* text, uint64_t len) const;
  // Compare of the whole string with the whole other (safe for empty strings).
  int Compare(const mlString& other) const;
  // Equal byte for byte (the string set's equality).
  static bool IsEqual(const mlString& a, const mlString& b);
  // Equal ignoring ASCII case; a null C string equals only the empty string.
  static bool IsEqualNoCase(const mlString& a, const mlString& b);
  static bool IsEqualNoCase(const mlString& a, const char* b);

  // First position >= pos whose character is one of `characters`;
  // kNoPosition when there is none, when the set is null or empty, or when
  // pos >= Count().
  uint64_t FindFirstOf(const char* characters, uint64_t pos = 0) const;

  bool operator==(const mlString& other) const { return IsEqual(*this, other); }
  bool operator!=(const mlString& other) const { return !IsEqual(*this, other); }

 private:
  // Empty with room for n characters; does not free an earlier block.
  void _Init(uint64_t n);
  void _FreeBlock();

  char* data_;
  uint64_t length_;
  uint64_t capacity_;
  char inline_[8];
};

#endif  // ZORVA_CORE_CORE_ML_STRING_H
