// parameter.h - one named, typed value of a parameter tree: a scalar or an
// array of one of eight element types.
//
// An mlParameter owns its data block (host memory through mlVector). Arrays
// and STRING values keep a pointer to the first byte of their own data in
// the 8-byte value; other scalars keep the value itself there. A copy always
// re-points that pointer at the copy's own data, so a copy never refers to
// its source. Parameters are built and destroyed by value (no virtual
// operations). Running out of memory ends in the fatal allocation stop;
// nothing here returns an error or logs, except the statistics message.
#ifndef ZORVA_CORE_CORE_PARAMETER_H
#define ZORVA_CORE_CORE_PARAMETER_H

#include <atomic>
#include <cstdint>

#include "zorva_core/core/fixed_text.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"

// Element type codes of parameters; files store these numbers.
enum mlParameterType : int32_t {
  PARAM_TYPE_NONE = 0,    // empty or invalidated parameter
  PARAM_TYPE_STRING = 1,  // zero-terminated 8-bit text; never an array
  PARAM_TYPE_INT8 = 2,
  PARAM_TYPE_INT16 = 3,
  PARAM_TYPE_INT32 = 4,
  PARAM_TYPE_INT64 = 5,
  PARAM_TYPE_BOOL = 6,  // one byte, 0 false, non-zero true (the library writes 1)
  PARAM_TYPE_FP32 = 7,
  PARAM_TYPE_FP64 = 8,
};

// The 8-byte value field: the scalar itself (in the low-order bytes) or, for
// arrays and STRING, the pointer to the parameter's own data.
union mlParameterValue {
  int8_t i8;
  int16_t i16;
  int32_t i32;
  int64_t i64;
  uint8_t b;
  float f32;
  double f64;
  void* pointer;
  uint64_t bits;
};
static_assert(sizeof(mlParameterValue) == 8, "the value field is 8 bytes");

class mlParameter {
 public:
  // Empty name, type 0, scalar, count 0, no data, value 0.
  mlParameter();
  // An empty parameter (type 0) with a name, cut to 63 characters.
  explicit mlParameter(const char* name);
  // STRING scalars: the name is cut to 63 characters, the text (null: "")
  // is copied with its zero into data, count = its length in bytes.
  mlParameter(const char* name, const char* text);
  // Takes the string's length (Count()), so embedded zero bytes are kept.
  mlParameter(const char* name, const mlString& text);
  mlParameter(const FixedText64& name, const char* text);
  // Copies name, type, flags and data; see operator=.
  mlParameter(const mlParameter& other);
  // Copies the other's name, type, array flag, count and value and its data
  // bytes into this parameter's own block (kept when large enough). Arrays
  // of types 2 to 8 and STRING scalars with data get their value pointer
  // re-pointed at the own data; any other parameter that carries data (a
  // STRING array, a typed scalar with data) becomes type 0. An array or
  // STRING without data gets a null value pointer. Self-assignment does
  // nothing.
  mlParameter& operator=(const mlParameter& other);
  ~mlParameter();

  // --- Name ---------------------------------------------------------------
  const FixedText64& Name() const { return name_; }
  const char* NameCStr() const { return name_.CStr(); }
  // Cut to 63 characters. A parameter stored in a tree must keep its name
  // (the tree's map is keyed by it); only the letter case may change there.
  void SetName(const char* name) { name_.Set(name); }
  void SetName(const FixedText64& name) { name_ = name; }

  // --- Layout -------------------------------------------------------------
  int32_t Type() const { return type_; }
  bool IsArray() const { return array_ != 0; }
  // Arrays: elements; STRING: text length without the zero; else 1 (0 when
  // the parameter holds nothing).
  uint32_t Count() const { return count_; }
  const mlParameterValue& Value() const { return value_; }
  // The owned data bytes (arrays: packed elements; STRING: text and zero).
  const mlVector<uint8_t>& DataBytes() const { return data_; }
  // Overwrites the data bytes with zeros in a way the compiler keeps, for
  // values that held a secret (a password) before they are freed.
  void WipeData();

  // --- Setting values (each replaces whatever the parameter held; the name
  // --- stays) -------------------------------------------------------------
  // Type 0, scalar, count 0, no data, value 0.
  void Clear();
  void SetValue_int8(int8_t v);
  void SetValue_int16(int16_t v);
  void SetValue_int32(int32_t v);
  void SetValue_int64(int64_t v);
  // Stores 1 or 0.
  void SetValue_bool(bool v);
  // Stores the byte as given (readers keep what a file holds).
  void SetValue_boolByte(uint8_t v);
  void SetValue_fp32(float v);
  void SetValue_fp64(double v);
  // A STRING scalar of n bytes of text (null text: ""), stored with a zero.
  void SetValue_str(const char* text);
  void SetValue_str(const char* text, uint64_t n);

  // --- Array allocation ---------------------------------------------------
  // Dispatches to the functions below; STRING and any other code return
  // false and leave the parameter unchanged.
  bool AllocateArray(int32_t type, uint64_t n);
  // Each clears the value first (type 0, count 0, data freed; the array flag
  // is left as it was). n = 0, or n above the 32-bit count, returns false
  // and leaves type 0. Otherwise n zeroed elements, array flag 1, count n,
  // the function's type, value pointing at the data: true. The name stays.
  bool AllocateArray_INT8(uint64_t n) { return _AllocateArray(PARAM_TYPE_INT8, n); }
  bool AllocateArray_INT16(uint64_t n) { return _AllocateArray(PARAM_TYPE_INT16, n); }
  bool AllocateArray_INT32(uint64_t n) { return _AllocateArray(PARAM_TYPE_INT32, n); }
  bool AllocateArray_INT64(uint64_t n) { return _AllocateArray(PARAM_TYPE_INT64, n); }
  bool AllocateArray_BOOL(uint64_t n) { return _AllocateArray(PARAM_TYPE_BOOL, n); }
  bool AllocateArray_FP32(uint64_t n) { return _AllocateArray(PARAM_TYPE_FP32, n); }
  bool AllocateArray_FP64(uint64_t n) { return _AllocateArray(PARAM_TYPE_FP64, n); }

  // --- Getters (never log) ------------------------------------------------
  // The element data, or null. Non-null only when the type is exactly
  // `type`, 2 to 8, and either an array of exactly `count` elements (the
  // array data) or a scalar with count 1 (the address of the inline value).
  // The pointer lives as long as the parameter's value is unchanged.
  void* GetDataPointer(int32_t type, uint64_t count);
  const void* GetDataPointer(int32_t type, uint64_t count) const;
  // INT8 to INT64 scalar or one-element array: the value sign-extended, found
  // = true. Anything else (BOOL and floating point included): the default,
  // found = false. `found` may be null.
  int64_t GetValue_int64(int64_t defaultValue, bool* found) const;
  // FP32 or FP64 scalar or one-element array as double, found = true; else
  // the default, found = false (integers are not converted).
  double GetValue_fp64(double defaultValue, bool* found) const;
  // BOOL scalar or one-element array: byte non-zero; else the default.
  bool GetValue_bool(bool defaultValue, bool* found) const;
  // The text of a STRING scalar, or null for anything else. Lives as long as
  // the parameter's value is unchanged.
  const char* GetString() const;

  // --- Comparison ---------------------------------------------------------
  // Same type and count, then: count 1 compares the single values (a scalar
  // equals a one-element array of its type); integers and BOOL exactly,
  // FP32/FP64 equal when |a - b| < tolerance (FP32 differences in single
  // precision), STRING ignoring ASCII case. Other counts: STRING texts
  // ignoring case; arrays element by element as for count 1 (both must be
  // arrays; two empty arrays are equal). A NaN difference is never equal.
  // Type 0 is never equal.
  bool IsEqual(const mlParameter& other, double tolerance) const;

  // --- Statistics ---------------------------------------------------------
  // Process-wide counts of constructions and destructions of mlParameter
  // objects (temporaries included); never reset.
  static uint32_t StatisticsConstructions();
  static uint32_t StatisticsDestructions();
  // One verbose log entry "mlParameter statistics: %u constructions, %u
  // destructions" with code 0 and no instance.
  static void PrintVerboseStatisticsMsg();

 private:
  // Clears the parameter and makes it a scalar of the type (count 1); the
  // caller stores the value.
  void _BeginScalar(int32_t type);
  bool _AllocateArray(int32_t type, uint64_t n);
  // Type 0, count 0, data freed, value 0; the array flag stays.
  void _ClearValue();
  // The pointer of an array or STRING re-pointed at the own data (or null).
  void _RepointValue();
  // The element i of a count-1 comparison: inline value or first element.
  const void* _SingleValueAddress() const;

  FixedText64 name_;
  int32_t type_;
  uint8_t array_;
  uint32_t count_;
  mlVector<uint8_t> data_;
  mlParameterValue value_;

  // Relaxed atomics: concurrent parameter use in several threads must not be
  // a data race, while the counts only feed a statistics message.
  static std::atomic<uint32_t> constructions_;
  static std::atomic<uint32_t> destructions_;
};

// "STRING", "INT8", "INT16", "INT32", "INT64", "BOOL", "FP32", "FP64" for
// the codes 1 to 8; null for any other code.
const char* ParameterTypeName(int32_t type);
// The code of one of those names, ignoring ASCII case; null or any other
// text gives 0.
int32_t ParameterTypeFromName(const char* name);
// 1 for INT8 and BOOL, 2 for INT16, 4 for INT32 and FP32, 8 for INT64 and
// FP64; 0 for STRING and anything else.
uint32_t ParameterElementSize(int32_t type);
// True for INT8 to INT64, FP32 and FP64.
bool ParameterTypeIsNumeric(int32_t type);

// A scalar INT64 (BOOL) parameter of that name, as writers add them.
mlParameter Int64Parameter(const char* name, int64_t value);
mlParameter BoolParameter(const char* name, bool value);

#endif  // ZORVA_CORE_CORE_PARAMETER_H
