// affine_fixture_cases.h - the calls of tests/data/special_transformation/idx_3d_affine.cases.txt
// (tools/make_special_transformation_fixtures.py) and their buffers.
#ifndef TESTS_ZORVA_CORE_SPECIAL_TRANSFORMATION_AFFINE_FIXTURE_CASES_H
#define TESTS_ZORVA_CORE_SPECIAL_TRANSFORMATION_AFFINE_FIXTURE_CASES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zorva_core/model/io_data.h"
#include "zorva_core/special_transformation/indexed_affine_input_record.h"

namespace zorva_test {
namespace affine {

// Reads the cases text into Case values, turns one case into the byte buffers and input record of
// an engine call, and checks the raw output against the texts the case expects. ReadCases parses
// the lines, CaseCall encodes the numbers through Put, and ExpectOutputs compares what the engine
// wrote with the bytes from Expected. Untouched outputs are recognised by the 0xA5 fill that
// CaseCall puts in its output buffer, so filling and checking have to use the same byte.
inline std::string FixturePath(const char* extension) {
  return std::string(ZORVA_TEST_DATA_DIR) + "/special_transformation/idx_3d_affine" + extension;
}

// One call of the cases file.
struct Case {
  std::string name;
  int coordinateType = 0, indexType = 0, outputType = 0;
  std::vector<std::string> coordinates, indices;
  // Per order ("fpu", "sse3"): per output value its text, "-" when untouched.
  std::vector<std::string> fpu, sse3;
};

inline std::vector<std::string> Words(std::istringstream& line) {
  std::vector<std::string> words;
  std::string w;
  while (line >> w) words.push_back(w);
  return words;
}

inline std::vector<Case> ReadCases(const std::string& path) {
  std::ifstream in(path);
  std::vector<Case> cases;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream line(text);
    std::string key;
    line >> key;
    if (key == "case") {
      // A case line opens a new entry and the lines after it fill that entry through back(), so a
      // case line has to come before its data lines.
      cases.emplace_back();
      line >> cases.back().name >> cases.back().coordinateType >> cases.back().indexType >> cases.back().outputType;
    } else if (key == "coords") {
      cases.back().coordinates = Words(line);
    } else if (key == "indices") {
      cases.back().indices = Words(line);
    } else if (key == "fpu") {
      cases.back().fpu = Words(line);
    } else if (key == "sse3") {
      cases.back().sse3 = Words(line);
    }
  }
  return cases;
}

inline uint32_t Size(int type) { return IODataTypeElementSize(static_cast<uint8_t>(type)); }

// A decimal value stored in a buffer type.
inline void Put(std::vector<uint8_t>& bytes, int type, const std::string& text) {
  // Eight bytes hold the widest value written here; Size(type) decides how many of them are
  // appended.
  uint8_t b[8];
  if (type == IO_TYPE_FP32) {
    const float v = std::strtof(text.c_str(), nullptr);
    std::memcpy(b, &v, 4);
  } else if (type == IO_TYPE_FP64) {
    const double v = std::strtod(text.c_str(), nullptr);
    std::memcpy(b, &v, 8);
  } else {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    std::memcpy(b, &v, 8);  // little-endian: the low bytes are the narrow value
  }
  bytes.insert(bytes.end(), b, b + Size(type));
}

// An expected output value's bytes: hex bits for floats, decimal integers.
inline std::vector<uint8_t> Expected(int type, const std::string& text) {
  std::vector<uint8_t> out;
  if (type == IO_TYPE_FP32 || type == IO_TYPE_FP64) {
    // The text is the bit pattern itself, so the comparison is exact: 3f800000 as fp32 gives the
    // bytes 00 00 80 3f on a little-endian machine.
    const unsigned long long bits = std::strtoull(text.c_str(), nullptr, 16);
    out.resize(Size(type));
    std::memcpy(out.data(), &bits, out.size());
    return out;
  }
  Put(out, type, text);
  return out;
}

// A case's arrays, its record pointing at them and an output buffer filled
// with 0xA5.
struct CaseCall {
  // The record holds the addresses of points and indices, so both vectors are filled before it is
  // made and must not grow afterwards. A copied CaseCall would have a record that still points
  // into the first one's vectors.
  std::vector<uint8_t> points, indices, output;
  uint8_t record[SpecialTransformation::kIdx3dAffineInputRecordSize];
  uint32_t outputCount;

  // Three outputs per index, counted in values and not in bytes.
  explicit CaseCall(const Case& c) : outputCount(3 * static_cast<uint32_t>(c.indices.size())) {
    for (const auto& t : c.coordinates) Put(points, c.coordinateType, t);
    for (const auto& t : c.indices) Put(indices, c.indexType, t);
    output.assign(outputCount * Size(c.outputType), 0xA5);
    SpecialTransformation::WriteIdx3dAffineInputRecord(
        SpecialTransformation::MakeIdx3dAffineInputRecord(
            points.data(), static_cast<uint32_t>(c.coordinates.size()), static_cast<uint8_t>(c.coordinateType),
            indices.data(), static_cast<uint32_t>(c.indices.size()), static_cast<uint8_t>(c.indexType)),
        record);
  }
};

// Every output value against one order's list; "-" outputs keep their 0xA5.
inline void ExpectOutputs(const Case& c, const std::vector<std::string>& expected, const uint8_t* out) {
  // One "-" stands for all three values of a skipped index, so each one shortens the list by two:
  // three indices with one "-" give 9 - 2 = 7 texts.
  const size_t untouched = std::count(expected.begin(), expected.end(), std::string("-"));
  ASSERT_EQ(expected.size(), 3 * c.indices.size() - 2 * untouched);
  // Walks the texts while i walks the indices; it moves by one for a skipped index and by three
  // for a computed one.
  size_t at = 0;
  for (size_t i = 0; i < c.indices.size(); ++i) {
    const uint8_t* value = out + 3 * i * Size(c.outputType);
    if (expected[at] == "-") {
      for (uint32_t k = 0; k < 3 * Size(c.outputType); ++k) EXPECT_EQ(value[k], 0xA5) << "output " << i;
      ++at;
      continue;
    }
    for (int r = 0; r < 3; ++r, ++at) {
      const std::vector<uint8_t> want = Expected(c.outputType, expected[at]);
      EXPECT_EQ(std::memcmp(value + r * Size(c.outputType), want.data(), want.size()), 0)
          << "output " << i << " row " << r << " expected " << expected[at];
    }
  }
}

}  // namespace affine
}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_SPECIAL_TRANSFORMATION_AFFINE_FIXTURE_CASES_H
