// parameter_test.cpp - typed parameter values: names, array allocation,
// copies that own their data, getters, comparison and the type-code table.
#include "zorva_core/core/parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "support/host_allocator_guard.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

// Checks mlParameter as a value type: how its type code, count, array flag and data change
// together when it is built, set, copied, compared or cleared. Small builder functions make one
// scalar each and MakeArray makes an array, so the getter and comparison tests can be written as
// tables. For strings and arrays the tests keep checking that the value's pointer refers to the
// parameter's own DataBytes, since a pointer left on another object's block would dangle. The last
// tests cover the type-code functions, the construction counters and wiping.
template <typename T>
mlParameter MakeArray(int32_t type, const std::vector<T>& values, const char* name = "a") {
  mlParameter p(name);
  EXPECT_TRUE(p.AllocateArray(type, values.size()));
  // GetDataPointer answers only for the exact type and count just allocated. T must have the
  // element size of the type code, as the copy length comes from sizeof(T): three int32_t values
  // copy 12 bytes.
  std::memcpy(p.GetDataPointer(type, values.size()), values.data(), values.size() * sizeof(T));
  return p;
}

mlParameter Int8(int8_t v) {
  mlParameter p("x");
  p.SetValue_int8(v);
  return p;
}
mlParameter Int16(int16_t v) {
  mlParameter p("x");
  p.SetValue_int16(v);
  return p;
}
mlParameter Int32(int32_t v) {
  mlParameter p("x");
  p.SetValue_int32(v);
  return p;
}
mlParameter Int64(int64_t v) {
  mlParameter p("x");
  p.SetValue_int64(v);
  return p;
}
mlParameter Fp32(float v) {
  mlParameter p("x");
  p.SetValue_fp32(v);
  return p;
}
mlParameter Fp64(double v) {
  mlParameter p("x");
  p.SetValue_fp64(v);
  return p;
}
// Takes the raw byte instead of a bool, so that the tables can store a value such as 2.
mlParameter BoolByte(uint8_t v) {
  mlParameter p("x");
  p.SetValue_boolByte(v);
  return p;
}
mlParameter Str(const char* v) { return mlParameter("x", v); }

const std::string k70(70, 'n');
const std::string k63(63, 'n');

TEST(Parameter, NamesAreCutTo63Characters) {
  ScopedLeakCheck leaks;
  mlString text("value");
  mlParameter a(k70.c_str());
  mlParameter b(k70.c_str(), "t");
  mlParameter c(k70.c_str(), text);
  mlParameter d(FixedText64(k70.c_str()), "t");
  mlParameter e;
  e.SetName(k70.c_str());
  // NameCStr gives a C string, but k63 is a std::string, so the comparison is by content and not
  // by address.
  for (const mlParameter* p : {&a, &b, &c, &d, &e}) EXPECT_EQ(p->NameCStr(), k63);
  // The boundary itself: a name of exactly 63 characters loses nothing.
  mlParameter exact(k63.c_str());
  EXPECT_EQ(exact.NameCStr(), k63);
}

TEST(Parameter, DefaultAndStringConstructors) {
  ScopedLeakCheck leaks;
  mlParameter empty;
  EXPECT_EQ(empty.Type(), PARAM_TYPE_NONE);
  EXPECT_FALSE(empty.IsArray());
  EXPECT_EQ(empty.Count(), 0u);
  EXPECT_TRUE(empty.DataBytes().Empty());
  EXPECT_EQ(empty.Value().bits, 0u);
  // A parameter that holds no string answers null, unlike an empty string, which answers "".
  EXPECT_EQ(empty.GetString(), nullptr);

  mlParameter s("key", "Hello");
  EXPECT_EQ(s.Type(), PARAM_TYPE_STRING);
  EXPECT_FALSE(s.IsArray());
  EXPECT_EQ(s.Count(), 5u);
  // Count leaves out the terminator but the stored bytes include it: 5 characters, 6 bytes.
  ASSERT_EQ(s.DataBytes().Count(), 6u);
  EXPECT_EQ(s.DataBytes()[5], 0);
  EXPECT_EQ(s.Value().pointer, s.DataBytes().Data());
  EXPECT_STREQ(s.GetString(), "Hello");

  // The mlString form takes the string's length, embedded zeros included.
  mlString with_zero("a\0b", 3);
  mlParameter z("z", with_zero);
  EXPECT_EQ(z.Count(), 3u);
  // Comparing four bytes covers the inner zero, the character behind it and the added terminator.
  EXPECT_EQ(std::memcmp(z.DataBytes().Data(), "a\0b\0", 4), 0);

  // The cast selects the constructor that takes C text. Null text becomes an empty STRING, not a
  // parameter without a type.
  mlParameter null_text("n", static_cast<const char*>(nullptr));
  EXPECT_EQ(null_text.Type(), PARAM_TYPE_STRING);
  EXPECT_EQ(null_text.Count(), 0u);
  EXPECT_STREQ(null_text.GetString(), "");
}

TEST(Parameter, AllocateArray) {
  ScopedLeakCheck leaks;
  // Pairs each type that can form an array with its element size. STRING is absent because
  // AllocateArray refuses it, as the end of this test shows.
  struct Case {
    int32_t type;
    uint32_t element_size;
  } cases[] = {{PARAM_TYPE_INT8, 1}, {PARAM_TYPE_INT16, 2}, {PARAM_TYPE_INT32, 4}, {PARAM_TYPE_INT64, 8},
               {PARAM_TYPE_BOOL, 1}, {PARAM_TYPE_FP32, 4},  {PARAM_TYPE_FP64, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ParameterTypeName(c.type));
    mlParameter p("arr");
    ASSERT_TRUE(p.AllocateArray(c.type, 5));
    EXPECT_EQ(p.Type(), c.type);
    EXPECT_TRUE(p.IsArray());
    EXPECT_EQ(p.Count(), 5u);
    EXPECT_STREQ(p.NameCStr(), "arr");
    // The data block is sized in bytes and the count in elements: five FP64 elements take 40
    // bytes.
    ASSERT_EQ(p.DataBytes().Count(), 5u * c.element_size);
    EXPECT_EQ(p.Value().pointer, p.DataBytes().Data());
    // New host blocks are garbage-filled by the test main: these must be zeroed.
    for (uint8_t byte : p.DataBytes()) EXPECT_EQ(byte, 0);
  }

  // The named forms agree with the dispatcher.
  mlParameter p;
  EXPECT_TRUE(p.AllocateArray_BOOL(2));
  EXPECT_EQ(p.Type(), PARAM_TYPE_BOOL);
  // Allocating again on a parameter in use replaces its type and count, here BOOL with 2 elements
  // by INT16 with 3.
  EXPECT_TRUE(p.AllocateArray_INT16(3));
  EXPECT_EQ(p.Type(), PARAM_TYPE_INT16);
  EXPECT_EQ(p.Count(), 3u);

  // n = 0 clears the value and leaves type 0; the array flag stays as it was.
  EXPECT_FALSE(p.AllocateArray_FP64(0));
  EXPECT_EQ(p.Type(), PARAM_TYPE_NONE);
  EXPECT_EQ(p.Count(), 0u);
  EXPECT_TRUE(p.DataBytes().Empty());
  EXPECT_TRUE(p.IsArray());
  // A count the 32-bit field cannot hold is refused without allocating.
  EXPECT_FALSE(p.AllocateArray_INT8(uint64_t{1} << 32));
  // The count 2^32 would be 0 if cut to 32 bits. The type was none already, so this shows that the
  // refused call set no new one.
  EXPECT_EQ(p.Type(), PARAM_TYPE_NONE);

  // STRING and unknown codes change nothing.
  mlParameter s("s", "text");
  for (int32_t type : {int32_t{PARAM_TYPE_STRING}, int32_t{PARAM_TYPE_NONE}, 9, -1}) {
    // Unlike a count of 0, a refused type code leaves the old value whole, so the text survives
    // all four calls.
    EXPECT_FALSE(s.AllocateArray(type, 4));
    EXPECT_EQ(s.Type(), PARAM_TYPE_STRING);
    EXPECT_STREQ(s.GetString(), "text");
  }
}

TEST(Parameter, CopiesOwnTheirData) {
  ScopedLeakCheck leaks;
  {
    // STRING: the copy's value points at its own text and outlives the source.
    mlParameter* source = new mlParameter("s", "payload");
    mlParameter copy(*source);
    EXPECT_NE(copy.DataBytes().Data(), source->DataBytes().Data());
    EXPECT_EQ(copy.Value().pointer, copy.DataBytes().Data());
    // The source goes first, so a copy that shared its block would now read freed memory.
    delete source;
    EXPECT_STREQ(copy.GetString(), "payload");
    EXPECT_EQ(copy.Count(), 7u);
  }
  {
    // Array: copy construction and assignment re-point at the destination.
    mlParameter source = MakeArray<int32_t>(PARAM_TYPE_INT32, {1, -2, 3}, "w");
    mlParameter copy(source);
    EXPECT_EQ(copy.Value().pointer, copy.DataBytes().Data());
    EXPECT_NE(copy.DataBytes().Data(), source.DataBytes().Data());
    EXPECT_TRUE(copy.IsEqual(source, 0.0));
    EXPECT_STREQ(copy.NameCStr(), "w");
    // Writes through the source's pointer after the copy was made. The copy must still read 1 in
    // the first element.
    static_cast<int32_t*>(source.GetDataPointer(PARAM_TYPE_INT32, 3))[0] = 99;
    EXPECT_EQ(static_cast<const int32_t*>(copy.GetDataPointer(PARAM_TYPE_INT32, 3))[0], 1);
  }
  {
    // A destination whose block is large enough keeps it.
    mlParameter big = MakeArray<double>(PARAM_TYPE_FP64, std::vector<double>(100, 1.0));
    // This block holds 100 doubles, 800 bytes, while the array assigned below needs only 4, so
    // there is no need for a new one.
    const uint8_t* block = big.DataBytes().Data();
    mlParameter small = MakeArray<int16_t>(PARAM_TYPE_INT16, {7, 8});
    big = small;
    EXPECT_EQ(big.DataBytes().Data(), block);
    EXPECT_EQ(big.Value().pointer, block);
    EXPECT_EQ(big.Type(), PARAM_TYPE_INT16);
    EXPECT_EQ(big.Count(), 2u);
    EXPECT_TRUE(big.IsEqual(small, 0.0));
    // ...and a scalar assigned over an array carries no stale data pointer.
    big = Fp64(2.5);
    // Going from array to scalar has to reset the flag and the bytes together with the value, or
    // the parameter would describe two things at once.
    EXPECT_FALSE(big.IsArray());
    EXPECT_TRUE(big.DataBytes().Empty());
    EXPECT_EQ(big.Value().f64, 2.5);
  }
  {
    // Self-assignment changes nothing.
    mlParameter s("s", "same");
    const uint8_t* block = s.DataBytes().Data();
    mlParameter& alias = s;
    s = alias;
    // An assignment that dropped the old data before copying would lose the text here, since
    // source and destination are the same object.
    EXPECT_EQ(s.DataBytes().Data(), block);
    EXPECT_STREQ(s.GetString(), "same");
  }
}

TEST(Parameter, SettersReplaceTheValue) {
  ScopedLeakCheck leaks;
  mlParameter p = MakeArray<double>(PARAM_TYPE_FP64, {1, 2, 3}, "keep");
  // A scalar setter turns the array of three into a single value and drops its data, while the
  // name stays.
  p.SetValue_int16(-300);
  EXPECT_EQ(p.Type(), PARAM_TYPE_INT16);
  EXPECT_FALSE(p.IsArray());
  EXPECT_EQ(p.Count(), 1u);
  EXPECT_TRUE(p.DataBytes().Empty());
  EXPECT_STREQ(p.NameCStr(), "keep");
  p.SetValue_bool(true);
  EXPECT_EQ(p.Value().b, 1);
  p.SetValue_str("abc");
  // A STRING may be set from its own text.
  p.SetValue_str(p.GetString() + 1, 2);
  // The source text lies inside the parameter's own buffer, so it has to be copied before that
  // buffer is changed. From "abc", offset 1 and length 2 give "bc".
  EXPECT_STREQ(p.GetString(), "bc");
  p.Clear();
  EXPECT_EQ(p.Type(), PARAM_TYPE_NONE);
  EXPECT_EQ(p.Count(), 0u);
}

TEST(Parameter, GetDataPointer) {
  ScopedLeakCheck leaks;
  mlParameter scalar = Int32(5);
  mlParameter array = MakeArray<int32_t>(PARAM_TYPE_INT32, {1, 2, 3});
  mlParameter text = Str("abc");
  mlParameter none;
  // A scalar has no separate block, so the pointer leads to the value member inside the parameter
  // itself and is good only as long as the parameter lives.
  EXPECT_EQ(scalar.GetDataPointer(PARAM_TYPE_INT32, 1), &scalar.Value());
  EXPECT_EQ(*static_cast<const int32_t*>(scalar.GetDataPointer(PARAM_TYPE_INT32, 1)), 5);
  // The count must match exactly. Asking for too many or too few elements gives null, as does
  // another type of the same size, such as FP32 for INT32.
  EXPECT_EQ(scalar.GetDataPointer(PARAM_TYPE_INT32, 2), nullptr);
  EXPECT_EQ(scalar.GetDataPointer(PARAM_TYPE_INT64, 1), nullptr);
  EXPECT_EQ(array.GetDataPointer(PARAM_TYPE_INT32, 3), array.DataBytes().Data());
  EXPECT_EQ(array.GetDataPointer(PARAM_TYPE_INT32, 2), nullptr);
  EXPECT_EQ(array.GetDataPointer(PARAM_TYPE_FP32, 3), nullptr);
  // Strings are refused even with their true length of 3; their text is reached through GetString.
  EXPECT_EQ(text.GetDataPointer(PARAM_TYPE_STRING, 3), nullptr);
  EXPECT_EQ(text.GetDataPointer(PARAM_TYPE_STRING, 1), nullptr);
  EXPECT_EQ(none.GetDataPointer(PARAM_TYPE_NONE, 0), nullptr);
  EXPECT_EQ(none.GetDataPointer(PARAM_TYPE_NONE, 1), nullptr);
}

TEST(Parameter, TypedGetters) {
  ScopedLeakCheck leaks;
  // Each row gives the expected answer of all three getters for one parameter. Integers widen to
  // int64_t and FP32 to double, but no getter crosses into another family or parses text, so "12"
  // is not found as a number. A one-element array counts as a scalar, and a longer array is not
  // found.
  struct Case {
    const char* name;
    mlParameter p;
    bool int_found;
    int64_t int_value;
    bool fp_found;
    double fp_value;
    bool bool_found;
    bool bool_value;
  } cases[] = {
      {"INT8 -1", Int8(-1), true, -1, false, 0, false, false},
      {"INT16 min", Int16(-32768), true, -32768, false, 0, false, false},
      {"INT32 min", Int32(std::numeric_limits<int32_t>::min()), true, std::numeric_limits<int32_t>::min(), false, 0,
       false, false},
      {"INT64 max", Int64(std::numeric_limits<int64_t>::max()), true, std::numeric_limits<int64_t>::max(), false, 0,
       false, false},
      {"INT8 array of one", MakeArray<int8_t>(PARAM_TYPE_INT8, {-7}), true, -7, false, 0, false, false},
      {"INT32 array of two", MakeArray<int32_t>(PARAM_TYPE_INT32, {1, 2}), false, 0, false, 0, false, false},
      {"FP64", Fp64(2.5), false, 0, true, 2.5, false, false},
      {"FP32", Fp32(0.1f), false, 0, true, static_cast<double>(0.1f), false, false},
      {"FP32 array of one", MakeArray<float>(PARAM_TYPE_FP32, {1.5f}), false, 0, true, 1.5, false, false},
      {"FP64 array of two", MakeArray<double>(PARAM_TYPE_FP64, {1, 2}), false, 0, false, 0, false, false},
      {"BOOL byte 2", BoolByte(2), false, 0, false, 0, true, true},
      {"BOOL array of one", MakeArray<uint8_t>(PARAM_TYPE_BOOL, {0}), false, 0, false, 0, true, false},
      {"STRING", Str("12"), false, 0, false, 0, false, false},
      {"none", mlParameter("x"), false, 0, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag starts as the opposite of the expected answer, so a getter that never writes it
    // fails the check.
    bool found = !c.int_found;
    // When nothing fits, the caller's default comes back. The value -99 appears in no row, so it
    // cannot be mistaken for a stored one.
    EXPECT_EQ(c.p.GetValue_int64(-99, &found), c.int_found ? c.int_value : -99);
    EXPECT_EQ(found, c.int_found);
    found = !c.fp_found;
    EXPECT_EQ(c.p.GetValue_fp64(-9.5, &found), c.fp_found ? c.fp_value : -9.5);
    EXPECT_EQ(found, c.fp_found);
    found = !c.bool_found;
    EXPECT_EQ(c.p.GetValue_bool(true, &found), c.bool_found ? c.bool_value : true);
    EXPECT_EQ(found, c.bool_found);
    // The found pointer may be null.
    c.p.GetValue_int64(0, nullptr);
    c.p.GetValue_fp64(0, nullptr);
    c.p.GetValue_bool(false, nullptr);
  }
}

TEST(Parameter, IsEqual) {
  ScopedLeakCheck leaks;
  // NaN compares false with everything, and infinity minus infinity is NaN as well, so neither of
  // them can pass a tolerance check, even against itself.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The tolerance applies to FP32 and FP64 only and must not be reached: 0 and 0.5 differ at
  // tolerance 0.5. Integers must match exactly, so 1 and 2 differ even at tolerance 10. Types must
  // agree, but a scalar equals a one-element array of the same type. Two parameters without a
  // value are not equal.
  struct Case {
    const char* name;
    mlParameter a;
    mlParameter b;
    double tolerance;
    bool equal;
  } cases[] = {
      {"strings ignore case", Str("Abc"), Str("aBC"), 1e-4, true},
      {"strings differ", Str("Abc"), Str("Abd"), 1e-4, false},
      {"one-character strings", Str("x"), Str("X"), 1e-4, true},
      {"empty strings", Str(""), Str(""), 1e-4, true},
      {"strings of other lengths", Str("ab"), Str("abc"), 1e-4, false},
      {"fp64 within tolerance", Fp64(1.0), Fp64(1.00005), 1e-4, true},
      {"fp64 beyond tolerance", Fp64(1.0), Fp64(1.0002), 1e-4, false},
      {"fp64 difference equal to tolerance", Fp64(0.0), Fp64(0.5), 0.5, false},
      {"fp64 NaN scalar", Fp64(nan), Fp64(nan), 1e-4, false},
      {"fp64 infinities", Fp64(inf), Fp64(inf), 1e-4, false},
      {"fp32 within tolerance", Fp32(1.0f), Fp32(1.00005f), 1e-4, true},
      {"fp32 vs fp64", Fp32(1.0f), Fp64(1.0), 1e-4, false},
      {"int32 equal", Int32(5), Int32(5), 0, true},
      {"int64 differ by one", Int64(1), Int64(2), 10, false},
      {"bool bytes compare exactly", BoolByte(1), BoolByte(2), 1e-4, false},
      {"scalar equals one-element array", Int32(5), MakeArray<int32_t>(PARAM_TYPE_INT32, {5}), 0, true},
      {"fp64 scalar equals one-element array", Fp64(0.5), MakeArray<double>(PARAM_TYPE_FP64, {0.50005}), 1e-4,
       true},
      {"int32 vs int64 arrays", MakeArray<int32_t>(PARAM_TYPE_INT32, {1, 2}),
       MakeArray<int64_t>(PARAM_TYPE_INT64, {1, 2}), 1e-4, false},
      {"arrays of other counts", MakeArray<int32_t>(PARAM_TYPE_INT32, {1, 2}),
       MakeArray<int32_t>(PARAM_TYPE_INT32, {1, 2, 3}), 1e-4, false},
      {"int8 arrays equal", MakeArray<int8_t>(PARAM_TYPE_INT8, {1, -1, 3}),
       MakeArray<int8_t>(PARAM_TYPE_INT8, {1, -1, 3}), 0, true},
      {"int16 arrays differ in the last element", MakeArray<int16_t>(PARAM_TYPE_INT16, {1, 2, 3}),
       MakeArray<int16_t>(PARAM_TYPE_INT16, {1, 2, 4}), 1e-4, false},
      {"fp64 arrays within tolerance", MakeArray<double>(PARAM_TYPE_FP64, {1, 2}),
       MakeArray<double>(PARAM_TYPE_FP64, {1.00001, 1.99999}), 1e-4, true},
      {"fp32 arrays beyond tolerance", MakeArray<float>(PARAM_TYPE_FP32, {1, 2}),
       MakeArray<float>(PARAM_TYPE_FP32, {1, 2.001f}), 1e-4, false},
      // A NaN difference makes arrays unequal, like scalars.
      {"fp64 arrays with NaN", MakeArray<double>(PARAM_TYPE_FP64, {1, nan}),
       MakeArray<double>(PARAM_TYPE_FP64, {1, nan}), 1e-4, false},
      {"fp32 arrays with NaN", MakeArray<float>(PARAM_TYPE_FP32, {std::nanf(""), 1}),
       MakeArray<float>(PARAM_TYPE_FP32, {0, 1}), 1e-4, false},
      {"bool arrays", MakeArray<uint8_t>(PARAM_TYPE_BOOL, {1, 0}), MakeArray<uint8_t>(PARAM_TYPE_BOOL, {1, 0}), 0,
       true},
      {"empty parameters", mlParameter("x"), mlParameter("x"), 1e-4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.IsEqual(c.b, c.tolerance), c.equal);
    // Swapping the sides must give the same answer, which matters for rows that pair a scalar with
    // an array or two different lengths.
    EXPECT_EQ(c.b.IsEqual(c.a, c.tolerance), c.equal);
  }
}

TEST(Parameter, TypeCodeFunctions) {
  // STRING has element size 0 because its length varies. BOOL has a size but is not numeric. The
  // codes 0, 9 and -1 stand for values outside the named range, which have neither name nor size.
  struct Case {
    int32_t code;
    const char* name;
    uint32_t size;
    bool numeric;
  } cases[] = {
      {0, nullptr, 0, false},      {1, "STRING", 0, false}, {2, "INT8", 1, true},  {3, "INT16", 2, true},
      {4, "INT32", 4, true},       {5, "INT64", 8, true},   {6, "BOOL", 1, false}, {7, "FP32", 4, true},
      {8, "FP64", 8, true},        {9, nullptr, 0, false},  {-1, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(ParameterTypeName(c.code), nullptr);
    } else {
      EXPECT_STREQ(ParameterTypeName(c.code), c.name);
      // Name and code must convert both ways, so a type added to one function but not the other is
      // noticed here once it has a row.
      EXPECT_EQ(ParameterTypeFromName(c.name), c.code);
    }
    EXPECT_EQ(ParameterElementSize(c.code), c.size);
    EXPECT_EQ(ParameterTypeIsNumeric(c.code), c.numeric);
  }
  // Case is ignored, but the whole name must match: a prefix such as "INT" or a trailing blank
  // finds no type.
  EXPECT_EQ(ParameterTypeFromName("fp64"), PARAM_TYPE_FP64);
  EXPECT_EQ(ParameterTypeFromName("String"), PARAM_TYPE_STRING);
  EXPECT_EQ(ParameterTypeFromName("DOUBLE"), PARAM_TYPE_NONE);
  EXPECT_EQ(ParameterTypeFromName("INT"), PARAM_TYPE_NONE);
  EXPECT_EQ(ParameterTypeFromName("FP64 "), PARAM_TYPE_NONE);
  EXPECT_EQ(ParameterTypeFromName(""), PARAM_TYPE_NONE);
  EXPECT_EQ(ParameterTypeFromName(nullptr), PARAM_TYPE_NONE);
}

TEST(Parameter, StatisticsCountEveryConstructionAndDestruction) {
  ScopedLeakCheck leaks;
  // The counters are shared by the whole process and earlier tests have already moved them, so
  // only differences from these starting values mean anything.
  uint32_t constructed = mlParameter::StatisticsConstructions();
  uint32_t destroyed = mlParameter::StatisticsDestructions();
  {
    mlParameter a;
    mlParameter b("n", "t");
    mlParameter c(b);
    c = a;  // assignment constructs nothing
  }
  // The default, text and copy constructors account for one each, and the end of the scope
  // destroys the same three.
  EXPECT_EQ(mlParameter::StatisticsConstructions() - constructed, 3u);
  EXPECT_EQ(mlParameter::StatisticsDestructions() - destroyed, 3u);

  LogCapture log;
  mlParameter::PrintVerboseStatisticsMsg();
  // The message must be the only entry, and it is built from the running totals, not from the
  // differences used above.
  ASSERT_EQ(log.Entries().size(), 1u);
  const zorva_test::CapturedEntry& e = log.Entries()[0];
  EXPECT_EQ(e.level, ML_LOG_LEVEL_VERBOSE);
  EXPECT_EQ(e.code, ZORVA_OK);
  EXPECT_EQ(e.instance, nullptr);
  EXPECT_EQ(e.function, "mlParameter::PrintVerboseStatisticsMsg");
  EXPECT_EQ(e.message, "mlParameter statistics: " + std::to_string(mlParameter::StatisticsConstructions()) +
                           " constructions, " + std::to_string(mlParameter::StatisticsDestructions()) +
                           " destructions");
}

TEST(ParameterSecrets, WipeDataZeroesTheTextAndKeepsTheShape) {
  mlParameter key("key", "s3cret!");
  key.WipeData();
  ASSERT_EQ(key.Type(), PARAM_TYPE_STRING);
  // Seven characters and the terminator make 8 bytes. They must still be there after the wipe,
  // since an emptied block would let the loop below pass without checking anything.
  ASSERT_EQ(key.DataBytes().Count(), 8u);
  for (uint8_t byte : key.DataBytes()) EXPECT_EQ(byte, 0);
}

}  // namespace
