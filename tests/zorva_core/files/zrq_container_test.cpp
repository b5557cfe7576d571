// zrq_container_test.cpp - ZRQ containers: golden files, round trips, header checks, hostile records.
#include "zorva_core/files/zrq_container.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/files/compression.h"
#include "zrq_test_support.h"

namespace {

using zrq_test::Bytes;
using zrq_test::Describe;
using zrq_test::FixAllDigests;
using zrq_test::FixHeaderDigests;
using zrq_test::Fixture;
using zrq_test::Get32;
using zrq_test::LogCapture;
using zrq_test::Put16;
using zrq_test::Put32;
using zrq_test::Put64;
using zrq_test::Read;
using zrq_test::Write;

// --- The trees of tools/make_zrq_fixture.py, built through the tree API ------

void AddScalar(mlParameterTree& t, const char* name, const std::function<void(mlParameter&)>& set) {
  // Fills the parameter through the given setter before it goes into the tree, so one helper
  // serves all scalar types.
  mlParameter p(name);
  set(p);
  // A failed ASSERT leaves this helper and not the test that called it. GoogleTest allows fatal
  // assertions just in functions returning void, which is why the fill helpers return nothing.
  ASSERT_NE(t.AddParameter(p, PARAM_ADD_KEEP), nullptr) << name;
}

template <typename T>
void AddArray(mlParameterTree& t, const char* name, int32_t type, const std::vector<T>& values) {
  // The caller must make T agree with the type code, since the template passes values.data() on
  // without comparing the two. The count is in elements, not in bytes.
  ASSERT_NE(t.AddArrayParameter(name, values.data(), type, values.size(), PARAM_ADD_KEEP), nullptr) << name;
}

// BOOL arrays cannot go through AddArray as std::vector<bool>, because that specialization has no
// data(). The values come as one byte per element and are copied into storage that the parameter
// allocates itself.
void AddBoolArray(mlParameterTree& t, const char* name, const std::vector<uint8_t>& values) {
  mlParameter p(name);
  // The allocation has to succeed before the memcpy below, which writes values.size() bytes
  // straight into the parameter's storage.
  ASSERT_TRUE(p.AllocateArray_BOOL(values.size()));
  std::memcpy(p.GetDataPointer(PARAM_TYPE_BOOL, values.size()), values.data(), values.size());
  ASSERT_NE(t.AddParameter(p, PARAM_ADD_KEEP), nullptr);
}

void AddString(mlParameterTree& t, const char* name, const char* text) {
  ASSERT_NE(t.AddParameter(mlParameter(name, text), PARAM_ADD_KEEP), nullptr) << name;
}

// Every scalar type, every array type, an empty string.
void FillEveryType(mlParameterTree& t) {
  AddString(t, "text", "Hello, ZRQ");
  AddString(t, "empty", "");
  // From i16 on, each integer is negative and too wide for the next smaller type: -300 does not
  // fit 8 bits, -70000 does not fit 16, and -5000000000000 does not fit 32. A value cut short or
  // extended without its sign therefore comes back changed.
  AddScalar(t, "i8", [](mlParameter& p) { p.SetValue_int8(-5); });
  AddScalar(t, "i16", [](mlParameter& p) { p.SetValue_int16(-300); });
  AddScalar(t, "i32", [](mlParameter& p) { p.SetValue_int32(-70000); });
  AddScalar(t, "i64", [](mlParameter& p) { p.SetValue_int64(-5000000000000LL); });
  AddScalar(t, "yes", [](mlParameter& p) { p.SetValue_bool(true); });
  AddScalar(t, "no", [](mlParameter& p) { p.SetValue_bool(false); });
  // 1.5 and -2.25 are exact in binary, so they can be compared for equality after any widening.
  AddScalar(t, "f32", [](mlParameter& p) { p.SetValue_fp32(1.5f); });
  AddScalar(t, "f64", [](mlParameter& p) { p.SetValue_fp64(-2.25); });
  // The integer arrays hold the smallest and the largest value of their type with a small one
  // between them, so that the sign bit and all value bytes are exercised.
  AddArray<int8_t>(t, "i8s", PARAM_TYPE_INT8, {-128, 0, 127});
  AddArray<int16_t>(t, "i16s", PARAM_TYPE_INT16, {-32768, 1, 32767});
  AddArray<int32_t>(t, "i32s", PARAM_TYPE_INT32, {std::numeric_limits<int32_t>::min(), 2, 2147483647});
  AddArray<int64_t>(t, "i64s", PARAM_TYPE_INT64,
                    {std::numeric_limits<int64_t>::min(), 3, std::numeric_limits<int64_t>::max()});
  AddBoolArray(t, "bools", {1, 0, 1});
  AddArray<float>(t, "f32s", PARAM_TYPE_FP32, {0.5f, -1.0f, 3.25f});
  // 1e-300 would become zero and 6.02214076e23 would lose digits on a detour through float. The
  // negative zero shows whether the sign bit survives on its own.
  AddArray<double>(t, "f64s", PARAM_TYPE_FP64, {1e-300, -0.0, 6.02214076e23});
}

// These names and values must match the stored fixtures. The golden tests compare them both as
// described trees and as raw bytes, so a change here needs the fixture files made anew.
void FillGoldenInfo(mlParameterTree& info) {
  AddString(info, "modelname", "golden_model");
  AddScalar(info, "num_configurations", [](mlParameter& p) { p.SetValue_int64(1); });
  AddScalar(info, "num_parameters", [](mlParameter& p) { p.SetValue_int64(0); });
  AddScalar(info, "num_distributors", [](mlParameter& p) { p.SetValue_int64(0); });
  FillEveryType(*info.AddSubtree("CustomAtt"));
  // A subtree with neither parameters nor subtrees still has to appear in the container and come
  // back from it.
  info.AddSubtree("AuxSpecs");
}

// "depth" occurs in Level1 and in Level3 but not in Level2 between them, so a parameter attached
// to the wrong level is noticed. Sibling is added after the nested branch, and a reader has to
// climb back out to Configuration1 to place it.
void FillGoldenPayload(mlParameterTree& payload) {
  mlParameterTree* config = payload.AddSubtree("Configuration1");
  AddScalar(*config, "numInputs", [](mlParameter& p) { p.SetValue_int64(4); });
  mlParameterTree* level1 = config->AddSubtree("Level1");
  AddScalar(*level1, "depth", [](mlParameter& p) { p.SetValue_int32(1); });
  AddScalar(*level1->AddSubtree("Level2")->AddSubtree("Level3"), "depth",
            [](mlParameter& p) { p.SetValue_int32(3); });
  AddString(*config->AddSubtree("Sibling"), "note", "x");
}

// --- Golden files written by the independent script --------------------------

TEST(ZrqGolden, ReadsTheScriptsContainersWithEveryValue) {
  mlParameterTree expectedInfo("PayloadInfo"), expectedPayload("Payload");
  FillGoldenInfo(expectedInfo);
  FillGoldenPayload(expectedPayload);
  // Both containers must yield the same trees, so compression may not show in the result.
  for (const char* file : {"plain.zrq", "deflate.zrq"}) {
    SCOPED_TRACE(file);
    const Bytes b = Fixture(file);
    mlParameterTree info("PayloadInfo"), payload("Payload");
    ASSERT_EQ(Read(b, info, payload), ZORVA_OK);
    EXPECT_EQ(Describe(info), Describe(expectedInfo));
    EXPECT_EQ(Describe(payload), Describe(expectedPayload));
    // A few values straight from the script, not from our own tree builder.
    EXPECT_STREQ(info.GetString("modelname"), "golden_model");
    EXPECT_EQ(info.GetValue_int64("CustomAtt/i64", 0, nullptr), -5000000000000LL);
    // Reads an FP32 parameter through the fp64 getter. The comparison can be exact because 1.5 has
    // the same value in both types.
    EXPECT_EQ(info.GetValue_fp64("CustomAtt/f32", 0, nullptr), 1.5);
    const double* f64s =
        static_cast<const double*>(info.FindParameter("CustomAtt/f64s")->GetDataPointer(PARAM_TYPE_FP64, 3));
    ASSERT_NE(f64s, nullptr);
    EXPECT_EQ(f64s[2], 6.02214076e23);
    // EXPECT_EQ could not tell -0.0 from 0.0, since they compare equal, so the sign bit is tested
    // directly.
    EXPECT_TRUE(std::signbit(f64s[1]));
    EXPECT_EQ(payload.GetValue_int64("Configuration1/Level1/Level2/Level3/depth", 0, nullptr), 3);
  }
}

TEST(ZrqGolden, WriterLaysOutTheSameBytesAsTheScript) {
  const Bytes golden = Fixture("plain.zrq");
  mlParameterTree info("PayloadInfo"), payload("Payload");
  FillGoldenInfo(info);
  FillGoldenPayload(payload);
  Bytes b;
  // The password has to stay empty here. The key is derived from the salt as well, so encrypted
  // sections would differ from the fixture with each new salt.
  ASSERT_EQ(Write(info, payload, false, "", &b), ZORVA_OK);
  // The sizes must agree before the ranges below are formed, because they use fixed offsets into
  // both buffers.
  ASSERT_EQ(b.size(), golden.size());
  // Everything but the salt and the two digests that cover it.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 20), Bytes(golden.begin(), golden.begin() + 20));
  // Bytes 20 to 51 are the salt and are skipped. Bytes 52 to 203 hold the offsets, lengths, file
  // size and the digests of the two sections, none of which depends on the salt in an unencrypted
  // container. Bytes 204 to 331 are the header and integrity digests, 64 bytes each, and are
  // skipped too.
  EXPECT_EQ(Bytes(b.begin() + 52, b.begin() + 204), Bytes(golden.begin() + 52, golden.begin() + 204));
  EXPECT_EQ(Bytes(b.begin() + 332, b.end()), Bytes(golden.begin() + 332, golden.end()));
}

TEST(ZrqGolden, ReaderAcceptsRecordsNoWriterMakes) {
  const Bytes b = Fixture("quirks.zrq");
  mlParameterTree info("PayloadInfo"), payload("Payload");
  ASSERT_EQ(Read(b, info, payload), ZORVA_OK);
  // The found flag tells a stored value from the fallback that the getter was given.
  bool found = false;
  EXPECT_TRUE(info.FindParameter("CustomAtt/late_true")->GetValue_bool(false, &found));
  EXPECT_TRUE(found);
  EXPECT_STREQ(info.GetString("CustomAtt/no_length"), "abc");
  const uint8_t* bools =
      static_cast<const uint8_t*>(info.FindParameter("CustomAtt/bools")->GetDataPointer(PARAM_TYPE_BOOL, 3));
  // Stops the test before three bytes are copied from the pointer below.
  ASSERT_NE(bools, nullptr);
  EXPECT_EQ(Bytes(bools, bools + 3), (Bytes{1, 0, 1}));
  EXPECT_EQ(info.GetValue_int64(("CustomAtt/" + std::string(63, 'n')).c_str(), 0, nullptr), 70);
  EXPECT_EQ(info.GetValue_int64("CustomAtt/slack", 0, nullptr), 7);
  EXPECT_EQ(info.GetValue_int64("CustomAtt/Inner/v", 0, nullptr), 1);
  // A root record of another name renames the caller's tree.
  EXPECT_STREQ(payload.Name().CStr(), "PayloadOther");
  // Paths start below the root and do not contain its name, so this lookup still works after the
  // renaming.
  EXPECT_EQ(payload.GetValue_int64("Configuration1/numInputs", 0, nullptr), 4);
}

// --- Round trips ---------------------------------------------------------------

void FillDeep(mlParameterTree& t, uint32_t levels) {
  // Walks down one new subtree per round and leaves its parameter in the deepest one. With 64
  // levels the names run from L0 to L63 and "bottom" lies in L63; with 0 levels it lies in the
  // given tree itself.
  mlParameterTree* at = &t;
  for (uint32_t i = 0; i < levels; ++i) {
    at = at->AddSubtree(("L" + std::to_string(i)).c_str());
    ASSERT_NE(at, nullptr);
  }
  AddScalar(*at, "bottom", [](mlParameter& p) { p.SetValue_int16(64); });
}

// One million doubles make 8,000,000 bytes of element data. The values are computed rather than
// random, so a failure can be repeated.
void FillMillion(mlParameterTree& t) {
  std::vector<double> values(1000000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = std::sin(double(i)) * 1e3;
  AddArray<double>(t, "weights", PARAM_TYPE_FP64, values);
}

// The name goes into the failure trace. The two fill functions run again on fresh trees for each
// form of container, so they must not rely on being called once.
struct Shape {
  const char* name;
  std::function<void(mlParameterTree&)> fillInfo;
  std::function<void(mlParameterTree&)> fillPayload;
};

// Writes and reads back each shape in all four forms of a container.
void RoundTripInEveryForm(const Shape& shape) {
  for (bool compress : {false, true}) {
    // The second password holds a space and the byte 0xE9, which is negative where char is signed.
    // A hex escape in C++ takes in all hex digits that follow, so the letter after \xe9 must not
    // be one of a to f.
    for (const char* password : {"", "s3cr\xe9t pass"}) {
      SCOPED_TRACE(std::string(shape.name) + (compress ? ", compressed" : ", plain") +
                   (*password ? ", encrypted" : ""));
      // Declared ahead of the trees and the buffer, so it is destroyed after them, when they have
      // given back what they hold.
      zorva_test::ScopedLeakCheck leaks;
      mlParameterTree info("PayloadInfo"), payload("Payload");
      shape.fillInfo(info);
      shape.fillPayload(payload);
      Bytes b;
      ASSERT_EQ(Write(info, payload, compress, password, &b), ZORVA_OK);
      // Byte 18 is the cipher and byte 19 the compression, with 1 for none and 2 for AES-256-CTR
      // or deflate. The numbers are written out instead of using the constants, so a changed
      // constant would fail here and not pass unnoticed into the format.
      EXPECT_EQ(b[18], *password ? 2 : 1);
      EXPECT_EQ(b[19], compress ? 2 : 1);
      mlParameterTree info2("PayloadInfo"), payload2("Payload");
      ASSERT_EQ(Read(b, info2, payload2, password), ZORVA_OK);
      EXPECT_EQ(Describe(info2), Describe(info));
      EXPECT_EQ(Describe(payload2), Describe(payload));
    }
  }
}

TEST(ZrqRoundTrip, EveryShapeWithAndWithoutCompressionAndPassword) {
  // Trees without any content still produce a root record, so neither section of the container is
  // empty.
  const auto none = [](mlParameterTree&) {};
  // The same names appear in the root and in "Again", which is allowed because names need to be
  // unique just within one tree.
  const auto everyType = [](mlParameterTree& t) {
    FillEveryType(t);
    FillEveryType(*t.AddSubtree("Again"));
  };
  // Uses the greatest permitted depth. One level more is refused, as the writer tests below check.
  const auto deep = [](mlParameterTree& t) { FillDeep(t, kZrqMaxTreeDepth); };
  for (const Shape& shape : {Shape{"empty", none, none}, Shape{"every type", everyType, everyType},
                             Shape{"deep nesting", deep, deep}}) {
    RoundTripInEveryForm(shape);
  }
}

TEST(ZrqRoundTrip, OneMillionElementFp64Array) {
  // The info section stays small while the payload holds 8,000,000 bytes of elements, so the two
  // sections differ widely in size.
  RoundTripInEveryForm(Shape{"one million FP64", [](mlParameterTree& t) { FillEveryType(t); }, FillMillion});
}

// The format does not keep the difference between a scalar and an array of one element. Code that
// reads containers back must accept a scalar where an array of one was written.
TEST(ZrqRoundTrip, OneElementArrayComesBackAsScalar) {
  mlParameterTree info("PayloadInfo"), payload("Payload");
  AddArray<int32_t>(info, "one", PARAM_TYPE_INT32, {42});
  Bytes b;
  ASSERT_EQ(Write(info, payload, false, "", &b), ZORVA_OK);
  // 332 bytes of header, 18 of tree head, 12 for "PayloadInfo" with its zero, then 2 for the name
  // length and 4 for the record total, which gives offset 368. The array bit must not be set
  // there.
  EXPECT_EQ(b[332 + 18 + 12 + 6], ZRQ_TYPE_INT32);  // the first parameter record's type byte
  mlParameterTree info2("PayloadInfo"), payload2("Payload");
  ASSERT_EQ(Read(b, info2, payload2), ZORVA_OK);
  EXPECT_FALSE(info2.FindParameter("one")->IsArray());
  EXPECT_EQ(info2.GetValue_int64("one", 0, nullptr), 42);
}

TEST(ZrqRoundTrip, SmallIncompressibleTreeStillCompresses) {
  // Deflate output of a few random bytes is longer than its input.
  mlParameterTree info("I"), payload("P");
  // The text is 16 bytes and holds no zero byte, which would end the C string early. The payload
  // record is then 54 bytes long: 18 of head, 2 for "P" and its zero, 15 of parameter head, 2 for
  // "k" and its zero, and 17 for the text and its zero.
  AddString(payload, "k", "\x9c\x11\xf3\x07\xae\x5b\xd2\x41\x88\x3e\x6a\xc9\x20\x77\xfe\x14");
  Bytes b;
  ASSERT_EQ(Write(info, payload, true, "", &b), ZORVA_OK);
  mlParameterTree info2("PayloadInfo"), payload2("Payload");
  ASSERT_EQ(Read(b, info2, payload2), ZORVA_OK);
  EXPECT_EQ(Describe(payload2), Describe(payload));
}

TEST(ZrqRoundTrip, EncryptedSectionIsPaddedToWholeBlocks) {
  // A payload-info record of 333 bytes: head 18 + "PayloadInfo" and zero
  // (12) + one STRING record of 18 + 285 bytes.
  mlParameterTree info("PayloadInfo"), payload("Payload");
  // 333 is 20 blocks of 16 bytes and 13 bytes more, so the section needs 3 bytes of padding. A
  // length that is a multiple of 16 would not show any padding.
  AddString(info, "s", std::string(285, 'q').c_str());
  Bytes b;
  ASSERT_EQ(Write(info, payload, false, "pw", &b), ZORVA_OK);
  EXPECT_EQ(Get32(b, 52), 332u);
  // The header keeps the length without padding. The padding shows in the payload offset alone:
  // 333 is rounded up to 336, and 332 + 336 = 668.
  EXPECT_EQ(Get32(b, 56), 333u);
  EXPECT_EQ(Get32(b, 60), 668u);
  EXPECT_EQ((b.size() - 668) % 16, 0u);
  mlParameterTree info2("PayloadInfo"), payload2("Payload");
  ASSERT_EQ(Read(b, info2, payload2, "pw"), ZORVA_OK);
  EXPECT_EQ(Describe(info2), Describe(info));
}

// The trees and the password are the same in both writes, so any difference can come from the salt
// alone. The cipher key is derived from salt and password; in counter mode, one key with one
// counter would give both containers the same key stream.
TEST(ZrqRoundTrip, EveryContainerGetsItsOwnSalt) {
  mlParameterTree info("PayloadInfo"), payload("Payload");
  Bytes a, b;
  ASSERT_EQ(Write(info, payload, false, "pw", &a), ZORVA_OK);
  ASSERT_EQ(Write(info, payload, false, "pw", &b), ZORVA_OK);
  EXPECT_NE(Bytes(a.begin() + 20, a.begin() + 52), Bytes(b.begin() + 20, b.begin() + 52));
  // Starts after the header, whose digests would differ with the salt in any case. This shows that
  // the new salt really reaches the encrypted bytes.
  EXPECT_NE(Bytes(a.begin() + 332, a.end()), Bytes(b.begin() + 332, b.end()));
}

// --- Header checks ---------------------------------------------------------------

TEST(ZrqHeader, EachCheckInOrderWithItsCodeAndMessage) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> mutate;
    // Set where the mutation is meant to reach a check other than the digests, as a stale digest
    // would otherwise be able to refuse the header first. The cases that test the digests
    // themselves leave it false.
    bool fixDigests;
    mlReturnCode code;
    const char* message;
  };
  // Some cases change several fields to get past the earlier checks. For "file size below the
  // header" both lengths become 10, so that they still fit into a file size of 331. For "file size
  // below info offset" both offsets become 5000, which keeps them in order while the file size of
  // 4000 falls below them.
  const std::vector<Case> cases = {
      {"valid", [](Bytes&) {}, false, ZORVA_OK, nullptr},
      {"one byte short", [](Bytes& b) { b.resize(331); }, false, ZORVA_ERROR_INVALID_PARAMETERS,
       "Buffer size too small for ZRQ header: expected 332 bytes, found 331 bytes"},
      {"magic letter", [](Bytes& b) { b[1] = 'X'; }, true, ZORVA_ERROR_WRONG_DATA_TYPE,
       "File format could not be recognized."},
      {"magic without its zero", [](Bytes& b) { b[11] = 'x'; }, true, ZORVA_ERROR_WRONG_DATA_TYPE,
       "File format could not be recognized."},
      {"magic in other case", [](Bytes& b) { std::memcpy(b.data(), "$zORVA_zrq$", 11); }, true, ZORVA_OK, nullptr},
      {"big-endian", [](Bytes& b) { b[12] = 2; }, true, ZORVA_ERROR_NOT_IMPLEMENTED,
       "Big-Endian data format is currently not supported."},
      {"byte order 0", [](Bytes& b) { b[12] = 0; }, true, ZORVA_ERROR_CURRUPTED_DATA,
       "Could not identify Endianess value in ZRQ header. Data currupted?"},
      {"hash algorithm", [](Bytes& b) { b[17] = 2; }, true, ZORVA_ERROR_NOT_IMPLEMENTED,
       "An unknown hashing algorithm was specified in ZRQ header. Data currupted?"},
      {"header byte flipped", [](Bytes& b) { b[40] ^= 1; }, false, ZORVA_ERROR_CURRUPTED_DATA,
       "ZRQ header hash check failed. Is this valid ZRQ data or is the data currupted?"},
      {"section byte flipped", [](Bytes& b) { b[400] ^= 1; }, false, ZORVA_ERROR_CURRUPTED_DATA,
       "ZRQ integrity hash check failed. Is this valid ZRQ data or is the data currupted?"},
      {"version 0.3", [](Bytes& b) { b[14] = 3; }, true, ZORVA_OK, nullptr},
      {"version 1.7", [](Bytes& b) { b[13] = 1; }, true, ZORVA_OK, nullptr},
      {"version 1.6", [](Bytes& b) { b[13] = 1; b[14] = 6; }, true, ZORVA_ERROR_NOT_IMPLEMENTED,
       "An unsupported ZRQ format version was specified in the ZRQ header."},
      {"header length", [](Bytes& b) { Put16(b, 15, 203); }, true, ZORVA_ERROR_NOT_IMPLEMENTED,
       "ZRQ header length check failed. Data currupted?"},
      {"cipher 3", [](Bytes& b) { b[18] = 3; }, true, ZORVA_ERROR_NOT_IMPLEMENTED,
       "An unknown cipher algorithm was specified in ZRQ header. Data currupted?"},
      {"compression 0", [](Bytes& b) { b[19] = 0; }, true, ZORVA_ERROR_NOT_IMPLEMENTED,
       "An unknown compression algorithm was specified in ZRQ header. Data currupted?"},
      {"info offset past payload offset", [](Bytes& b) { Put32(b, 52, Get32(b, 60) + 1); }, true,
       ZORVA_ERROR_CURRUPTED_DATA, "ZRQ payload info offset is larger than payload offset. Data currupted?"},
      {"info length past file size", [](Bytes& b) { Put32(b, 56, uint32_t(b.size() + 1)); }, true,
       ZORVA_ERROR_CURRUPTED_DATA, "ZRQ payload info length in header is invalid. Data currupted?"},
      {"payload length past file size", [](Bytes& b) { Put32(b, 64, uint32_t(b.size() + 1)); }, true,
       ZORVA_ERROR_CURRUPTED_DATA, "ZRQ payload length in header is invalid. Data currupted?"},
      {"file size below the header",
       [](Bytes& b) { Put32(b, 56, 10); Put32(b, 64, 10); Put64(b, 68, 331); }, true, ZORVA_ERROR_CURRUPTED_DATA,
       "ZRQ filesize in header is invalid. Data currupted?"},
      {"file size below info offset",
       [](Bytes& b) { Put32(b, 52, 5000); Put32(b, 60, 5000); Put64(b, 68, 4000); }, true,
       ZORVA_ERROR_CURRUPTED_DATA, "ZRQ filesize in header is smaller than payload info offset. Data currupted?"},
      {"file size below payload offset", [](Bytes& b) { Put32(b, 60, uint32_t(b.size() + 1)); }, true,
       ZORVA_ERROR_CURRUPTED_DATA, "ZRQ filesize in header is smaller than payload offset. Data currupted?"},
      {"file size one more", [](Bytes& b) { Put64(b, 68, b.size() + 1); }, true, ZORVA_ERROR_CURRUPTED_DATA,
       "ZRQ filesize in header is inconsistent to header value. Data currupted?"},
      {"buffer one byte longer", [](Bytes& b) { b.push_back(0); }, true, ZORVA_ERROR_CURRUPTED_DATA,
       "ZRQ filesize in header is inconsistent to header value. Data currupted?"},
      {"buffer one byte shorter", [](Bytes& b) { b.pop_back(); }, true, ZORVA_ERROR_CURRUPTED_DATA,
       "ZRQ filesize in header is inconsistent to header value. Data currupted?"},
  };
  const Bytes golden = Fixture("plain.zrq");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an unchanged copy, so mutations do not add up.
    Bytes b = golden;
    c.mutate(b);
    // The repair must follow the mutation, since the digests have to cover the changed bytes.
    if (c.fixDigests) FixHeaderDigests(b);
    LogCapture log;
    EXPECT_EQ(ZrqSerializer_CheckZRQheader(b.data(), b.size(), true), c.code);
    if (c.message != nullptr) {
      // Exactly one entry is expected: the check stops at the first failure and does not go on to
      // report later ones.
      ASSERT_EQ(log.Entries().size(), 1u) << log.Dump();
      EXPECT_EQ(log.Entries()[0].message, c.message);
      EXPECT_EQ(log.Entries()[0].function, "ZrqSerializer_CheckZRQheader");
    } else {
      EXPECT_TRUE(log.Entries().empty()) << log.Dump();
    }
  }
}

TEST(ZrqHeader, IntegrityIsCheckedOnlyWhenAsked) {
  Bytes b = Fixture("plain.zrq");
  // Offset 400 lies behind the 332 header bytes, so the header digest still agrees and the
  // integrity digest is the one that covers the flip. A caller passing false gets ZORVA_OK for a
  // header whose sections may be damaged.
  b[400] ^= 1;
  EXPECT_EQ(ZrqSerializer_CheckZRQheader(b.data(), b.size(), false), ZORVA_OK);
  EXPECT_EQ(ZrqSerializer_CheckZRQheader(b.data(), b.size(), true), ZORVA_ERROR_CURRUPTED_DATA);
}

// --- Digests of the sections -------------------------------------------------------

TEST(ZrqDigests, CorruptedUnencryptedSectionIsRefusedEvenWithRepairedHeader) {
  Bytes b = Fixture("plain.zrq");
  b[b.size() - 3] ^= 0x40;  // inside the payload section
  FixHeaderDigests(b);      // header and integrity digests agree again
  LogCapture log;
  mlParameterTree info("PayloadInfo"), payload("Payload");
  // The digest of the payload section, stored in the header, still belongs to the unchanged bytes.
  // Reading compares it separately, so agreeing header and integrity digests are not enough.
  EXPECT_EQ(Read(b, info, payload), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_TRUE(log.Has(ZORVA_ERROR_CURRUPTED_DATA, "Hash check failed on ZRQ data. Data currupted?")) << log.Dump();
}

TEST(ZrqDigests, WrongOrMissingPasswordFailsBeforeAnyTreeIsBuilt) {
  mlParameterTree info("PayloadInfo"), payload("Payload");
  FillGoldenInfo(info);
  FillGoldenPayload(payload);
  Bytes b;
  ASSERT_EQ(Write(info, payload, true, "right", &b), ZORVA_OK);
  // Besides an unrelated password these are none at all, one letter less, and one space more. The
  // whole password with its exact length has to count, without trimming.
  for (const char* password : {"wrong", "", "righ", "right "}) {
    SCOPED_TRACE(password);
    LogCapture log;
    mlParameterTree info2("PayloadInfo"), payload2("Payload");
    EXPECT_EQ(Read(b, info2, payload2, password), ZORVA_ERROR_CURRUPTED_DATA);
    EXPECT_TRUE(log.Has(ZORVA_ERROR_CURRUPTED_DATA, "Hash check failed on decrypted data. Wrong password?"))
        << log.Dump();
    // The digest of the decrypted bytes is compared before they are parsed, so a failed read
    // leaves the caller's tree as empty as it was.
    EXPECT_EQ(info2.ParameterCount() + info2.SubtreeCount(), 0u);
    // Any text contains the empty string, so the search would have no meaning for it. A password
    // added to the list must not be a word of the messages themselves, such as "password".
    if (*password) {
      EXPECT_FALSE(log.AnyContains(password));
    }
  }
}

TEST(ZrqDigests, FlippedCiphertextByteIsRefused) {
  mlParameterTree info("PayloadInfo"), payload("Payload");
  FillGoldenInfo(info);
  FillGoldenPayload(payload);
  Bytes good;
  ASSERT_EQ(Write(info, payload, false, "pw", &good), ZORVA_OK);
  // The first byte of the info section, one byte inside the payload section, and the last byte of
  // the container.
  for (size_t at : {size_t{332}, size_t{Get32(good, 60)} + 5, good.size() - 1}) {
    SCOPED_TRACE(at);
    Bytes b = good;
    b[at] ^= 0x01;
    mlParameterTree info2("PayloadInfo"), payload2("Payload");
    EXPECT_EQ(Read(b, info2, payload2, "pw"), ZORVA_ERROR_CURRUPTED_DATA);  // integrity digest
    // In counter mode a flipped bit of the ciphertext flips the same bit of the plain text, and
    // decryption itself reports nothing. Once the outer digests agree again, the digest over the
    // decrypted section is what notices the change.
    FixHeaderDigests(b);
    LogCapture log;
    mlParameterTree info3("PayloadInfo"), payload3("Payload");
    EXPECT_EQ(Read(b, info3, payload3, "pw"), ZORVA_ERROR_CURRUPTED_DATA);  // section digest
    EXPECT_TRUE(log.Has(ZORVA_ERROR_CURRUPTED_DATA, "Hash check failed on decrypted data. Wrong password?"));
  }
}

TEST(ZrqDigests, PasswordNeverReachesTheLog) {
  const std::string password = "TopSecretPassw0rd";
  LogCapture log;
  mlParameterTree info("PayloadInfo"), payload("");  // a nameless tree makes the write fail
  Bytes b;
  EXPECT_NE(Write(info, payload, true, password, &b), ZORVA_OK);
  mlParameterTree good("Payload");
  ASSERT_EQ(Write(info, good, true, password, &b), ZORVA_OK);
  mlParameterTree info2("PayloadInfo"), payload2("Payload");
  // The wrong password contains the right one, so if it were logged, the search at the end would
  // find it.
  EXPECT_NE(Read(b, info2, payload2, password + "x"), ZORVA_OK);
  b[b.size() - 1] ^= 1;
  EXPECT_NE(Read(b, info2, payload2, password), ZORVA_OK);
  // Without any entry the search below would succeed without having looked at anything.
  EXPECT_FALSE(log.Entries().empty());
  EXPECT_FALSE(log.AnyContains(password)) << log.Dump();
}

TEST(ZrqDigests, DecryptionBufferRefusedByTheHostIsReported) {
  mlParameterTree info("PayloadInfo"), payload("Payload");
  Bytes b;
  ASSERT_EQ(Write(info, payload, false, "pw", &b), ZORVA_OK);
  zorva_test::ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree info2("PayloadInfo"), payload2("Payload");
  {
    // The trees are built before this scope, so their own allocations are not the ones made to
    // fail. The scope ends before the log is examined.
    zorva_test::ScopedAllocationFailure fail(1);  // the copy of the first section
    EXPECT_EQ(Read(b, info2, payload2, "pw"), ZORVA_ERROR_INTERNAL_ALLOCATION);
  }
  EXPECT_TRUE(log.Has(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not allocate memory to decrypt ZRQ data."));
}

// --- The one-pass reading ---------------------------------------------------------

struct ReadOutcome {
  // The trees are kept as text and are described after a failed reading too, so the two ways of
  // reading must also agree on what they leave behind in the trees.
  mlReturnCode code;
  std::string info, payload, log;
};

// Reads a container the way the serializer does, with the one-pass reading
// or section by section through the public functions.
ReadOutcome ReadAsSerializer(const Bytes& b, const std::string& password, bool onePass) {
  mlParameterTree parameters("IO Params"), info("PayloadInfo"), payload("Payload");
  // The mode names the source, and the parameter of that same name below carries the container's
  // bytes.
  parameters.AddParameter(mlParameter("mode", "zrqstring"), PARAM_ADD_OVERWRITE);
  mlParameter data("zrqstring");
  // The length is passed explicitly because a container holds zero bytes, the first of them right
  // after the magic.
  data.SetValue_str(reinterpret_cast<const char*>(b.data()), b.size());
  parameters.AddParameter(data, PARAM_ADD_OVERWRITE);
  // Started after the parameters are set up, so that just the entries of the reading are compared.
  LogCapture log;
  mlReturnCode rc;
  if (onePass) {
    // One object serves both calls. The info tree must be read first, and the payload is asked for
    // only if that succeeded.
    ZrqContainerReading reading(password.data(), uint32_t(password.size()));
    rc = reading.ReadPayloadInfoTree(&parameters, true, info);
    if (rc == ZORVA_OK) rc = reading.ReadPayloadTree(payload);
  } else {
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    // Hands back the address and the length of the container, which the payload call below takes
    // as its input.
    rc = ZrqSerializer_ReadPayloadInfoTree(&parameters, &bytes, &length, true, info, password.data(),
                                           uint32_t(password.size()));
    if (rc == ZORVA_OK) {
      rc = ZrqSerializer_ReadPayloadTree(bytes, length, payload, password.data(), uint32_t(password.size()));
    }
  }
  std::string entries;
  for (const LogCapture::Entry& e : log.Entries()) {
    // Level, code, function and message all go into the text, in the order of logging, so a
    // difference in any of them or in their order counts.
    entries += std::to_string(e.level) + " " + std::to_string(e.code) + " " + e.function + ": " + e.message + "\n";
  }
  return {rc, Describe(info), Describe(payload), entries};
}

// The pass that verifies and decrypts a container in one go answers every
// container as reading it section by section does: every byte of every
// form flipped, with the header digests left or repaired (so that the flip
// reaches the layout checks and the section digests), and a wrong password.
TEST(ZrqOnePass, SameResultsAndEntriesAsReadingSectionBySection) {
  mlParameterTree info("PayloadInfo"), payload("Payload");
  FillGoldenInfo(info);
  FillGoldenPayload(payload);
  for (bool compress : {false, true}) {
    for (const std::string password : {"", "pw"}) {
      SCOPED_TRACE(std::string(compress ? "compressed" : "plain") + (password.empty() ? "" : ", encrypted"));
      Bytes good;
      ASSERT_EQ(Write(info, payload, compress, password, &good), ZORVA_OK);
      const ReadOutcome sound = ReadAsSerializer(good, password, true);
      EXPECT_EQ(sound.code, ZORVA_OK);
      EXPECT_EQ(sound.payload, Describe(payload));
      if (!password.empty()) {
        // The wrong password is tried on the encrypted forms. Beyond the code, the log must match
        // that of reading section by section.
        const ReadOutcome wrong = ReadAsSerializer(good, "wrong", true);
        EXPECT_EQ(wrong.code, ZORVA_ERROR_CURRUPTED_DATA);
        EXPECT_EQ(wrong.log, ReadAsSerializer(good, "wrong", false).log);
      }
      for (size_t at = 0; at < good.size(); ++at) {
        for (bool repair : {false, true}) {
          Bytes b = good;
          // XOR with a nonzero value changes the byte whatever it was; a zero, for example,
          // becomes 0x41.
          b[at] ^= 0x41;
          // The digests of the sections are not repaired. Where the flip hits the header or
          // integrity digest itself, at bytes 204 to 331, the repair undoes it, and both readings
          // then have to answer a sound container.
          if (repair) FixHeaderDigests(b);
          const ReadOutcome pass = ReadAsSerializer(b, password, true);
          const ReadOutcome plain = ReadAsSerializer(b, password, false);
          // ASSERT ends the test at the first difference and names the byte, instead of repeating
          // the failure for thousands of offsets.
          ASSERT_EQ(pass.code, plain.code) << "byte " << at << (repair ? " repaired" : "");
          ASSERT_EQ(pass.log, plain.log) << "byte " << at << (repair ? " repaired" : "");
          ASSERT_EQ(pass.info, plain.info) << "byte " << at;
          ASSERT_EQ(pass.payload, plain.payload) << "byte " << at;
        }
      }
    }
  }
}

// --- Compressed blocks -------------------------------------------------------------

TEST(ZrqCompression, ImplausibleOrCappedRawLengthIsRefusedBeforeAllocating) {
  mlParameterTree info("PayloadInfo"), payload("Payload");
  FillGoldenPayload(payload);
  Bytes good;
  ASSERT_EQ(Write(info, payload, true, "", &good), ZORVA_OK);
  const uint32_t payloadOffset = Get32(good, 60);
  // A compressed section starts with its uncompressed length in four bytes, ahead of the deflate
  // stream.
  const uint32_t raw = Get32(good, payloadOffset);
  struct Case {
    const char* name;
    uint32_t rawLength;
    // The cap given to SetMaxDecompressedLength. A 0 does not mean a limit of zero bytes: the last
    // two cases use it and still get as far as decompression.
    size_t cap;
    const char* message;
  };
  // The first three lengths are refused by looking at the number alone. Deflate expands to at most
  // about 1032 times its input, which rules out 0xFFFFFFF0 for so small a section. The lengths one
  // off are plausible, so they come to light when the stream is decompressed, and the message
  // differs.
  const std::vector<Case> cases = {
      {"zero", 0, 0, "The compressed ZRQ data is currupted."},
      {"more than deflate can give", 0xFFFFFFF0u, 0, "The compressed ZRQ data is currupted."},
      {"above the cap", raw, raw - 1, "The compressed ZRQ data is currupted."},
      {"one less than the stream", raw - 1, 0, "The compressed ZRQ data could not be decompressed. Currupted data?"},
      {"one more than the stream", raw + 1, 0, "The compressed ZRQ data could not be decompressed. Currupted data?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    Put32(b, payloadOffset, c.rawLength);
    // The raw length belongs to the section, so the section's own digest has to be renewed along
    // with the header digests. Otherwise the reading would stop at the digest and not reach the
    // length.
    FixAllDigests(b);
    SetMaxDecompressedLength(c.cap);
    zorva_test::ScopedLeakCheck leaks;
    LogCapture log;
    mlParameterTree info2("PayloadInfo"), payload2("Payload");
    EXPECT_EQ(Read(b, info2, payload2), ZORVA_ERROR_CURRUPTED_DATA);
    EXPECT_TRUE(log.Has(ZORVA_ERROR_CURRUPTED_DATA, c.message)) << log.Dump();
    // The cap outlives the container that was read, so it is set back for the next case and for
    // later tests. The checks above are EXPECT and not ASSERT, as an ASSERT would leave the test
    // before this line.
    SetMaxDecompressedLength(0);
  }
}

// --- Truncation ----------------------------------------------------------------------

TEST(ZrqTruncation, EveryPrefixOfEveryVariantIsRefusedCleanly) {
  mlParameterTree info("PayloadInfo"), payload("Payload");
  FillGoldenInfo(info);
  FillGoldenPayload(payload);
  for (bool compress : {false, true}) {
    for (const char* password : {"", "pw"}) {
      SCOPED_TRACE(std::string(compress ? "compressed" : "plain") + (*password ? ", encrypted" : ""));
      Bytes good;
      ASSERT_EQ(Write(info, payload, compress, password, &good), ZORVA_OK);
      // Runs from the empty buffer up to one byte less than the whole. At n = 0 the vector's data
      // pointer may be null, which the reader has to bear. Prefixes under 332 bytes cannot hold a
      // header; longer ones contradict the file size it states.
      for (size_t n = 0; n < good.size(); ++n) {
        // Exactly sized copies, so that a sanitizer sees any read past the end.
        Bytes cut(good.begin(), good.begin() + n);
        mlParameterTree info2("PayloadInfo"), payload2("Payload");
        ASSERT_NE(Read(cut, info2, payload2, password), ZORVA_OK) << n;
      }
    }
  }
}

TEST(ZrqTruncation, EveryPrefixOfATreeRecordIsRefused) {
  mlParameterTree tree("Root");
  FillEveryType(tree);
  FillDeep(*tree.AddSubtree("Deep"), 5);
  mlVector<uint8_t> record;
  ASSERT_EQ(ZrqSerializer_WritePlainParameterTree(tree, record), ZORVA_OK);
  // No header or digest protects a bare record, so the parser itself must notice the cut. Up to 17
  // bytes the tree head is incomplete; from 18 bytes on, the total in it exceeds the buffer.
  for (uint64_t n = 0; n < record.Count(); ++n) {
    Bytes cut(record.begin(), record.begin() + n);
    mlParameterTree target("Root");
    ASSERT_EQ(ZrqSerializer_ReadPlainParameterTree(cut.data(), cut.size(), 0, target, nullptr),
              ZORVA_ERROR_CURRUPTED_DATA)
        << n;
  }
  mlParameterTree whole("Root");
  uint64_t consumed = 0;
  ASSERT_EQ(ZrqSerializer_ReadPlainParameterTree(record.Data(), record.Count(), 0, whole, &consumed), ZORVA_OK);
  // The uncut record is read to its last byte, which shows that the writer adds nothing behind the
  // root record.
  EXPECT_EQ(consumed, record.Count());
  EXPECT_EQ(Describe(whole), Describe(tree));
}

// --- Hostile records ---------------------------------------------------------------

Bytes ParamRecord(const std::string& name, uint8_t code, const Bytes& value, const Bytes& data,
                  int64_t totalAdjust = 0) {
  // The fixed head of a parameter record is 15 bytes: name length (2), record total (4), type code
  // (1) and value (8). The name with its zero and then the data follow.
  Bytes r(15);
  Put16(r, 0, uint16_t(name.size()));
  // The total counts the whole record including its head, so an INT32 parameter named "a" gives 15
  // + 1 + 1 = 17. totalAdjust falsifies just this number and leaves the bytes alone; -17 turns
  // that total into 0.
  Put32(r, 2, uint32_t(int64_t(15 + name.size() + 1 + data.size()) + totalAdjust));
  r[6] = code;
  // A shorter value leaves the remaining bytes zero, and bytes past the eighth are ignored.
  for (size_t i = 0; i < 8 && i < value.size(); ++i) r[7 + i] = value[i];
  r.insert(r.end(), name.begin(), name.end());
  r.push_back(0);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

Bytes TreeRecord(const std::string& name, const std::vector<Bytes>& params, const std::vector<Bytes>& subtrees,
                 int64_t totalAdjust = 0) {
  Bytes body;
  for (const Bytes& p : params) body.insert(body.end(), p.begin(), p.end());
  for (const Bytes& s : subtrees) body.insert(body.end(), s.begin(), s.end());
  // The head of a tree record is 18 bytes: name length at 0, parameter count at 2, subtree count
  // at 6 and total at 14. Bytes 10 to 13 are not set and stay zero.
  Bytes r(18);
  Put16(r, 0, uint16_t(name.size()));
  // The counts follow the vectors. Cases that need a false count overwrite offset 2 or 6
  // afterwards.
  Put32(r, 2, uint32_t(params.size()));
  Put32(r, 6, uint32_t(subtrees.size()));
  // An empty "Root" gives 18 + 4 + 1 = 23 and an empty "Sub" gives 22, so an adjustment of -22
  // yields a total of 0.
  Put32(r, 14, uint32_t(int64_t(18 + name.size() + 1 + body.size()) + totalAdjust));
  r.insert(r.end(), name.begin(), name.end());
  r.push_back(0);
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

Bytes Int32Record(const std::string& name, int32_t v) {
  // Stores the value with its lowest byte first: 70000, which is 0x11170, becomes 70 11 01 00 in
  // hex. The upper four bytes of the value field stay zero.
  return ParamRecord(name, ZRQ_TYPE_INT32, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}, {});
}

// Builds from the inside out, wrapping the record once per level. The outermost tree is not
// counted as a level, so Nested(64) holds 65 tree records and is still accepted.
Bytes Nested(uint32_t levels) {
  Bytes r = TreeRecord("N", {Int32Record("v", 1)}, {});
  for (uint32_t i = 0; i < levels; ++i) r = TreeRecord("N", {}, {r});
  return r;
}

TEST(ZrqRecords, HostileRecordsGiveTheirCodeNeverAnOverRead) {
  struct Case {
    const char* name;
    Bytes record;
    mlReturnCode code;
    const char* message;  // an entry that must be among the logged ones
  };
  const char* tooSmallTree = "The ZRQ container is too small to hold the parameter tree. Data currupted?";
  const char* tooSmallParam = "The ZRQ container is too small to hold the parameter. Data currupted?";
  // The count claims 4294967295 elements of 8 bytes, or 34359738360 bytes, while 16 are present.
  // The size must be computed wide enough not to wrap around.
  Bytes countOverflow = ParamRecord("a", ZRQ_TYPE_ARRAY | ZRQ_TYPE_INT64, {0xFF, 0xFF, 0xFF, 0xFF}, Bytes(16));
  // A record is bounded by the one around it and not just by the buffer. With "parameter outside
  // its tree" the buffer holds 40 bytes, but the root claims 39, so its 17-byte parameter ends one
  // byte too late. With "subtree outside its parent" the subtree claims 26 bytes where 22 are
  // left.
  const std::vector<Case> cases = {
      {"nested 64 levels", Nested(kZrqMaxTreeDepth), ZORVA_OK, nullptr},
      {"nested 65 levels", Nested(kZrqMaxTreeDepth + 1), ZORVA_ERROR_CURRUPTED_DATA,
       "The ZRQ container parameter trees are nested deeper than 64 levels. Data currupted?"},
      {"tree total below its head", TreeRecord("Root", {}, {}, -2), ZORVA_ERROR_CURRUPTED_DATA, tooSmallTree},
      {"tree total past the buffer", TreeRecord("Root", {}, {}, 1), ZORVA_ERROR_CURRUPTED_DATA, tooSmallTree},
      {"parameter outside its tree", TreeRecord("Root", {Int32Record("a", 1)}, {}, -1), ZORVA_ERROR_CURRUPTED_DATA,
       tooSmallParam},
      {"subtree outside its parent", TreeRecord("Root", {}, {TreeRecord("Sub", {}, {}, 4)}, 0),
       ZORVA_ERROR_CURRUPTED_DATA, tooSmallTree},
      {"subtree of total 0", TreeRecord("Root", {}, {TreeRecord("Sub", {}, {}, -22)}),
       ZORVA_ERROR_CURRUPTED_DATA, tooSmallTree},
      {"parameter of total 0", TreeRecord("Root", {ParamRecord("a", ZRQ_TYPE_INT8, {}, {}, -17)}, {}),
       ZORVA_ERROR_CURRUPTED_DATA, tooSmallParam},
      {"parameter name past its total", TreeRecord("Root", {ParamRecord("abcdef", ZRQ_TYPE_INT8, {}, {}, -5)}, {}),
       ZORVA_ERROR_CURRUPTED_DATA, tooSmallParam},
      {"more parameters counted than present", [] {
         Bytes r = TreeRecord("Root", {Int32Record("a", 1)}, {});
         // The total stays true, so the first parameter is read normally and the second finds no
         // bytes left in the record.
         Put32(r, 2, 1000000);
         return r;
       }(), ZORVA_ERROR_CURRUPTED_DATA, tooSmallParam},
      {"more subtrees counted than present", [] {
         Bytes r = TreeRecord("Root", {}, {TreeRecord("S", {}, {})});
         // The largest possible count, with one subtree present. The reader must fail when the
         // bytes run out instead of relying on the count.
         Put32(r, 6, 0xFFFFFFFFu);
         return r;
       }(), ZORVA_ERROR_CURRUPTED_DATA, tooSmallTree},
      {"string without its zero", TreeRecord("Root", {ParamRecord("s", ZRQ_TYPE_STRING, {3}, {'a', 'b', 'c'})}, {}),
       ZORVA_ERROR_CURRUPTED_DATA, tooSmallParam},
      {"array count times size past the record", TreeRecord("Root", {countOverflow}, {}), ZORVA_ERROR_CURRUPTED_DATA,
       tooSmallParam},
      {"array one element short",
       TreeRecord("Root", {ParamRecord("a", ZRQ_TYPE_ARRAY | ZRQ_TYPE_INT16, {3}, Bytes(5))}, {}),
       ZORVA_ERROR_CURRUPTED_DATA, tooSmallParam},
      {"string array", TreeRecord("Root", {ParamRecord("s", 0x88, {1}, {'a', 0})}, {}), ZORVA_ERROR_CURRUPTED_DATA,
       "The ZRQ container parameter 's' has an invalid data type. Data currupted?"},
      {"type 0", TreeRecord("Root", {ParamRecord("z", 0, {}, {})}, {}), ZORVA_ERROR_CURRUPTED_DATA,
       "The ZRQ container parameter 'z' has an invalid data type. Data currupted?"},
      {"type 9", TreeRecord("Root", {ParamRecord("z", 9, {}, {})}, {}), ZORVA_ERROR_CURRUPTED_DATA,
       "The ZRQ container parameter 'z' has an invalid data type. Data currupted?"},
      {"repeated parameter name",
       TreeRecord("Root", {Int32Record("a", 1), Int32Record("A", 2)}, {}), ZORVA_ERROR_CURRUPTED_DATA,
       "The ZRQ serializer could not add the int32 parameter 'A'. Data currupted?"},
      {"sibling subtrees differing in case",
       TreeRecord("Root", {}, {TreeRecord("Sub", {Int32Record("a", 1)}, {}), TreeRecord("SUB", {Int32Record("b", 2)}, {})}),
       ZORVA_ERROR_CURRUPTED_DATA,
       "The ZRQ container holds the parameter tree 'SUB' more than once. Data currupted?"},
      {"subtree name with a slash", TreeRecord("Root", {}, {TreeRecord("a/b", {}, {})}),
       ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not allocate parameter tree structure while reading ZRQ container."},
      {"empty array", TreeRecord("Root", {ParamRecord("e", ZRQ_TYPE_ARRAY | ZRQ_TYPE_FP32, {0}, {})}, {}),
       ZORVA_ERROR_CURRUPTED_DATA, "The ZRQ serializer could not add the fp32 array parameter 'e'. Data currupted?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zorva_test::ScopedLeakCheck leaks;
    LogCapture log;
    mlParameterTree tree("Root");
    const Bytes exact = c.record;  // exactly sized for the sanitizers
    EXPECT_EQ(ZrqSerializer_ReadPlainParameterTree(exact.data(), exact.size(), 0, tree, nullptr), c.code)
        << log.Dump();
    // The expected message needs to be just one among the entries, as outer levels may add their
    // own. A null message demands that nothing is logged at all.
    if (c.message != nullptr) {
      EXPECT_TRUE(log.HasMessage(c.message)) << log.Dump();
    } else {
      EXPECT_TRUE(log.Entries().empty()) << log.Dump();
    }
  }
}

TEST(ZrqRecords, BoolArraysOfOneNameKeepTheLaterOne) {
  // BOOL arrays differ from the INT32 parameters above, where a second "A" after "a" is refused:
  // here the later array takes the place of the earlier one. Names are compared without regard to
  // case, so "b" finds what was stored as "B".
  const Bytes r = TreeRecord("Root", {ParamRecord("b", ZRQ_TYPE_ARRAY | ZRQ_TYPE_BOOL, {2}, {1, 1}),
                                      ParamRecord("B", ZRQ_TYPE_ARRAY | ZRQ_TYPE_BOOL, {3}, {0, 9, 0})},
                             {});
  mlParameterTree tree("Root");
  ASSERT_EQ(ZrqSerializer_ReadPlainParameterTree(r.data(), r.size(), 0, tree, nullptr), ZORVA_OK);
  const mlParameter* b = tree.FindParameter("b");
  // The first array has 2 elements and the second 3, so the count tells which of them was kept.
  ASSERT_EQ(b->Count(), 3u);
  const uint8_t* e = static_cast<const uint8_t*>(b->GetDataPointer(PARAM_TYPE_BOOL, 3));
  // The stored 9 comes back as 1: any nonzero byte is read as true.
  EXPECT_EQ(Bytes(e, e + 3), (Bytes{0, 1, 0}));
}

// --- Writer refusals -------------------------------------------------------------------

TEST(ZrqWriter, RefusesWhatNoReaderCouldTakeBack) {
  struct Case {
    const char* name;
    std::function<void(mlParameterTree&)> fill;
    mlReturnCode code;
    const char* message;
  };
  // Each fill spoils the payload alone, and the info tree stays valid. Nesting to 65 levels
  // creates L0 to L64, so the message names L64 as the first tree beyond the limit.
  const std::vector<Case> cases = {
      {"parameter without a name", [](mlParameterTree& t) { AddScalar(t, "", [](mlParameter& p) { p.SetValue_int8(1); }); },
       ZORVA_ERROR_INVALID_PARAMETERS, "The specified parameter has no name."},
      {"parameter without a value", [](mlParameterTree& t) { ASSERT_NE(t.AddParameter(mlParameter("x"), 0), nullptr); },
       ZORVA_ERROR_CURRUPTED_DATA, "The parameter has an invalid data type. Data currupted?"},
      {"subtree without a name", [](mlParameterTree& t) { t.AddSubtree(""); }, ZORVA_ERROR_INVALID_PARAMETERS,
       "The specified parameter tree has no name."},
      {"nested too deeply", [](mlParameterTree& t) { FillDeep(t, kZrqMaxTreeDepth + 1); },
       ZORVA_ERROR_INVALID_PARAMETERS, "The parameter tree 'L64' is nested deeper than 64 levels."},
  };
  for (const Case& c : cases) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (compress ? ", compressed" : ""));
      mlParameterTree info("PayloadInfo"), payload("Payload");
      c.fill(payload);
      LogCapture log;
      // Filled beforehand, so the check for an empty buffer shows that a failed write clears it
      // and does not merely leave it untouched.
      Bytes b{1, 2, 3};
      EXPECT_EQ(Write(info, payload, compress, "", &b), c.code);
      EXPECT_TRUE(b.empty());
      // Two entries are expected with the same code: the cause found in the tree, and the note
      // that the payload could not be written.
      EXPECT_TRUE(log.Has(c.code, c.message)) << log.Dump();
      EXPECT_TRUE(log.Has(c.code, "Could not write ZRQ payload data.")) << log.Dump();
    }
  }
}

TEST(ZrqWriter, InvalidAlgorithmCodes) {
  mlParameterTree tree("T");
  mlVector<uint8_t> out;
  uint8_t digest[64];
  uint64_t unpadded = 0;
  LogCapture log;
  // 3 is not a known compression code. The writer answers this with a file write error, but an
  // unknown cipher in the call below with corrupted data, so the two cases cannot be told apart by
  // one common code.
  EXPECT_EQ(ZrqSerializer_WriteCompressedParameterTree(tree, out, 3), ZORVA_ERROR_FILE_WRITE_ERROR);
  EXPECT_TRUE(log.Has(ZORVA_ERROR_FILE_WRITE_ERROR, "Invalid compression algorithm for ZRQ data. Internal error?"));
  EXPECT_EQ(ZrqSerializer_WriteCompressedEncryptedParameterTree(tree, out, 1, digest, &unpadded, 0, nullptr, 0,
                                                                nullptr, 0),
            ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_TRUE(
      log.Has(ZORVA_ERROR_CURRUPTED_DATA, "Invalid encryption algorithm selected for ZRQ data. Internal error?"));
  const uint8_t section[32] = {};
  mlParameterTree target("T");
  EXPECT_EQ(ZrqSerializer_ReadCompressedParameterTree(section, sizeof(section), 0, target, nullptr, 0),
            ZORVA_ERROR_FILE_READ_ERROR);
  // The cipher code 7 is unknown. On the reading side this gives a file read error, the same code
  // as the invalid compression above, so the log entry is needed to tell them apart.
  EXPECT_EQ(ZrqSerializer_ReadCompressedEncryptedParameterTree(section, sizeof(section), 0, target, nullptr, 1,
                                                               digest, 7, nullptr, 0, nullptr, 0),
            ZORVA_ERROR_FILE_READ_ERROR);
  EXPECT_TRUE(log.Has(ZORVA_ERROR_FILE_READ_ERROR, "Invalid encryption algorithm for ZRQ data. Data currupted?"));
}

}  // namespace
