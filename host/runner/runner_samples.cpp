// runner_samples.cpp - input lines of the predict form as samples.
#include "runner/runner_samples.h"

#include <charconv>

#include "runner/runner_values.h"

namespace vxrunner {

namespace {

constexpr size_t kEchoLength = 40;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsSeparator(char c) { return c == ',' || IsBlank(c); }

// The tokens between separators, in order.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsSeparator(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    if (end > at) tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  return tokens;
}

// How a token reads as a number.
enum class Number { kNone, kOutOfRange, kWhole, kReal };

// A decimal number with at most one sign (from_chars takes none but '-').
// For an integer type, a token that reads as a whole number gives `whole`
// exactly, so that 64-bit inputs beyond 2^53 keep every digit.
Number ReadNumber(const std::string& token, bool integer_type, int64_t* whole, double* real) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return Number::kNone;
  }
  if (first == last) return Number::kNone;
  std::from_chars_result r{};
  if (integer_type) {
    r = std::from_chars(first, last, *whole);
    if (r.ec == std::errc() && r.ptr == last) return Number::kWhole;
  }
  r = std::from_chars(first, last, *real);
  if (r.ptr != last) return Number::kNone;
  if (r.ec == std::errc::result_out_of_range) return Number::kOutOfRange;
  return r.ec == std::errc() ? Number::kReal : Number::kNone;
}

// Why a value does not fit the type, for the error line.
std::string RangeText(uint8_t type) {
  switch (type) {
    case 10: return "whole numbers from -128 to 127";
    case 20: return "whole numbers from -32768 to 32767";
    case 30: return "whole numbers from -2147483648 to 2147483647";
    case 40: return "whole numbers from -9223372036854775808 to 9223372036854775807";
    case 60: return "numbers within +-3.4028234663852886e+38";
    case 70: return "numbers within +-1.7976931348623157e+308";
    default: return "no such values";
  }
}

// "1 value", "3 values"
std::string Count(size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// Stores the tokens as elements of `type` after the end of `buffer`; see
// ParseValueList.
bool StoreTokens(const std::vector<std::string>& tokens, uint8_t type, std::vector<uint8_t>* buffer,
                 std::string* error) {
  const uint32_t size = ElementSize(type);
  const size_t start = buffer->size();
  buffer->resize(start + static_cast<size_t>(size) * tokens.size());
  for (size_t k = 0; k < tokens.size(); ++k) {
    int64_t whole = 0;
    double real = 0.0;
    uint8_t* at = buffer->data() + start + k * size;
    const Number number = ReadNumber(tokens[k], IsIntegerType(type), &whole, &real);
    std::string reason;
    if (number == Number::kNone) {
      reason = "'" + EchoToken(tokens[k]) + "' is not a number";
    } else if (number == Number::kOutOfRange || (number == Number::kWhole && !StoreWholeElement(type, whole, at)) ||
               (number == Number::kReal && !StoreElement(type, real, at))) {
      reason = "'" + EchoToken(tokens[k]) + "' does not fit input type " + std::to_string(type) + " (" +
               DataTypeName(type) + ": " + RangeText(type) + ")";
    }
    if (!reason.empty()) {
      buffer->resize(start);
      *error = reason;
      return false;
    }
  }
  return true;
}

}  // namespace

bool HasSampleTextForm(uint8_t input_type) { return ElementSize(input_type) != 0 || input_type == 99; }

bool ParseValueList(const std::string& text, uint8_t type, std::vector<uint8_t>* buffer, size_t* count,
                    std::string* error) {
  const std::vector<std::string> tokens = Tokens(text);
  if (!StoreTokens(tokens, type, buffer, error)) return false;
  *count = tokens.size();
  return true;
}

std::string EchoToken(const std::string& token) {
  // Control bytes are shown as \xNN: a NUL would end the error line early,
  // and escape sequences would reach the terminal.
  std::string echo;
  for (size_t i = 0; i < token.size() && i < kEchoLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (c < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      echo += "\\x";
      echo += kHex[c >> 4];
      echo += kHex[c & 0xF];
    } else {
      echo += static_cast<char>(c);
    }
  }
  return token.size() <= kEchoLength ? echo : echo + "...";
}

SampleParser::Line SampleParser::Parse(const std::string& line, std::vector<uint8_t>* buffer,
                                       std::string* error) const {
  const std::string text = line.substr(0, line.find('#'));
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i == text.size()) return Line::kBlank;

  const std::vector<std::string> tokens = Tokens(text);
  if (tokens.empty()) {
    *error = "only separators, no values";
    return Line::kError;
  }
  if (tokens.size() != inputs_) {
    *error = Count(tokens.size(), "value") + ", but the model takes " + Count(inputs_, "input");
    return Line::kError;
  }
  return StoreTokens(tokens, type_, buffer, error) ? Line::kSample : Line::kError;
}

std::string SampleParser::Shape() const { return Count(inputs_, "value"); }

}  // namespace vxrunner
