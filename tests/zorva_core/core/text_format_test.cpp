// text_format_test.cpp - the library's number reading against the C library's strtod and strtof.
#include "zorva_core/core/text_format.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Texts where a reader that is not the C library's would go wrong first.
const std::vector<std::string> kEdgeTexts = {
    "", " ", "1", "-0", "+0", "+-1", "-+1", "--1", ".5", "-.5", "5.", ".", "-.", "+.e1", "1e", "1e+", "1e-5",
    "1E5x", "1.e5", "1.5e+07,2", "0x1p3", "-0X1.8P-3", "0x", "0xg", "inf", "-Infinity", "infinit", "+INF",
    "nan", "NaN(123)", "-nan", "nan(", "1e400", "-1e400", "1e-400", "-1e-400", "4.9e-324", "2.4703282292062327e-324",
    "2.4703282292062328e-324", "2.2250738585072011e-308", "1.7976931348623157e308", "1.7976931348623159e308",
    "3.4028234664e38", "3.4028236e38", "1.4e-45", "7e-46", "1.1754942e-38", "\t\n\v\f\r 42", "1,5", "00001.5000",
    "1e0000000000000000000000000001", "1e-99999999999999999999", "1e99999999999999999999",
    "123456789012345678901234567890e-10", " - 1", "0.1000000000000000055511151231257827021181583404541015625",
    "9007199254740993", "0.30000000000000004", "1e23", "8.98846567431158e307", "-0.0e-10", "e5", "-e5"};

// Leading zeros are possible, and n = 0 gives an empty string, so callers can build texts without
// a fraction.
std::string Digits(std::mt19937& rng, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// Numbers as writers print them, long digit runs, and texts of characters
// that numbers are made of, in random order.
std::vector<std::string> RandomTexts() {
  std::mt19937 rng(20250117);
  std::vector<std::string> texts;
  char buffer[128];
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random values spread the numbers over the whole exponent range,
    // subnormals included. The formats then rotate: 17 digits identify a double exactly, 9 digits
    // round it, and %a gives hexadecimal text.
    uint64_t bits = (uint64_t(rng()) << 32) | rng();
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    std::snprintf(buffer, sizeof(buffer), i % 3 == 0 ? "%.17g" : (i % 3 == 1 ? "%.9g" : "%a"), d);
    texts.push_back(buffer);
    // Floats from -1 up to just below 1 in steps of about a millionth, with the 9 digits that
    // identify a float.
    const float f = static_cast<float>(rng() % 2000000) * 1e-6f - 1.0f;
    std::snprintf(buffer, sizeof(buffer), "%.9g", static_cast<double>(f));
    texts.push_back(buffer);
  }
  for (int i = 0; i < 2000; ++i) {
    // Up to 40 digits before the point, up to 799 after it and exponents from -400 to 399 reach
    // past both ends of the double range. The cast to int comes before the subtraction because an
    // unsigned result would wrap.
    texts.push_back(Digits(rng, 1 + rng() % 40) + "." + Digits(rng, rng() % 800) + "e" +
                    std::to_string(static_cast<int>(rng() % 800) - 400));
    texts.push_back("0." + std::string(rng() % 400, '0') + Digits(rng, 1 + rng() % 30));
  }
  const char alphabet[] = "0123456789.eE+- xXpPinfatyINFATY()\t";
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    // The length is 0 to 11. The - 1 leaves out the terminating zero of alphabet; inside a text it
    // would end the C string before the end computed from size().
    for (size_t n = rng() % 12; n > 0; --n) s += alphabet[rng() % (sizeof(alphabet) - 1)];
    texts.push_back(s);
  }
  return texts;
}

// Both forms (end of the text known or not) against the C library.
template <typename T>
void ExpectLikeTheCLibrary(const std::string& text) {
  // Points at the terminating zero. Form 0 gets just the start of the text and form 1 gets this
  // end as well; both must agree with the C library.
  const char* const last = text.c_str() + text.size();
  char* expectedEnd = nullptr;
  char* end[2] = {nullptr, nullptr};
  T expected, value[2];
  if constexpr (sizeof(T) == sizeof(double)) {
    expected = std::strtod(text.c_str(), &expectedEnd);
    value[0] = zorva::TextToDouble(text.c_str(), &end[0]);
    value[1] = zorva::NumberReader().ReadDouble(text.c_str(), last, &end[1]);
  } else {
    expected = std::strtof(text.c_str(), &expectedEnd);
    value[0] = zorva::TextToFloat(text.c_str(), &end[0]);
    value[1] = zorva::NumberReader().ReadFloat(text.c_str(), last, &end[1]);
  }
  for (int form = 0; form < 2; ++form) {
    // Bits, so that -0, the subnormals and NaN payloads count too.
    EXPECT_EQ(std::memcmp(&value[form], &expected, sizeof(T)), 0)
        << '"' << text << "\" read as " << value[form] << ", not " << expected;
    // The end offset shows how much was taken as a number. It is 0 when nothing could be read, and
    // 1 for "1e+", where the incomplete exponent is left unread.
    EXPECT_EQ(end[form] - text.c_str(), expectedEnd - text.c_str()) << '"' << text << '"';
  }
}

TEST(TextFormat, NumbersReadAsStrtodAndStrtofReadThem) {
  for (const std::string& text : kEdgeTexts) {
    ExpectLikeTheCLibrary<double>(text);
    ExpectLikeTheCLibrary<float>(text);
  }
  for (const std::string& text : RandomTexts()) {
    ExpectLikeTheCLibrary<double>(text);
    ExpectLikeTheCLibrary<float>(text);
    // Stops at the first random text that fails, since one fault could otherwise print thousands
    // of messages. The edge texts above are all run even after a failure.
    if (HasFailure()) return;
  }
}

// strtod follows the rounding mode; so do the readings, in every mode.
TEST(TextFormat, NumbersFollowTheRoundingModeAsStrtodDoes) {
  // These values lie between representable neighbours, so the mode decides the result. As a float,
  // 7e-46 is just under half the smallest subnormal: it reads as 0 to nearest but as that
  // subnormal upward. 3.4028235e38 becomes infinity upward and the largest float toward zero.
  const std::vector<std::string> texts = {"0.1", "-0.1", "1e23", "3.4028235e38", "0.30000000000000004",
                                          "2.4703282292062328e-324", "1.7976931348623158e308", "7e-46"};
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const std::string& text : texts) {
      ExpectLikeTheCLibrary<double>(text);
      ExpectLikeTheCLibrary<float>(text);
    }
    // The mode belongs to the thread and would outlast the test, so it is put back after each
    // round.
    std::fesetround(FE_TONEAREST);
  }
}

TEST(TextFormat, NullTextReadsNothing) {
  // A start value other than null shows that the call itself stores null in end.
  char* end = reinterpret_cast<char*>(1);
  EXPECT_EQ(zorva::TextToDouble(nullptr, &end), 0.0);
  EXPECT_EQ(end, nullptr);
  end = reinterpret_cast<char*>(1);
  EXPECT_EQ(zorva::TextToFloat(nullptr, &end), 0.0f);
  EXPECT_EQ(end, nullptr);
}

}  // namespace
