// ml_string.cpp - the library's string.
#include "zorva_core/core/ml_string.h"

#include <cstring>

#include "zorva_core/core/fatal_error.h"
#include "zorva_core/core/host_memory.h"

namespace {

// Keeps a text either in the object's own 8 bytes or in one host block, with data_ pointing at
// whichever is live. Constructors go through _Init, or take over another string's block when moved
// from. Growth goes through Reserve or through Replace, which both fill a new block before freeing
// the old one. Append and Concat are built on Replace, and both equality operators on Compare.
// length_ counts the terminating zero, so each edit writes that zero and sets length_ together.
inline char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

inline uint64_t Min(uint64_t a, uint64_t b) { return a < b ? a : b; }

inline char* NewBlock(uint64_t bytes) { return static_cast<char*>(zorva::HostAllocateOrDie(bytes)); }

[[noreturn]] void OutOfRange() { mlFatalStop(zorva::kFatalOutOfRange); }

}  // namespace

// Overwrites data_ without looking at it, so a caller that still owns a block must free it or hand
// it over first.
void mlString::_Init(uint64_t n) {
  if (n == kNoPosition) n = 0;
  // Seven characters and the zero fill the 8 inline bytes exactly; n = 8 is the first to allocate,
  // with a 9-byte block.
  if (n > 7) {
    // n + 1 cannot overflow here: n == all ones was mapped to 0 above.
    data_ = NewBlock(n + 1);
    capacity_ = n + 1;
  } else {
    data_ = inline_;
    capacity_ = sizeof(inline_);
  }
  data_[0] = '\0';
  length_ = 1;
}

// The pointer comparison is the only record of ownership. data_ is left dangling, so callers other
// than the destructor must set it again at once.
void mlString::_FreeBlock() {
  if (data_ != inline_) zorva::HostFree(data_);
}

mlString::mlString(const char* text) {
  uint64_t n = text == nullptr ? 0 : std::strlen(text);
  _Init(n);
  if (n != 0) {
    std::memcpy(data_, text, n);
    data_[n] = '\0';
    length_ = n + 1;
  }
}

mlString::mlString(const char* buffer, uint64_t n) {
  if (buffer == nullptr) n = 0;
  _Init(n);
  if (n != 0) {
    std::memcpy(data_, buffer, n);
    data_[n] = '\0';
    length_ = n + 1;
  }
}

mlString::mlString(const mlString& other) {
  _Init(other.Count());
  // length_ includes the zero, so this one copy also terminates the new text, even when the source
  // is empty.
  std::memcpy(data_, other.data_, other.length_);
  length_ = other.length_;
}

mlString::mlString(mlString&& other) noexcept {
  if (other.data_ == other.inline_) {
    data_ = inline_;
    capacity_ = sizeof(inline_);
    // Inline text has to be copied: its address belongs to the other object, so taking the pointer
    // would tie this string to the other's lifetime.
    std::memcpy(inline_, other.inline_, sizeof(inline_));
    length_ = other.length_;
  } else {
    data_ = other.data_;
    length_ = other.length_;
    capacity_ = other.capacity_;
  }
  // Points the other back at its inline buffer, so a block taken above has one owner and is freed
  // once.
  other._Init(0);
}

mlString::~mlString() { _FreeBlock(); }

mlString& mlString::operator=(const mlString& other) {
  if (this != &other) Assign(other.data_, other.Count());
  return *this;
}

mlString& mlString::operator=(mlString&& other) noexcept {
  // Without this check a self-move would free the block and then adopt the freed pointer.
  if (this == &other) return *this;
  _FreeBlock();
  if (other.data_ == other.inline_) {
    data_ = inline_;
    capacity_ = sizeof(inline_);
    std::memcpy(inline_, other.inline_, sizeof(inline_));
    length_ = other.length_;
  } else {
    data_ = other.data_;
    length_ = other.length_;
    capacity_ = other.capacity_;
  }
  other._Init(0);
  return *this;
}

mlString& mlString::operator=(const char* text) {
  // Null empties the string here, whereas Assign leaves the text unchanged on null.
  if (text == nullptr) {
    Resize(0);
  } else {
    Assign(text, std::strlen(text));
  }
  return *this;
}

void mlString::Reserve(uint64_t n) {
  // capacity_ is at least 8, so the subtraction cannot wrap.
  if (n == kNoPosition || capacity_ - 1 >= n) return;
  char* block = NewBlock(n + 1);
  std::memcpy(block, data_, length_);
  _FreeBlock();
  data_ = block;
  capacity_ = n + 1;
}

void mlString::Assign(const char* buffer, uint64_t n) {
  if (buffer == nullptr) return;
  // A source inside this string is shorter than the capacity, so Reserve
  // keeps the block and memmove handles the overlap.
  Reserve(n);
  std::memmove(data_, buffer, n);
  data_[n] = '\0';
  length_ = n + 1;
}

uint64_t mlString::Resize(uint64_t n, char fill) {
  uint64_t count = Count();
  if (n < count) {
    data_[n] = '\0';
    length_ = n + 1;
  } else if (n > count) {
    // Must come before the fill, because it may replace data_.
    Reserve(n);
    std::memset(data_ + count, static_cast<unsigned char>(fill), n - count);
    data_[n] = '\0';
    length_ = n + 1;
  }
  return n + 1;
}

void mlString::Erase(uint64_t pos, uint64_t n) {
  uint64_t count = Count();
  if (pos > count) OutOfRange();
  // Comparing with what is left after pos, rather than adding pos + n, keeps a huge n such as
  // kNoPosition from overflowing.
  uint64_t removed = Min(n, count - pos);
  if (removed == 0) return;
  // The tail, with its terminating zero, moves down.
  std::memmove(data_ + pos, data_ + pos + removed, count - pos - removed + 1);
  length_ -= removed;
}

void mlString::Replace(uint64_t pos, uint64_t n, const char* buffer, uint64_t len) {
  uint64_t count = Count();
  if (pos > count) OutOfRange();
  if (buffer == nullptr) return;
  uint64_t removed = Min(n, count - pos);
  uint64_t tail = count - pos - removed;
  uint64_t new_count = count - removed + len;
  // Example: replacing 2 characters at 1 of "abcdef" by "XYZ" gives removed 2, tail 3 and
  // new_count 7. 8 bytes fit inline, so "def" moves from 3 to 4 and the result is "aXYZdef".
  if (new_count + 1 > capacity_) {
    // Head, insertion and tail are gathered in a new block before the old
    // one goes, so an insertion taken from this string stays readable.
    char* block = NewBlock(new_count + 1);
    std::memcpy(block, data_, pos);
    std::memcpy(block + pos, buffer, len);
    std::memcpy(block + pos + len, data_ + pos + removed, tail);
    block[new_count] = '\0';
    _FreeBlock();
    data_ = block;
    capacity_ = new_count + 1;
    length_ = new_count + 1;
    return;
  }
  // In place. Moving the tail would overwrite an insertion that lies inside
  // this string, so such an insertion is first copied aside.
  const char* source = buffer;
  char* copy = nullptr;
  // Tests for overlap with the whole capacity, not just the text in use.
  if (len != 0 && buffer < data_ + capacity_ && buffer + len > data_) {
    copy = NewBlock(len);
    std::memcpy(copy, buffer, len);
    source = copy;
  }
  // The tail moves before the insertion is written, since an insertion longer than the removed
  // part would overwrite the tail's start.
  std::memmove(data_ + pos + len, data_ + pos + removed, tail);
  std::memcpy(data_ + pos, source, len);
  data_[new_count] = '\0';
  length_ = new_count + 1;
  if (copy != nullptr) zorva::HostFree(copy);
}

void mlString::Append(const char* text) {
  if (text != nullptr) Append(text, std::strlen(text));
}

mlString mlString::Concat(const mlString& a, const mlString& b) {
  mlString result;
  // Reserving the sum first lets both Replace calls work in place: counts 5 and 4 give a 10-byte
  // block, filled exactly.
  result.Reserve(a.Count() + b.Count());
  result.Replace(result.Count(), 0, a.data_, a.Count());
  result.Replace(result.Count(), 0, b.data_, b.Count());
  return result;
}

mlString mlString::Substring(const mlString& s, uint64_t pos, uint64_t n) {
  uint64_t count = s.Count();
  if (pos >= count) OutOfRange();
  return mlString(s.data_ + pos, Min(n, count - pos));
}

uint64_t mlString::CopyOut(char* dest, uint64_t n, uint64_t pos) const {
  uint64_t count = Count();
  if (pos >= count) OutOfRange();
  uint64_t copied = Min(n, count - pos);
  std::memmove(dest, data_ + pos, copied);
  return copied;
}

int mlString::Compare(uint64_t pos, uint64_t n, const char* text, uint64_t len) const {
  uint64_t count = Count();
  if (n != 0 && pos >= count) OutOfRange();
  if (text == nullptr) return 0;
  // n == 0 is handled apart because pos may then lie beyond count, where count - pos would wrap to
  // a huge value.
  uint64_t own = n == 0 ? 0 : Min(n, count - pos);
  uint64_t common = Min(own, len);
  if (common != 0) {
    int c = std::memcmp(data_ + pos, text, common);
    // memcmp promises only a sign, so the result is narrowed to -1 or 1.
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // The common bytes are equal here, so length decides: "abc" against "abcd" gives -1.
  if (own < len) return -1;
  if (own > len) return 1;
  return 0;
}

int mlString::Compare(const mlString& other) const {
  return Compare(0, Count(), other.data_, other.Count());
}

bool mlString::IsEqual(const mlString& a, const mlString& b) {
  // Compare gives opposite signs when its operands are swapped, so both results are non-negative
  // only when both are 0.
  return a.Compare(b) >= 0 && b.Compare(a) >= 0;
}

bool mlString::IsEqualNoCase(const mlString& a, const mlString& b) {
  if (a.length_ != b.length_) return false;
  for (uint64_t i = 0; i + 1 < a.length_; ++i) {
    if (FoldCase(a.data_[i]) != FoldCase(b.data_[i])) return false;
  }
  return true;
}

bool mlString::IsEqualNoCase(const mlString& a, const char* b) {
  if (b == nullptr) return a.Empty();
  uint64_t i = 0;
  for (; i + 1 < a.length_; ++i) {
    // The zero test comes first so that b is not read past its end; a zero byte inside a therefore
    // never matches.
    if (b[i] == '\0' || FoldCase(a.data_[i]) != FoldCase(b[i])) return false;
  }
  // All of a matched; b must end here too, or a is only a prefix of it.
  return b[i] == '\0';
}

uint64_t mlString::FindFirstOf(const char* characters, uint64_t pos) const {
  if (characters == nullptr || characters[0] == '\0') return kNoPosition;
  uint64_t count = Count();
  for (uint64_t i = pos; i < count; ++i) {
    // strchr also finds the set's own terminator, so without the first test a zero byte in the
    // text would count as a match.
    if (data_[i] != '\0' && std::strchr(characters, data_[i]) != nullptr) return i;
  }
  return kNoPosition;
}
