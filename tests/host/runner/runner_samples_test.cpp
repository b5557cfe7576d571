// runner_samples_test.cpp - input lines of the predict form as samples:
// separators, comments, signs, the range of every input type, exact 64-bit
// integers, and what an error line says.
#include "runner/runner_samples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/runner_values.h"

namespace vxrunner {
namespace {

using Line = SampleParser::Line;

struct Case {
  std::string line;
  uint8_t type;
  uint32_t inputs;
  Line kind;
  std::string expected;  // the elements as FormatElement prints them, or the error
};

// The elements a parse appended, joined by blanks.
std::string Elements(const std::vector<uint8_t>& buffer, uint8_t type) {
  std::string text;
  for (size_t at = 0; at < buffer.size(); at += ElementSize(type)) {
    text += (text.empty() ? "" : " ") + FormatElement(type, buffer.data() + at);
  }
  return text;
}

void Check(const Case& c) {
  SCOPED_TRACE("'" + c.line + "' as type " + std::to_string(c.type));
  const SampleParser parser(c.type, c.inputs);
  std::vector<uint8_t> buffer = {0xAB};  // what lay there before stays
  std::string error;
  ASSERT_EQ(parser.Parse(c.line, &buffer, &error), c.kind) << error;
  ASSERT_EQ(buffer[0], 0xAB);
  buffer.erase(buffer.begin());
  if (c.kind == Line::kError) {
    EXPECT_EQ(error, c.expected);
    EXPECT_TRUE(buffer.empty());
  } else {
    EXPECT_EQ(Elements(buffer, c.type), c.expected);
  }
}

TEST(RunnerSamplesTest, LinesBecomeSamplesOrSayWhyNot) {
  const std::string long_token = std::string(45, '7') + "z";
  const Case cases[] = {
      // Blank lines and comments hold no sample.
      {"", 70, 3, Line::kBlank, ""},
      {" \t\r", 70, 3, Line::kBlank, ""},
      {"  # 1 2 3", 70, 3, Line::kBlank, ""},
      // Commas and blanks separate, in any mix; a comment ends the line.
      {"1, 2.5\t-3 # note", 70, 3, Line::kSample, "1 2.5 -3"},
      {" ,1,,2 ,3, ", 70, 3, Line::kSample, "1 2 3"},
      {"+1 -0 +.5", 70, 3, Line::kSample, "1 -0 0.5"},
      {"inf -inf 1e-300", 70, 3, Line::kSample, "inf -inf 1e-300"},
      // A line of separators only is no sample but a mistake.
      {" , ,\t,", 70, 3, Line::kError, "only separators, no values"},
      {"1 2", 70, 3, Line::kError, "2 values, but the model takes 3 inputs"},
      {"1 2 3 4", 70, 1, Line::kError, "4 values, but the model takes 1 input"},
      // At most one sign; the offending token is echoed, cut to 40 characters.
      {"+-1", 70, 1, Line::kError, "'+-1' is not a number"},
      {"-+1", 70, 1, Line::kError, "'-+1' is not a number"},
      {"++1", 70, 1, Line::kError, "'++1' is not a number"},
      {"+", 70, 1, Line::kError, "'+' is not a number"},
      {"0x10", 70, 1, Line::kError, "'0x10' is not a number"},
      {"1,5", 70, 1, Line::kError, "2 values, but the model takes 1 input"},
      {long_token, 70, 1, Line::kError, "'" + std::string(40, '7') + "...' is not a number"},
      {"1e400", 70, 1, Line::kError,
       "'1e400' does not fit input type 70 (fp64: numbers within +-1.7976931348623157e+308)"},
      // fp32 refuses what it cannot hold, as the integer types do.
      {"3.4028234663852886e38 -1e-50 nan", 60, 3, Line::kSample, "3.4028234663852886e+38 -0 nan"},
      {"1 3.5e38", 60, 2, Line::kError,
       "'3.5e38' does not fit input type 60 (fp32: numbers within +-3.4028234663852886e+38)"},
      // Integer types take whole numbers in range only, 64-bit ones exactly.
      {"-128 127 +5.0 -1e2", 10, 4, Line::kSample, "-128 127 5 -100"},
      {"128", 10, 1, Line::kError, "'128' does not fit input type 10 (int8: whole numbers from -128 to 127)"},
      {"1.5", 10, 1, Line::kError, "'1.5' does not fit input type 10 (int8: whole numbers from -128 to 127)"},
      {"-32768 32767", 20, 2, Line::kSample, "-32768 32767"},
      {"32768", 20, 1, Line::kError, "'32768' does not fit input type 20 (int16: whole numbers from -32768 to 32767)"},
      {"-2147483648 2147483647", 30, 2, Line::kSample, "-2147483648 2147483647"},
      {"0.5", 30, 1, Line::kError,
       "'0.5' does not fit input type 30 (int32: whole numbers from -2147483648 to 2147483647)"},
      {"inf", 30, 1, Line::kError,
       "'inf' does not fit input type 30 (int32: whole numbers from -2147483648 to 2147483647)"},
      {"-9223372036854775808 9223372036854775807 9007199254740993", 40, 3, Line::kSample,
       "-9223372036854775808 9223372036854775807 9007199254740993"},
      {"9223372036854775808", 40, 1, Line::kError,
       "'9223372036854775808' does not fit input type 40 (int64: whole numbers from -9223372036854775808 to "
       "9223372036854775807)"},
      {"9.3e18", 40, 1, Line::kError,
       "'9.3e18' does not fit input type 40 (int64: whole numbers from -9223372036854775808 to "
       "9223372036854775807)"},
  };
  for (const Case& c : cases) Check(c);
}

// Composite records (99) have their own line form (runner_composite.h).
TEST(RunnerSamplesTest, EveryDataTypeHasATextForm) {
  for (uint8_t code : kDataTypeCodes) EXPECT_TRUE(HasSampleTextForm(code)) << int(code);
  EXPECT_FALSE(HasSampleTextForm(50));
  EXPECT_EQ(SampleParser(70, 1).Shape(), "1 value");
  EXPECT_EQ(SampleParser(70, 4).Shape(), "4 values");
}

}  // namespace
}  // namespace vxrunner
