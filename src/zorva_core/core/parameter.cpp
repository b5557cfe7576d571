// parameter.cpp - typed parameter values: copies, arrays, getters, comparison.
#include "zorva_core/core/parameter.h"

#include <cmath>
#include <cstring>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/text_functions.h"

// Keeps one typed value in an 8-byte union plus a byte vector, and copies, reads and compares such
// values. Each setter first clears the old value, then writes type, count and payload, so these
// three agree when it returns. Number getters go through _SingleValueAddress, which hides whether
// a lone value sits in the union or in the first bytes of the vector, and Load then reads it from
// there. Whenever the vector gets a new block, the pointer in the union has to be taken again from
// that vector. The two atomic counters are shared by the whole process and touched by constructors
// and the destructor, not by assignment.
std::atomic<uint32_t> mlParameter::constructions_{0};
std::atomic<uint32_t> mlParameter::destructions_{0};

namespace {

constexpr uint64_t kMaxCount = 0xFFFFFFFFull;

// Relies on the element codes being contiguous from 2 to 8. NONE (0) and STRING (1) fall below the
// range, so code that passes this test gets a non-zero size from ParameterElementSize.
bool IsElementType(int32_t type) { return type >= PARAM_TYPE_INT8 && type <= PARAM_TYPE_FP64; }

// Independent of the locale: 'Q' (81) becomes 81 - 65 + 97 = 113, 'q'. Bytes outside A to Z, UTF-8
// sequences included, pass through unchanged.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// n bytes of two texts equal ignoring ASCII case; null counts as empty.
bool TextsEqualNoCase(const uint8_t* a, uint64_t a_bytes, const uint8_t* b, uint64_t b_bytes, uint64_t n) {
  if (n == 0) return true;
  // A block shorter than the count claims compares as unequal instead of being read past its end.
  if (a == nullptr || b == nullptr || a_bytes < n || b_bytes < n) return false;
  for (uint64_t i = 0; i < n; ++i) {
    if (FoldAscii(static_cast<char>(a[i])) != FoldAscii(static_cast<char>(b[i]))) return false;
  }
  return true;
}

// Copies the bytes out because array elements lie in a plain byte block; memcpy needs neither
// alignment nor a matching object type at that address.
template <typename T>
T Load(const void* at) {
  T v;
  std::memcpy(&v, at, sizeof(T));
  return v;
}

// One element pair of type 2 to 8. Floating-point pairs are equal only when
// the difference is below the tolerance, so a NaN difference is unequal.
bool ElementsEqual(int32_t type, const void* a, const void* b, double tolerance) {
  switch (type) {
    case PARAM_TYPE_INT8:
    case PARAM_TYPE_BOOL:
      // BOOL compares the stored bytes, not their truth: 1 and 2 both read as true but are unequal
      // here.
      return Load<uint8_t>(a) == Load<uint8_t>(b);
    case PARAM_TYPE_INT16:
      return Load<int16_t>(a) == Load<int16_t>(b);
    case PARAM_TYPE_INT32:
      return Load<int32_t>(a) == Load<int32_t>(b);
    case PARAM_TYPE_INT64:
      return Load<int64_t>(a) == Load<int64_t>(b);
    case PARAM_TYPE_FP32: {
      float difference = Load<float>(a) - Load<float>(b);
      // The comparison is strict, so with tolerance 0 even identical values are unequal (0 > 0 is
      // false), and so are two infinities of the same sign, whose difference is NaN.
      return tolerance > std::fabs(static_cast<double>(difference));
    }
    case PARAM_TYPE_FP64:
      return tolerance > std::fabs(Load<double>(a) - Load<double>(b));
    default:
      return false;
  }
}

}  // namespace

mlParameter::mlParameter() : type_(PARAM_TYPE_NONE), array_(0), count_(0) {
  value_.bits = 0;
  constructions_.fetch_add(1, std::memory_order_relaxed);
}

mlParameter::mlParameter(const char* name) : mlParameter() { name_.Set(name); }

mlParameter::mlParameter(const char* name, const char* text) : mlParameter() {
  name_.Set(name);
  SetValue_str(text);
}

mlParameter::mlParameter(const char* name, const mlString& text) : mlParameter() {
  name_.Set(name);
  SetValue_str(text.CStr(), text.Count());
}

mlParameter::mlParameter(const FixedText64& name, const char* text) : mlParameter() {
  name_ = name;
  SetValue_str(text);
}

// Delegating first gives the fields defined values and counts the construction once; the
// assignment then does the copying.
mlParameter::mlParameter(const mlParameter& other) : mlParameter() { *this = other; }

mlParameter& mlParameter::operator=(const mlParameter& other) {
  if (this == &other) return *this;
  name_ = other.name_;
  type_ = other.type_;
  array_ = other.array_;
  count_ = other.count_;
  // Copies all 8 bytes, which is final for an inline scalar. For an array or STRING this is still
  // the source's pointer, and the branches below must replace it.
  value_ = other.value_;
  data_.Assign(other.data_.begin(), other.data_.end());
  if (!data_.Empty()) {
    bool points_at_data = (array_ != 0 && IsElementType(type_)) || (array_ == 0 && type_ == PARAM_TYPE_STRING);
    if (points_at_data) {
      value_.pointer = data_.Data();
    } else {
      // Data the layout does not explain: drop the value rather than keep a
      // pointer into the source.
      type_ = PARAM_TYPE_NONE;
      value_.bits = 0;
    }
  } else if (array_ != 0 || type_ == PARAM_TYPE_STRING) {
    value_.pointer = nullptr;
  }
  return *this;
}

mlParameter::~mlParameter() { destructions_.fetch_add(1, std::memory_order_relaxed); }

void mlParameter::_ClearValue() {
  type_ = PARAM_TYPE_NONE;
  count_ = 0;
  data_.Deallocate();
  value_.bits = 0;
}

void mlParameter::WipeData() {
  volatile uint8_t* bytes = data_.Data();
  for (uint64_t i = 0; i < data_.Count(); ++i) bytes[i] = 0;
}

void mlParameter::Clear() {
  _ClearValue();
  array_ = 0;
}

// Clear zeroes all 8 value bytes before the caller stores a narrower member, so no bytes of an
// earlier value or pointer remain beside an INT8 or INT16.
void mlParameter::_BeginScalar(int32_t type) {
  Clear();
  type_ = type;
  count_ = 1;
}

void mlParameter::SetValue_int8(int8_t v) {
  _BeginScalar(PARAM_TYPE_INT8);
  value_.i8 = v;
}

void mlParameter::SetValue_int16(int16_t v) {
  _BeginScalar(PARAM_TYPE_INT16);
  value_.i16 = v;
}

void mlParameter::SetValue_int32(int32_t v) {
  _BeginScalar(PARAM_TYPE_INT32);
  value_.i32 = v;
}

void mlParameter::SetValue_int64(int64_t v) {
  _BeginScalar(PARAM_TYPE_INT64);
  value_.i64 = v;
}

void mlParameter::SetValue_bool(bool v) { SetValue_boolByte(v ? 1 : 0); }

void mlParameter::SetValue_boolByte(uint8_t v) {
  _BeginScalar(PARAM_TYPE_BOOL);
  value_.b = v;
}

void mlParameter::SetValue_fp32(float v) {
  _BeginScalar(PARAM_TYPE_FP32);
  value_.f32 = v;
}

void mlParameter::SetValue_fp64(double v) {
  _BeginScalar(PARAM_TYPE_FP64);
  value_.f64 = v;
}

void mlParameter::SetValue_str(const char* text) { SetValue_str(text, text == nullptr ? 0 : std::strlen(text)); }

void mlParameter::SetValue_str(const char* text, uint64_t n) {
  if (text == nullptr) n = 0;
  // The count field is 32 bits wide.
  if (n > kMaxCount) n = kMaxCount;
  // The text may lie in this parameter's own data: build the block first
  // (copied, not zeroed first: model files held here are megabytes).
  mlVector<uint8_t> block;
  // Room for the text and its terminator at once, so that PushBack does not have to grow and copy
  // a large block again.
  block.Reserve(n + 1);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  block.Assign(bytes, n != 0 ? bytes + n : bytes);
  block.PushBack(0);
  // The order matters: clearing after the swap would free the new text, and clearing before the
  // copy would free a source lying in data_. For "abc" the result is 4 data bytes and count 3.
  Clear();
  data_.Swap(block);
  type_ = PARAM_TYPE_STRING;
  count_ = static_cast<uint32_t>(n);
  value_.pointer = data_.Data();
}

bool mlParameter::AllocateArray(int32_t type, uint64_t n) {
  if (!IsElementType(type)) return false;
  return _AllocateArray(type, n);
}

bool mlParameter::_AllocateArray(int32_t type, uint64_t n) {
  _ClearValue();
  // The cast below would turn a count of 4294967296 into 0, so larger counts are refused. Within
  // the limit the byte size stays below 2^35 and cannot overflow 64 bits.
  if (n == 0 || n > kMaxCount) return false;
  data_.Resize(n * ParameterElementSize(type));  // zeroed
  array_ = 1;
  count_ = static_cast<uint32_t>(n);
  type_ = type;
  value_.pointer = data_.Data();
  return true;
}

const void* mlParameter::_SingleValueAddress() const {
  if (count_ != 1 || !IsElementType(type_)) return nullptr;
  // All union members start at the same address, so Load can read the type's own width from here.
  if (array_ == 0) return &value_;
  return data_.Count() >= ParameterElementSize(type_) ? data_.Data() : nullptr;
}

const void* mlParameter::GetDataPointer(int32_t type, uint64_t count) const {
  if (type != type_ || !IsElementType(type)) return nullptr;
  if (array_ == 0) return (count == 1 && count_ == 1) ? &value_ : nullptr;
  if (count != count_ || count == 0) return nullptr;
  if (data_.Count() < count * ParameterElementSize(type)) return nullptr;
  return data_.Data();
}

void* mlParameter::GetDataPointer(int32_t type, uint64_t count) {
  // The static_cast selects the const overload; without it this function would call itself.
  // Casting const away is valid because the object is not const in this overload.
  return const_cast<void*>(static_cast<const mlParameter*>(this)->GetDataPointer(type, count));
}

int64_t mlParameter::GetValue_int64(int64_t defaultValue, bool* found) const {
  // Uses the order of the codes: INT8 to INT64 are 2 to 5, while BOOL is 6 and so is excluded.
  const void* at = (type_ >= PARAM_TYPE_INT8 && type_ <= PARAM_TYPE_INT64) ? _SingleValueAddress() : nullptr;
  if (found != nullptr) *found = at != nullptr;
  if (at == nullptr) return defaultValue;
  switch (type_) {
    case PARAM_TYPE_INT8:
      // The signed load makes the widening keep the sign: a stored byte 0xFF returns -1, not 255.
      return Load<int8_t>(at);
    case PARAM_TYPE_INT16:
      return Load<int16_t>(at);
    case PARAM_TYPE_INT32:
      return Load<int32_t>(at);
    default:
      return Load<int64_t>(at);
  }
}

double mlParameter::GetValue_fp64(double defaultValue, bool* found) const {
  const void* at = (type_ == PARAM_TYPE_FP32 || type_ == PARAM_TYPE_FP64) ? _SingleValueAddress() : nullptr;
  if (found != nullptr) *found = at != nullptr;
  if (at == nullptr) return defaultValue;
  return type_ == PARAM_TYPE_FP32 ? static_cast<double>(Load<float>(at)) : Load<double>(at);
}

bool mlParameter::GetValue_bool(bool defaultValue, bool* found) const {
  const void* at = type_ == PARAM_TYPE_BOOL ? _SingleValueAddress() : nullptr;
  if (found != nullptr) *found = at != nullptr;
  if (at == nullptr) return defaultValue;
  return Load<uint8_t>(at) != 0;
}

const char* mlParameter::GetString() const {
  // An empty text still owns its terminator byte, so it returns "" and not null. Callers that need
  // embedded zero bytes must use Count() for the length.
  if (type_ != PARAM_TYPE_STRING || array_ != 0 || data_.Empty()) return nullptr;
  return reinterpret_cast<const char*>(data_.Data());
}

bool mlParameter::IsEqual(const mlParameter& other, double tolerance) const {
  if (type_ != other.type_ || count_ != other.count_) return false;
  if (type_ == PARAM_TYPE_STRING) {
    // Compares count_ bytes, leaving out the terminator. Two STRING values of count 0 are equal,
    // even if one has no data block.
    return TextsEqualNoCase(data_.Data(), data_.Count(), other.data_.Data(), other.data_.Count(), count_);
  }
  if (!IsElementType(type_)) return false;
  // Handled before the array test so that a scalar INT32 5 equals a one-element INT32 array
  // holding 5.
  if (count_ == 1) {
    const void* a = _SingleValueAddress();
    const void* b = other._SingleValueAddress();
    return a != nullptr && b != nullptr && ElementsEqual(type_, a, b, tolerance);
  }
  if (array_ == 0 || other.array_ == 0) return false;
  uint64_t size = ParameterElementSize(type_);
  uint64_t bytes = count_ * size;
  if (data_.Count() < bytes || other.data_.Count() < bytes) return false;
  for (uint64_t i = 0; i < count_; ++i) {
    if (!ElementsEqual(type_, data_.Data() + i * size, other.data_.Data() + i * size, tolerance)) return false;
  }
  return true;
}

uint32_t mlParameter::StatisticsConstructions() { return constructions_.load(std::memory_order_relaxed); }

uint32_t mlParameter::StatisticsDestructions() { return destructions_.load(std::memory_order_relaxed); }

// The counters are loaded one after the other, so with other threads running the two numbers need
// not belong to the same moment.
void mlParameter::PrintVerboseStatisticsMsg() {
  ML_LOG_VERBOSE(ZORVA_OK, "mlParameter::PrintVerboseStatisticsMsg", nullptr,
                 "mlParameter statistics: %u constructions, %u destructions", StatisticsConstructions(),
                 StatisticsDestructions());
}

const char* ParameterTypeName(int32_t type) {
  switch (type) {
    case PARAM_TYPE_STRING:
      return "STRING";
    case PARAM_TYPE_INT8:
      return "INT8";
    case PARAM_TYPE_INT16:
      return "INT16";
    case PARAM_TYPE_INT32:
      return "INT32";
    case PARAM_TYPE_INT64:
      return "INT64";
    case PARAM_TYPE_BOOL:
      return "BOOL";
    case PARAM_TYPE_FP32:
      return "FP32";
    case PARAM_TYPE_FP64:
      return "FP64";
    default:
      return nullptr;
  }
}

// The inverse of ParameterTypeName: "int16" gives 3. A new type needs an entry in both functions
// and a size in ParameterElementSize.
int32_t ParameterTypeFromName(const char* name) {
  if (name == nullptr) return PARAM_TYPE_NONE;
  static const struct {
    const char* text;
    int32_t type;
  } kNames[] = {
      {"FP32", PARAM_TYPE_FP32},   {"FP64", PARAM_TYPE_FP64},   {"INT8", PARAM_TYPE_INT8},
      {"INT16", PARAM_TYPE_INT16}, {"INT32", PARAM_TYPE_INT32}, {"INT64", PARAM_TYPE_INT64},
      {"BOOL", PARAM_TYPE_BOOL},   {"STRING", PARAM_TYPE_STRING},
  };
  for (const auto& entry : kNames) {
    if (StrEqualNoCase(name, entry.text)) return entry.type;
  }
  return PARAM_TYPE_NONE;
}

uint32_t ParameterElementSize(int32_t type) {
  switch (type) {
    case PARAM_TYPE_INT8:
    case PARAM_TYPE_BOOL:
      return 1;
    case PARAM_TYPE_INT16:
      return 2;
    case PARAM_TYPE_INT32:
    case PARAM_TYPE_FP32:
      return 4;
    case PARAM_TYPE_INT64:
    case PARAM_TYPE_FP64:
      return 8;
    default:
      return 0;
  }
}

bool ParameterTypeIsNumeric(int32_t type) { return IsElementType(type) && type != PARAM_TYPE_BOOL; }

// Returned by value: if the compiler does not build p directly in the caller's object, the copy
// constructor runs and the statistics count one more construction and destruction.
mlParameter Int64Parameter(const char* name, int64_t value) {
  mlParameter p(name);
  p.SetValue_int64(value);
  return p;
}

mlParameter BoolParameter(const char* name, bool value) {
  mlParameter p(name);
  p.SetValue_bool(value);
  return p;
}
