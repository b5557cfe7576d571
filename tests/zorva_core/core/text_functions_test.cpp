// text_functions_test.cpp - free text functions, comma lists and the
// locale-independent formatter.
#include "zorva_core/core/text_functions.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/csv_array.h"
#include "zorva_core/core/text_format.h"

namespace {

using zorva_test::ScopedLeakCheck;

// Copies by Count() instead of stopping at the first NUL, so a result with a wrong length or an
// embedded NUL fails the comparisons below.
std::string Str(const mlString& s) { return std::string(s.CStr(), s.Count()); }

TEST(TextFunctions, CaseInsensitiveCompare) {
  EXPECT_TRUE(StrEqualNoCase("ML_Engine", "ml_engine"));
  EXPECT_FALSE(StrEqualNoCase("ML_Engine", "ml_engine2"));
  // A null text compares equal to an empty one.
  EXPECT_TRUE(StrEqualNoCase(nullptr, ""));
  EXPECT_EQ(StrCompareNoCase("ABC", "abc"), 0);
  EXPECT_LT(StrCompareNoCase("abc", "ABD"), 0);
  EXPECT_LT(StrCompareNoCase("ab", "abc"), 0);
  EXPECT_GT(StrCompareNoCase("b", "A"), 0);
  // '_' (0x5F) lies between the capitals and the small letters: folding
  // decides the order ('_' < 'a' after folding, though 'A' < '_').
  EXPECT_LT(StrCompareNoCase("_", "A"), 0);
  // As a signed char 0xE4 would be -28 and sort before 'z' (122); read unsigned it is 228 and
  // sorts after it.
  EXPECT_GT(StrCompareNoCase("\xE4", "z"), 0);  // bytes compare unsigned, unfolded
}

TEST(TextFunctions, NumbersAsText) {
  ScopedLeakCheck leaks;
  // INT_MIN is spelled as a subtraction because 2147483648 does not fit an int. It has no positive
  // counterpart in 32 bits, so a conversion that negates first would overflow on it.
  EXPECT_EQ(Str(IntToText(-2147483647 - 1)), "-2147483648");
  EXPECT_EQ(Str(UIntToText(4294967295u)), "4294967295");
  EXPECT_EQ(Str(Int64ToText(INT64_MIN)), "-9223372036854775808");
  // Pointers have a fixed width: "0x" and 16 small hexadecimal digits, padded with zeros, for null
  // as well.
  EXPECT_EQ(Str(PointerToText(reinterpret_cast<void*>(0xABCDEFull))), "0x0000000000abcdef");
  EXPECT_EQ(Str(PointerToText(nullptr)), "0x0000000000000000");
}

TEST(TextFunctions, SplitString) {
  ScopedLeakCheck leaks;
  // `delimiters` is a set of single characters, not one separator string: " \t" splits at either.
  // Leading, trailing and repeated delimiters give no empty tokens, so ",,a,,b," yields just a and
  // b, and an empty set leaves the text whole.
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> tokens;
  } cases[] = {
      {",,a,,b,", ",", {"a", "b"}},
      {"a b\tc", " \t", {"a", "b", "c"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {"abc", "", {"abc"}},
      {"x\xA0y\xA0\xA0z", "\xA0", {"x", "y", "z"}},  // high delimiter byte
      {"root/sub/leaf", "/", {"root", "sub", "leaf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mlVector<mlString> tokens = SplitString(c.text, c.delimiters);
    std::vector<std::string> got;
    for (const mlString& t : tokens) got.push_back(Str(t));
    EXPECT_EQ(got, c.tokens);
  }
  // A null text gives no tokens, like an empty one.
  EXPECT_TRUE(SplitString(nullptr, ",").Empty());
}

TEST(TextFunctions, JoinStrings) {
  ScopedLeakCheck leaks;
  auto join = [](std::vector<const char*> parts) {
    mlVector<mlString> v;
    for (const char* p : parts) v.EmplaceBack(p);
    return Str(JoinStrings(v, ','));
  };
  EXPECT_EQ(join({}), "");
  EXPECT_EQ(join({"a", "", "b"}), "a,,b");
  // A separator is written only once the result holds some text. Empty parts at the front
  // therefore vanish, while an empty part after "a" still gets its comma, as in "a,,b" above.
  EXPECT_EQ(join({"", "", "a"}), "a");
  EXPECT_EQ(join({"a", "b", "c"}), "a,b,c");
  // Many parts are joined in one block of exactly the joined length; growing
  // part by part copied the whole text each time.
  mlVector<mlString> many;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    many.EmplaceBack(i % 3 == 0 ? "" : "tag");
    // Follows the same rule as JoinStrings: part 0 is empty and adds nothing, so the text starts
    // "tag;tag;;tag" with no leading separator.
    if (!expected.empty()) expected += ';';
    expected += i % 3 == 0 ? "" : "tag";
  }
  // Reset only after the parts are built, so that the count covers the join alone.
  VxMemTest_ResetPeak();
  mlString joined = JoinStrings(many, ';');
  EXPECT_LE(zorva_test::HostAllocationsSinceReset(), 1u);
  EXPECT_EQ(Str(joined), expected);
  EXPECT_EQ(joined.Capacity(), joined.Length());
}

TEST(TextFunctions, IsValidName) {
  // An empty name is valid but a null one is not. Letters, digits, '-', '.' and '_' pass; a blank,
  // a colon and a byte above 0x7F are refused.
  EXPECT_TRUE(IsValidName(""));
  EXPECT_TRUE(IsValidName("Engine-1.fp32_x"));
  EXPECT_FALSE(IsValidName(nullptr));
  EXPECT_FALSE(IsValidName("a b"));
  EXPECT_FALSE(IsValidName("a:b"));
  EXPECT_FALSE(IsValidName("caf\xE9"));
}

TEST(TextFunctions, FileNameFromPath) {
  const char* unix_path = "/work/src/zorva_core/core/ml_string.cpp";
  const char* windows_path = "C:\\build\\src\\machine_learning_model.cpp";
  // The result is the text after the last separator, and both '/' and '\\' count as one on every
  // platform.
  EXPECT_STREQ(mlLog_FileNameFromPath(unix_path + 1, unix_path), "ml_string.cpp");
  EXPECT_STREQ(mlLog_FileNameFromPath(windows_path + 1, windows_path), "machine_learning_model.cpp");
  EXPECT_STREQ(mlLog_FileNameFromPath("plain.cpp" + 1, "plain.cpp"), "plain.cpp");
  // The first character is never a separator: "/" alone stays "/".
  EXPECT_STREQ(mlLog_FileNameFromPath("/" + 1, "/"), "/");
  EXPECT_STREQ(mlLog_FileNameFromPath("a/b/" + 1, "a/b/"), "");
}

TEST(CsvArray, CountElements) {
  EXPECT_EQ(CountCsvElements(""), 0u);
  // The count is the number of commas plus one, with 0 for empty text. It does not check the
  // elements: "," counts as two, although the readers refuse an empty element. Null gives the
  // largest 32-bit value, which keeps it apart from an empty list.
  EXPECT_EQ(CountCsvElements(","), 2u);
  EXPECT_EQ(CountCsvElements("1,2,3"), 3u);
  EXPECT_EQ(CountCsvElements("7"), 1u);
  EXPECT_EQ(CountCsvElements(nullptr), 0xFFFFFFFFu);
}

TEST(CsvArray, Int32Reader) {
  struct Case {
    const char* text;
    uint64_t capacity;
    int64_t result;
    std::vector<int32_t> values;  // expected leading slots
  } cases[] = {
      {"1,2,3", 2, -1, {1}},          // more elements than capacity
      {"1,2,3", 3, 3, {1, 2, 3}},
      {"42", 1, 1, {42}},
      {"", 4, 0, {}},
      {"", 0, 0, {}},                  // empty text wins over capacity 0
      {"5", 0, -1, {}},
      {"1,a", 4, -1, {1}},            // the slots read so far stay
      {"1,,2", 4, -1, {1}},
      {"1,2,", 4, -1, {1, 2}},
      {" -7, +8", 2, 2, {-7, 8}},     // leading blanks and signs
      {"12abc,3", 2, 2, {12, 3}},     // trailing characters ignored
      {"2147483647,-2147483648", 2, 2, {2147483647, -2147483647 - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t array[8];
    // No case reads the value 99, so a slot that still holds it was not written.
    for (int32_t& a : array) a = 99;
    EXPECT_EQ(ParseCsvArray_INT32(c.text, array, c.capacity), c.result);
    // Compares only the listed slots. For "1,2,3" with capacity 2 that is the first one; the test
    // makes no promise about the second after the failure.
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(array[i], c.values[i]) << i;
    // 32-bit slots take exactly 4 bytes: the slot after the last is untouched.
    if (c.result > 0 && c.result < 8) {
      // The condition keeps the index inside the array: a result of -1 is no index and 8 would be
      // one past the end.
      EXPECT_EQ(array[c.result], 99);
    }
  }
  int32_t one;
  // Null text and a null array both give -1 here, whereas the BOOL reader below answers -2 for a
  // null array.
  EXPECT_EQ(ParseCsvArray_INT32(nullptr, &one, 1), -1);
  EXPECT_EQ(ParseCsvArray_INT32("1", nullptr, 1), -1);
}

TEST(CsvArray, EveryElementType) {
  int8_t i8[3];
  EXPECT_EQ(ParseCsvArray_INT8("-128,127,5", i8, 3), 3);
  EXPECT_EQ(i8[0], -128);
  EXPECT_EQ(i8[1], 127);
  int16_t i16[2];
  EXPECT_EQ(ParseCsvArray_INT16("-32768,32767", i16, 2), 2);
  EXPECT_EQ(i16[0], -32768);
  EXPECT_EQ(i16[1], 32767);
  int64_t i64[2];
  EXPECT_EQ(ParseCsvArray_INT64("-9223372036854775808,9223372036854775807", i64, 2), 2);
  EXPECT_EQ(i64[0], INT64_MIN);
  EXPECT_EQ(i64[1], INT64_MAX);
  float f[3];
  EXPECT_EQ(ParseCsvArray_FP32("1.5,-2e-3,inf", f, 3), 3);
  EXPECT_EQ(f[0], 1.5f);
  // The expected value needs its f suffix: -2e-3 has no exact binary form, so the float widened to
  // double would differ from the double literal.
  EXPECT_EQ(f[1], -2e-3f);
  EXPECT_TRUE(std::isinf(f[2]));
  double d[2];
  EXPECT_EQ(ParseCsvArray_FP64("0.1,1e308", d, 2), 2);
  EXPECT_EQ(d[0], 0.1);
  EXPECT_EQ(d[1], 1e308);
  // Filled with 7 so that the third slot shows it was left alone when only two elements are read.
  // The words match in any case, but "yes" is not accepted.
  uint8_t b[3] = {7, 7, 7};
  EXPECT_EQ(ParseCsvArray_BOOL("TRUE,false", b, 3), 2);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 7);
  EXPECT_EQ(ParseCsvArray_BOOL("true,yes", b, 3), -1);
  EXPECT_EQ(ParseCsvArray_BOOL("true", nullptr, 3), -2);
  EXPECT_EQ(ParseCsvArray_BOOL(nullptr, b, 3), -1);
}

TEST(CsvArray, LongElementsAreReadWhole) {
  ScopedLeakCheck leaks;
  // 70 digits before the exponent: cutting at 63 characters would lose "e-70".
  std::string mantissa = "1." + std::string(68, '0');
  // The second element is 82 characters long with its digits "12" at the very end, so a cut at 63
  // characters would read it as 0.
  std::string text = mantissa + "e-70," + std::string(80, '0') + "12";
  double d[2];
  ASSERT_EQ(ParseCsvArray_FP64(text.c_str(), d, 2), 2);
  EXPECT_EQ(d[0], 1e-70);
  EXPECT_EQ(d[1], 12.0);
  int64_t i[1];
  // Leading blanks belong to the element's length too: a cut within the 100 blanks would leave no
  // digit to read.
  std::string padded = std::string(100, ' ') + "77";
  EXPECT_EQ(ParseCsvArray_INT64(padded.c_str(), i, 1), 1);
  EXPECT_EQ(i[0], 77);
}

// A comma-decimal locale for the calling process: a system one, or one made
// with localedef under the build folder (kept there for later runs); empty
// when neither works.
std::string CommaDecimalLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
    // A successful probe already switches the process to that locale, so "C" is put back before
    // the name is returned.
    if (setlocale(LC_NUMERIC, name) != nullptr) {
      setlocale(LC_NUMERIC, "C");
      return name;
    }
  }
  // Made before the first look-up: the C library remembers a locale it
  // failed to find.
  const std::string dir = std::string(ZORVA_BINARY_DIR) + "/test_locales";
  // localedef runs only while the compiled LC_NUMERIC file cannot be read; later runs reuse it.
  if (access((dir + "/de_DE.UTF-8/LC_NUMERIC").c_str(), R_OK) != 0) {
    std::string command = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "";
  }
  // LOCPATH tells the C library where to look for locales, so it must be set before the setlocale
  // call that needs the new folder.
  setenv("LOCPATH", dir.c_str(), 1);
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) return "";
  setlocale(LC_NUMERIC, "C");
  return "de_DE.UTF-8";
}

TEST(TextFormat, NumbersIgnoreTheProcessLocale) {
  std::string locale = CommaDecimalLocale();
  if (locale.empty()) GTEST_SKIP() << "no comma-decimal locale available";
  ASSERT_NE(setlocale(LC_ALL, locale.c_str()), nullptr);
  char check[16];
  std::snprintf(check, sizeof(check), "%g", 1.5);
  // Shows that the locale really took effect; without this the checks below would pass even if the
  // formatter did depend on the locale.
  ASSERT_STREQ(check, "1,5") << "the locale should use a decimal comma";

  char text[32];
  // The count leaves out the final NUL: 4 characters for "1.5|" and 19 for "0.10000000000000001"
  // make 23.
  EXPECT_EQ(zorva::FormatText(text, sizeof(text), "%g|%.17g", 1.5, 0.1), 23);
  EXPECT_STREQ(text, "1.5|0.10000000000000001");
  double d = 0;
  // A reader that followed the locale would stop at the point and return 2.
  EXPECT_EQ(zorva::ScanText("2.25", "%lg", &d), 1);
  EXPECT_EQ(d, 2.25);
  EXPECT_EQ(zorva::TextToDouble("3.5", nullptr), 3.5);
  EXPECT_EQ(zorva::TextToFloat("0.75", nullptr), 0.75f);
  double values[2];
  EXPECT_EQ(ParseCsvArray_FP64("1.5,2.5", values, 2), 2);
  EXPECT_EQ(values[0], 1.5);
  EXPECT_EQ(values[1], 2.5);
  // The thread's own locale is back afterwards.
  std::snprintf(check, sizeof(check), "%g", 1.5);
  EXPECT_STREQ(check, "1,5");
  // The locale belongs to the whole process, so later tests would otherwise inherit the decimal
  // comma.
  setlocale(LC_ALL, "C");
}

TEST(TextFormat, BoundAndCount) {
  char text[8];
  // Unlike snprintf, which would return the untruncated length 10, the result is the number of
  // characters stored: 7 plus the NUL fill the 8 bytes.
  EXPECT_EQ(zorva::FormatText(text, sizeof(text), "%s", "0123456789"), 7);
  EXPECT_STREQ(text, "0123456");
  // With room for the NUL alone the text becomes empty and the count is 0.
  EXPECT_EQ(zorva::FormatText(text, 1, "%d", 5), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(zorva::FormatText(nullptr, 8, "x"), 0);
  int unused = 0;
  EXPECT_EQ(zorva::ScanText(nullptr, "%d", &unused), -1);
  char* end = nullptr;
  const char* number = "12.5xyz";
  EXPECT_EQ(zorva::TextToDouble(number, &end), 12.5);
  // The end pointer stops at the first character that is not part of the number, here after the
  // four of "12.5".
  EXPECT_EQ(end, number + 4);
}

}  // namespace
