// xml_parameter_test.cpp - the XML parameter codec: attribute names and
// value texts in both directions, exact round trips, tree structure,
// refusals with their codes and messages, and the nesting limit.
#include "zorva_core/files/xml_parameter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/message_log.h"

namespace {

using zorva_test::ScopedLeakCheck;

// The document root name for both directions. Several tests spell the same name out in their
// literal XML and in expected log messages, so a change here has to be carried over to those
// strings by hand.
constexpr const char kRoot[] = "Zorva_XML_File";

// A copy of one log entry that owns its texts, so it can still be compared after the log has been
// cleared or has taken further messages.
struct Logged {
  mlReturnCode code;
  std::string message, function;
};

// Copies the log, oldest entry first, and checks on the way that each entry has error level. It
// leaves the log as it is, so a test that counts entries case by case must call ClearLog between
// cases or the earlier ones are counted again.
std::vector<Logged> LoggedEntries() {
  std::vector<Logged> out;
  mlLog_WithLog(
      [](mlMessageLog* log, void* user) {
        // The callback is a plain function without captures, so the result vector travels through
        // the untyped user pointer. The cast must name the same type as the `&out` passed below.
        auto* entries = static_cast<std::vector<Logged>*>(user);
        for (uint64_t i = 0; i < log->EntryCount(); ++i) {
          const mlMessageLogEntry* e = log->Entry(i);
          EXPECT_EQ(e->level, ML_LOG_LEVEL_ERROR);
          // The codec logs without instance (the wrapper's setters name themselves).
          if (std::strncmp(e->function.CStr(), "mlXmlParameter::", 16) == 0) {
            EXPECT_EQ(e->instance, nullptr);
          }
          entries->push_back({e->code, e->message.CStr(), e->function.CStr()});
        }
      },
      &out);
  return out;
}

void ClearLog() {
  mlLog_WithLog([](mlMessageLog* log, void*) { log->Clear(); }, nullptr);
}

// Lets a unique_ptr own the document. The root nodes taken from it are raw pointers that the tests
// don't delete, so the Document has to stay in scope for as long as its nodes are used.
struct DocumentDeleter {
  void operator()(mlSimpleXMLDocument* d) const { delete d; }
};
using Document = std::unique_ptr<mlSimpleXMLDocument, DocumentDeleter>;

// --- Building parameters ------------------------------------------------------

template <typename T>
mlParameter Array(const char* name, int32_t type, std::vector<T> values) {
  // T must be the storage type that belongs to `type`, because both the copy length and the layout
  // come from T: float for FP32, and uint8_t for BOOL, since std::vector<bool> has no data(). An
  // empty list fails the allocation check. A single value still makes an array here, not a scalar.
  mlParameter p(name);
  EXPECT_TRUE(p.AllocateArray(type, values.size()));
  // The raw copy bypasses the setters, so unusual bytes reach the codec unchanged, such as 2 or
  // 255 in a bool array or the sign of -0.0.
  std::memcpy(p.GetDataPointer(type, values.size()), values.data(), values.size() * sizeof(T));
  return p;
}

// Takes a plain function pointer, which a lambda converts to as long as it captures nothing. The
// setter called inside also decides the type of the parameter.
mlParameter Scalar(const char* name, void (*set)(mlParameter&)) {
  mlParameter p(name);
  set(p);
  return p;
}

// "TYPE value" or "TYPE[n] v1,v2": the parameter as the tests compare it.
std::string Describe(const mlParameter& p) {
  const char* type_name = ParameterTypeName(p.Type());
  std::string out = type_name != nullptr ? type_name : "NONE";
  // Strings are finished here because the code below treats the data as numbers. An empty string
  // gives `STRING ''`, while a missing one shows (null) between the quotes, so the two stay
  // distinguishable.
  if (p.Type() == PARAM_TYPE_STRING) return out + " '" + (p.GetString() ? p.GetString() : "(null)") + "'";
  // A scalar counts as one element, and only arrays get the bracketed length. "INT64 5" and
  // "INT64[1] 5" are therefore different descriptions, which is how the tests tell a scalar from
  // an array of one.
  const uint64_t n = p.IsArray() ? p.Count() : 1;
  if (p.IsArray()) out += "[" + std::to_string(n) + "]";
  const void* data = p.GetDataPointer(p.Type(), n);
  if (data == nullptr) return out + " (no data)";
  out += " ";
  for (uint64_t i = 0; i < n; ++i) {
    if (i != 0) out += ",";
    // 64 bytes hold the longest element: an int64 needs at most 20 characters and a double in
    // "%.17g" at most 24, plus the terminator.
    char text[64];
    switch (p.Type()) {
      case PARAM_TYPE_INT8:
        snprintf(text, sizeof text, "%d", static_cast<const int8_t*>(data)[i]);
        break;
      case PARAM_TYPE_INT16:
        snprintf(text, sizeof text, "%d", static_cast<const int16_t*>(data)[i]);
        break;
      case PARAM_TYPE_INT32:
        snprintf(text, sizeof text, "%d", static_cast<const int32_t*>(data)[i]);
        break;
      case PARAM_TYPE_INT64:
        snprintf(text, sizeof text, "%lld", static_cast<long long>(static_cast<const int64_t*>(data)[i]));
        break;
      case PARAM_TYPE_BOOL:
        // The stored byte is printed as a number, not as true or false, so a bool that was kept as
        // 7 instead of being reduced to 1 would show up in the comparison.
        snprintf(text, sizeof text, "%u", static_cast<const uint8_t*>(data)[i]);
        break;
      case PARAM_TYPE_FP32:
        // Nine significant digits identify a float and seventeen a double, so two different finite
        // values can't share a description.
        snprintf(text, sizeof text, "%.9g", static_cast<const float*>(data)[i]);
        break;
      // FP64 is handled by the default branch. A new element type needs its own case above, or its
      // data would be read as doubles.
      default:
        snprintf(text, sizeof text, "%.17g", static_cast<const double*>(data)[i]);
        break;
    }
    out += text;
  }
  return out;
}

// Same type, shape and bytes (NaNs compare by their bits).
void ExpectIdentical(const mlParameter& a, const mlParameter& b) {
  SCOPED_TRACE(a.NameCStr());
  EXPECT_STREQ(a.NameCStr(), b.NameCStr());
  // Type, shape and count must agree before the bytes are compared, since they set the length of
  // the comparison. An ASSERT in this helper leaves just the helper, so the calling test goes on
  // to its next check.
  ASSERT_EQ(a.Type(), b.Type());
  ASSERT_EQ(a.IsArray(), b.IsArray());
  ASSERT_EQ(a.Count(), b.Count());
  if (a.Type() == PARAM_TYPE_STRING) {
    EXPECT_STREQ(a.GetString(), b.GetString());
    return;
  }
  const uint64_t n = a.IsArray() ? a.Count() : 1;
  // Comparing bytes tells -0.0 from 0.0, which == would not, and lets a NaN match itself, which ==
  // would refuse.
  EXPECT_EQ(
      std::memcmp(a.GetDataPointer(a.Type(), n), b.GetDataPointer(b.Type(), n), n * ParameterElementSize(a.Type())), 0)
      << Describe(a) << " vs " << Describe(b);
}

// --- Running the codec ----------------------------------------------------------

// The tree written into the root element, as text.
mlReturnCode WriteToText(const mlParameterTree& tree, std::string* text) {
  Document document(CreateSimpleXMLDocument(kRoot, ML_XML_DOCUMENT_WRITE));
  mlSimpleXMLNode_Write_pugixml* root = document->CreateRootNode();
  EXPECT_NE(root, nullptr);
  // The code is kept and the document is still turned into text after a failed write. Tests of
  // refusals use this to see which elements were written before the error.
  const mlReturnCode code = mlXmlParameter::WriteTree(tree, root);
  mlString out;
  EXPECT_EQ(document->WriteToString(out), ZORVA_OK);
  *text = std::string(out.CStr(), out.Count());
  return code;
}

// The root element of `xml` read into tree.
mlReturnCode ReadFromText(const std::string& xml, mlParameterTree& tree) {
  Document document(CreateSimpleXMLDocument(kRoot, ML_XML_DOCUMENT_READ));
  // The text must be well-formed XML, or the test itself fails here. The returned code speaks only
  // for the codec's walk over a document that has already been parsed.
  EXPECT_EQ(document->ReadFromString(mlString(xml.c_str(), xml.size())), ZORVA_OK);
  mlSimpleXMLNode_Read_pugixml* root = document->GetRootNode();
  EXPECT_NE(root, nullptr);
  return mlXmlParameter::ReadTree(root, tree);
}

// The root line of a written one-level tree: the part after the root name.
std::string RootAttributes(const std::string& text) {
  // For a line `<Zorva_XML_File int8_x="-128" />` this returns ` int8_x="-128" />`, with the
  // leading blank and the tag end, so a comparison also shows that nothing else was written to the
  // element.
  const std::string start = std::string("<") + kRoot;
  const size_t at = text.find(start);
  if (at == std::string::npos) return "(no root)";
  // Newlines inside attribute values are written as &#10;, so the first real one ends the root's
  // line. Without a newline, find returns npos and the oversized length makes substr run to the
  // end of the text.
  const size_t end = text.find('\n', at);
  return text.substr(at + start.size(), end - at - start.size());
}

// Every test runs inside a leak check that ends after the log is emptied.
class XmlParameterTest : public ::testing::Test {
 protected:
  // The logger is created and emptied before the leak check starts, so its own memory and the
  // entries left by an earlier test are not counted against this one.
  void SetUp() override {
    ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);
    ClearLog();
    leaks_ = std::make_unique<ScopedLeakCheck>();
  }
  // The order matters: log entries made during the test hold memory allocated inside the check,
  // and ending the check first would report them as leaks.
  void TearDown() override {
    ClearLog();
    leaks_.reset();
  }

 private:
  std::unique_ptr<ScopedLeakCheck> leaks_;
};

// Each case is a tree with one parameter, compared with its exact attribute text. An array of one
// element is written under the scalar name, so {0.1f} gives fp32_v without "arr". Newline and tab
// become character references because an XML parser turns raw ones in an attribute into blanks,
// while the apostrophe and > can stay as they are inside double quotes.
TEST_F(XmlParameterTest, ParametersAreWrittenWithTypedNamesAndFixedTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    mlParameter parameter;
    const char* attribute;
  } cases[] = {
      {Scalar("alpha", [](mlParameter& p) { p.SetValue_fp64(0.1); }), " fp64_alpha=\"0.10000000000000001\""},
      {Array<int32_t>("w", PARAM_TYPE_INT32, {1, -2, 3}), " arrint32_w=\"1,-2,3\""},
      {Array<float>("v", PARAM_TYPE_FP32, {0.1f}), " fp32_v=\"0.100000001\""},
      {Array<int64_t>("one", PARAM_TYPE_INT64, {-7}), " int64_one=\"-7\""},
      {Scalar("x", [](mlParameter& p) { p.SetValue_int8(-128); }), " int8_x=\"-128\""},
      {Scalar("h", [](mlParameter& p) { p.SetValue_int16(-32768); }), " int16_h=\"-32768\""},
      {Scalar("i", [](mlParameter& p) { p.SetValue_int32(INT32_MIN); }), " int32_i=\"-2147483648\""},
      {Array<int8_t>("a8", PARAM_TYPE_INT8, {-128, 127, 0}), " arrint8_a8=\"-128,127,0\""},
      {Array<int16_t>("a16", PARAM_TYPE_INT16, {-32768, 32767}), " arrint16_a16=\"-32768,32767\""},
      {Array<int64_t>("l", PARAM_TYPE_INT64, {INT64_MIN, INT64_MAX}),
       " arrint64_l=\"-9223372036854775808,9223372036854775807\""},
      {Scalar("b", [](mlParameter& p) { p.SetValue_boolByte(2); }), " bool_b=\"true\""},
      {Scalar("f", [](mlParameter& p) { p.SetValue_bool(false); }), " bool_f=\"false\""},
      // Every non-zero byte is true, as in the scalar form.
      {Array<uint8_t>("flags", PARAM_TYPE_BOOL, {1, 2, 0, 255}), " arrbool_flags=\"true,true,false,true\""},
      {Array<double>("special", PARAM_TYPE_FP64, {-0.0, nan, inf, -inf, 5e-324}),
       " arrfp64_special=\"-0,nan,inf,-inf,4.9406564584124654e-324\""},
      {Array<float>("f32", PARAM_TYPE_FP32, {1.5f, -0.0f, 3.40282347e38f, 1e-45f}),
       " arrfp32_f32=\"1.5,-0,3.40282347e+38,1.40129846e-45\""},
      {mlParameter("s", "a<b&\"c'\n\td>"), " str_s=\"a&lt;b&amp;&quot;c'&#10;&#09;d>\""},
      {mlParameter("empty", ""), " str_empty=\"\""},
      {mlParameter("engine", "mlp_fp32_engine::b"), " str_engine=\"mlp_fp32_engine::b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    mlParameterTree tree("T");
    ASSERT_NE(tree.AddParameter(c.parameter, PARAM_ADD_OVERWRITE), nullptr);
    std::string text;
    EXPECT_EQ(WriteToText(tree, &text), ZORVA_OK);
    // The closing " />" is part of the comparison: the root must have this one attribute and no
    // children.
    EXPECT_EQ(RootAttributes(text), std::string(c.attribute) + " />");
  }
  // The log isn't cleared inside the loop, so this one check covers the cases together: a
  // successful write logs nothing.
  EXPECT_TRUE(LoggedEntries().empty());
}

// Types below 64 bits keep the low bits of the number read: 300 as int8 is 300 - 256 = 44, 70000
// as int16 is 70000 - 65536 = 4464, and 4294967297 as int32 is 1. Values beyond int64 stop at its
// limits instead. Integers are decimal, so "0x10" ends at the x and gives 0, whereas
// floating-point text may be hexadecimal: 0x1p-3 is 0.125.
TEST_F(XmlParameterTest, AttributesAreReadByTheirTypedNames) {
  // Seven characters more than a parameter name keeps on reading. The case that uses it expects
  // the first 63 characters, and no error for the cut.
  const std::string long_name(70, 'n');
  struct Case {
    std::string attribute, value;
    std::string name, description;  // of the one parameter read
  } cases[] = {
      {"int_count", "42", "count", "INT64 42"},
      {"int64_count", "-42", "count", "INT64 -42"},
      {"arrfp64_v", "1.5, 2.5", "v", "FP64[2] 1.5,2.5"},
      {"arrint64_one", "5", "one", "INT64[1] 5"},
      {"int8_x", "300", "x", "INT8 44"},
      {"arrint8_a", "300,-129,  -1", "a", "INT8[3] 44,127,-1"},
      {"int16_v", "70000", "v", "INT16 4464"},
      {"arrint16_v", "1,-32768,32768", "v", "INT16[3] 1,-32768,-32768"},
      {"int32_v", "4294967297", "v", "INT32 1"},
      {"arrint32_v", "-2147483649,2147483647", "v", "INT32[2] 2147483647,2147483647"},
      {"int64_v", "99999999999999999999", "v", "INT64 9223372036854775807"},
      {"int64_v", "9223372036854775808", "v", "INT64 9223372036854775807"},  // exactly 2^63
      {"int64_v", "-9223372036854775808", "v", "INT64 -9223372036854775808"},
      {"arrint64_v", "-99999999999999999999,9223372036854775807", "v",
       "INT64[2] -9223372036854775808,9223372036854775807"},
      {"int32_v", "12abc", "v", "INT32 12"},
      {"int64_v", " \t-5", "v", "INT64 -5"},
      {"int64_v", "0x10", "v", "INT64 0"},
      {"int64_v", "+8", "v", "INT64 8"},
      {"bool_b", "TRUE", "b", "BOOL 1"},
      {"bool_b", "False", "b", "BOOL 0"},
      {"arrbool_f", "true,FALSE,True", "f", "BOOL[3] 1,0,1"},
      {"fp32_f", "0.100000001", "f", "FP32 0.100000001"},
      {"fp32_f", " 2.5e3xyz", "f", "FP32 2500"},
      {"fp64_d", "0.10000000000000001", "d", "FP64 0.10000000000000001"},
      {"fp64_d", "-0", "d", "FP64 -0"},
      {"fp64_d", "-inf", "d", "FP64 -inf"},
      {"arrfp64_d", "nan,1e400,-1e-400", "d", "FP64[3] nan,inf,-0"},
      {"arrfp32_d", "1e39,0x1p-3", "d", "FP32[2] inf,0.125"},
      // What follows a number in its element is passed over, up to the comma.
      {"arrfp64_j", "1.5x,2.5 y9,-3e2z,+.5e", "j", "FP64[4] 1.5,2.5,-300,0.5"},
      {"arrfp32_j", "1e-50q,4.5e+,\t7", "j", "FP32[3] 0,4.5,7"},
      {"str_s", "", "s", "STRING ''"},
      {"str_s", "a,b , c", "s", "STRING 'a,b , c'"},
      {"fp64_" + long_name, "1", long_name.substr(0, 63), "FP64 1"},
      // A prefix followed by more text still is that prefix.
      {"int_8x", "3", "8x", "INT64 3"},
      {"str_arr", "x", "arr", "STRING 'x'"},
      // Long elements are read whole.
      {"arrfp64_d", "1." + std::string(70, '0') + "e-5," + std::string(70, ' ') + "2", "d",
       "FP64[2] 1.0000000000000001e-05,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute + "=\"" + c.value + "\"");
    mlParameterTree tree("T");
    ASSERT_EQ(ReadFromText("<Zorva_XML_File " + c.attribute + "=\"" + c.value + "\"/>", tree), ZORVA_OK);
    // Exactly one parameter must exist before the first one is taken. The "arr" prefix alone makes
    // an array on reading, so arrint64_one="5" comes back as an array of one and not as a scalar.
    ASSERT_EQ(tree.ParameterCount(), 1u);
    const mlParameter* p = tree.Parameters()[0];
    EXPECT_EQ(p->NameCStr(), c.name);
    EXPECT_EQ(Describe(*p), c.description);
    EXPECT_EQ(tree.SubtreeCount(), 0u);
  }
  EXPECT_TRUE(LoggedEntries().empty());
}

// The expected count in the array messages is the number of commas plus one, so "1,2," expects 3
// elements and eight bare commas expect 9. A failed value logs two messages, first the reason from
// the value reader and then the attribute name from Read. An attribute name without a usable type
// logs one.
TEST_F(XmlParameterTest, MalformedAttributesFailTheReadWithTheirCodes) {
  struct Case {
    const char* attribute;
    const char* value;
    mlReturnCode code;
    std::vector<std::string> messages;  // logged, oldest first
  } cases[] = {
      {"count", "42", ZORVA_ERROR_CURRUPTED_DATA, {"Could not determine data type of XML attribute 'count'."}},
      {"arrint64_", "1,2", ZORVA_ERROR_CURRUPTED_DATA, {"Could not determine data type of XML attribute 'arrint64_'."}},
      {"arr", "1", ZORVA_ERROR_CURRUPTED_DATA, {"Could not determine data type of XML attribute 'arr'."}},
      {"Int_x", "1", ZORVA_ERROR_CURRUPTED_DATA, {"Could not determine data type of XML attribute 'Int_x'."}},
      {"arrbool_f",
       "true, false",
       ZORVA_ERROR_CURRUPTED_DATA,
       {"The comma-separated XML array data could not be read: expected 2 element(s), found -1.",
        "Could not read comma-separated array XML attribute 'arrbool_f'."}},
      {"arrint16_v",
       "1,,3",
       ZORVA_ERROR_CURRUPTED_DATA,
       {"The comma-separated XML array data could not be read: expected 3 element(s), found -1.",
        "Could not read comma-separated array XML attribute 'arrint16_v'."}},
      {"arrfp32_v",
       "1,2,",
       ZORVA_ERROR_CURRUPTED_DATA,
       {"The comma-separated XML array data could not be read: expected 3 element(s), found -1.",
        "Could not read comma-separated array XML attribute 'arrfp32_v'."}},
      {"arrfp64_v",
       ",,,,,,,,",
       ZORVA_ERROR_CURRUPTED_DATA,
       {"The comma-separated XML array data could not be read: expected 9 element(s), found -1.",
        "Could not read comma-separated array XML attribute 'arrfp64_v'."}},
      {"arrint32_v",
       "1,x",
       ZORVA_ERROR_CURRUPTED_DATA,
       {"The comma-separated XML array data could not be read: expected 2 element(s), found -1.",
        "Could not read comma-separated array XML attribute 'arrint32_v'."}},
      {"arrint16_v",
       "",
       ZORVA_ERROR_INVALID_PARAMETERS,
       {"The comma-separated XML array attribute is malformed or empty.",
        "Could not read comma-separated array XML attribute 'arrint16_v'."}},
      {"arrstr_s",
       "a,b",
       ZORVA_ERROR_WRONG_DATA_TYPE,
       {"The comma-separated XML array attribute has an invalid data type.",
        "Could not read comma-separated array XML attribute 'arrstr_s'."}},
      {"bool_b",
       "1",
       ZORVA_ERROR_CURRUPTED_DATA,
       {"The XML attribute is malformed and could not be read.",
        "Could not read single parameter XML attribute 'bool_b'."}},
      {"bool_b",
       "true ",
       ZORVA_ERROR_CURRUPTED_DATA,
       {"The XML attribute is malformed and could not be read.",
        "Could not read single parameter XML attribute 'bool_b'."}},
      {"int64_v",
       "",
       ZORVA_ERROR_CURRUPTED_DATA,
       {"The XML attribute is malformed and could not be read.",
        "Could not read single parameter XML attribute 'int64_v'."}},
      {"int8_v",
       "-",
       ZORVA_ERROR_CURRUPTED_DATA,
       {"The XML attribute is malformed and could not be read.",
        "Could not read single parameter XML attribute 'int8_v'."}},
      {"fp64_v",
       "abc",
       ZORVA_ERROR_CURRUPTED_DATA,
       {"The XML attribute is malformed and could not be read.",
        "Could not read single parameter XML attribute 'fp64_v'."}},
      {"fp32_v",
       "%s%n",
       ZORVA_ERROR_CURRUPTED_DATA,
       {"The XML attribute is malformed and could not be read.",
        "Could not read single parameter XML attribute 'fp32_v'."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + "=\"" + c.value + "\"");
    mlParameterTree tree("T");
    // The parameter before the bad one stays; nothing after it is read.
    EXPECT_EQ(ReadFromText(std::string("<Zorva_XML_File int_before=\"1\" ") + c.attribute + "=\"" + c.value +
                               "\" int_after=\"2\"><Child/></Zorva_XML_File>",
                           tree),
              c.code);
    // The bad attribute stands between two good ones and before a child element. Finding just
    // "before" shows that the walk stops at the first error and keeps what it had already read.
    ASSERT_EQ(tree.ParameterCount(), 1u);
    EXPECT_STREQ(tree.Parameters()[0]->NameCStr(), "before");
    EXPECT_EQ(tree.SubtreeCount(), 0u);
    std::vector<Logged> entries = LoggedEntries();
    // The sizes must match before the loop indexes the expected messages with the position of the
    // logged ones.
    ASSERT_EQ(entries.size(), c.messages.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      // The messages of one failure carry the same code as the call returned, the inner reason as
      // well as the outer one.
      EXPECT_EQ(entries[i].code, c.code);
      EXPECT_EQ(entries[i].message, c.messages[i]);
    }
    EXPECT_EQ(entries.back().function, "mlXmlParameter::Read");
    // The next case expects its own messages alone, so this one's must go.
    ClearLog();
  }
}

// A failed read treats the target in two ways. If the attribute name is empty, null or not found,
// the parameter keeps its old value. Once the attribute has been found and its value is refused,
// the parameter is left without a type. The same object can then be used for the next read.
TEST_F(XmlParameterTest, SingleAttributeReadsLeaveAFailedParameterEmpty) {
  Document document(CreateSimpleXMLDocument(kRoot, ML_XML_DOCUMENT_READ));
  ASSERT_EQ(document->ReadFromString(mlString("<Zorva_XML_File int_a=\"1\" bool_b=\"yes\"/>")), ZORVA_OK);
  mlSimpleXMLNode_Read_pugixml* root = document->GetRootNode();
  mlParameter p("old", "value");
  EXPECT_EQ(mlXmlParameter::Read(root, "", p), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(mlXmlParameter::Read(root, nullptr, p), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(mlXmlParameter::Read(root, "int_missing", p), ZORVA_ERROR_CURRUPTED_DATA);
  // Still the value from before the three calls above, since none of them got as far as a value.
  EXPECT_EQ(Describe(p), "STRING 'value'");
  EXPECT_EQ(mlXmlParameter::Read(root, "bool_b", p), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(p.Type(), PARAM_TYPE_NONE);
  EXPECT_EQ(mlXmlParameter::Read(root, "int_a", p), ZORVA_OK);
  EXPECT_STREQ(p.NameCStr(), "a");
  EXPECT_EQ(Describe(p), "INT64 1");
  std::vector<Logged> entries = LoggedEntries();
  // One entry for each of the three failed lookups and two for bool_b, from the value reader and
  // from Read. That puts int_missing at index 2.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].message, "The XML attribute name is empty.");
  EXPECT_EQ(entries[2].message, "Could not retrieve to data of XML attribute 'int_missing'.");
  // The value readers are callable on their own, too.
  EXPECT_EQ(mlXmlParameter::ReadSingleParamFromXMLattribute(0, "1", p), ZORVA_ERROR_WRONG_DATA_TYPE);
  EXPECT_EQ(mlXmlParameter::ReadSingleParamFromXMLattribute(9, "1", p), ZORVA_ERROR_WRONG_DATA_TYPE);
  EXPECT_EQ(mlXmlParameter::ReadArrayFromXMLattributeCSV(0, "1,2", p), ZORVA_ERROR_WRONG_DATA_TYPE);
  EXPECT_EQ(LoggedEntries().back().message, "The comma-separated XML array attribute has an invalid data type.");
  int32_t type = -1;
  bool is_array = true;
  // Both outputs start with values a failed parse shouldn't leave in the type: after the refusal
  // it must read NONE, not the -1 set above.
  EXPECT_FALSE(mlXmlParameter::_ParseAttributeName("fp33_x", p, &type, &is_array));
  EXPECT_EQ(type, PARAM_TYPE_NONE);
  EXPECT_TRUE(mlXmlParameter::_ParseAttributeName("arrfp32_x", p, &type, &is_array));
  EXPECT_EQ(type, PARAM_TYPE_FP32);
  EXPECT_TRUE(is_array);
  // The parsed parameter has the bare name. The prefix survives only in the type and the array
  // flag.
  EXPECT_STREQ(p.NameCStr(), "x");
}

// Lists long enough for the comma count's blocks (16 bytes, 255 blocks per
// sum): every length around the block edges keeps its count and values,
// and an empty element anywhere is refused.
TEST_F(XmlParameterTest, LongListsKeepEveryElement) {
  std::string list;
  std::vector<double> values;
  // Builds at least 16 * 255 * 2 + 40 = 8200 characters, more than two full sums of 255 blocks.
  // The values are multiples of 0.25, which the six decimals of to_string write exactly, so what
  // is read can be compared with ==.
  for (int i = 0; list.size() < 16 * 255 * 2 + 40; ++i) {
    values.push_back(i * 0.25 - 7.0);
    list += (i == 0 ? "" : ",") + std::to_string(values.back());
  }
  // Tries the last 41 lengths one by one, which is more than two whole 16-byte blocks, so the end
  // of the list falls on each offset within a block.
  for (size_t cut = list.size() - 40; cut <= list.size(); ++cut) {
    // A cut just behind a comma would leave an empty last element, which the codec refuses. That
    // case is tested below.
    if (list[cut - 1] == ',') continue;
    const std::string text = list.substr(0, cut);
    const size_t count = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), ','));
    SCOPED_TRACE(count);
    mlParameterTree tree("T");
    ASSERT_EQ(ReadFromText(std::string("<") + kRoot + " arrfp64_v=\"" + text + "\"/>", tree), ZORVA_OK);
    const mlParameter* v = tree.FindParameter("v");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->Count(), count);
    const double* read = static_cast<const double*>(v->GetDataPointer(PARAM_TYPE_FP64, count));
    // The last element is left out because the cut may have removed some of its digits, so its
    // value can differ from the one in the table.
    for (size_t i = 0; i + 1 < count; ++i) ASSERT_EQ(read[i], values[i]);
  }
  // Places the extra comma at the front, right after a comma beyond the first 16 * 255 = 4080
  // characters, and at the end. This gives an empty first, inner and last element.
  for (size_t at : {size_t{0}, list.find(',', 16 * 255) + 1, list.size()}) {
    std::string text = list;
    text.insert(at, ",");
    mlParameterTree tree("T");
    EXPECT_EQ(ReadFromText(std::string("<") + kRoot + " arrfp64_v=\"" + text + "\"/>", tree),
              ZORVA_ERROR_CURRUPTED_DATA);
  }
}

TEST_F(XmlParameterTest, TreesRoundTripExactly) {
  const float fmax = std::numeric_limits<float>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  mlParameterTree tree("Configuration");
  std::vector<mlParameter> top = {
      mlParameter("name", "Zorva <model> & \"friends\"\nline two\ttab"),
      mlParameter("empty", ""),
      Scalar("i8", [](mlParameter& p) { p.SetValue_int8(-1); }),
      Scalar("i16", [](mlParameter& p) { p.SetValue_int16(12345); }),
      Scalar("i32", [](mlParameter& p) { p.SetValue_int32(INT32_MAX); }),
      Scalar("i64", [](mlParameter& p) { p.SetValue_int64(INT64_MIN); }),
      Scalar("flag", [](mlParameter& p) { p.SetValue_bool(true); }),
      Scalar("f32", [](mlParameter& p) { p.SetValue_fp32(0.1f); }),
      Scalar("f64", [](mlParameter& p) { p.SetValue_fp64(-0.0); }),
      Array<int64_t>("dims", PARAM_TYPE_INT64, {INT64_MAX, INT64_MIN, 0}),
      Array<uint8_t>("mask", PARAM_TYPE_BOOL, {1, 0, 1}),
      Array<float>("fvals", PARAM_TYPE_FP32, {fmax, -fmax, 1e-45f, 1.17549435e-38f, 0.3f}),
      Array<double>("dvals", PARAM_TYPE_FP64,
                    {std::numeric_limits<double>::max(), 5e-324, -2.2250738585072014e-308, 1.0 / 3.0,
                     std::numeric_limits<double>::infinity(), nan}),
  };
  for (const mlParameter& p : top) ASSERT_NE(tree.AddParameter(p, PARAM_ADD_OVERWRITE), nullptr);
  mlParameterTree* layer = tree.AddSubtree("MlpLayer1");
  ASSERT_NE(layer, nullptr);
  ASSERT_NE(layer->AddParameter(Array<int16_t>("shape", PARAM_TYPE_INT16, {-3, 4}), PARAM_ADD_OVERWRITE), nullptr);
  mlParameterTree* row = layer->AddSubtree("Row1");
  ASSERT_NE(row, nullptr);
  // Random finite doubles and floats of every exponent: "%.17g" and "%.9g"
  // must bring back every bit.
  std::mt19937_64 random(20240601);
  std::vector<double> doubles;
  std::vector<float> floats;
  // Infinities and NaNs are dropped here: the text "nan" has no room for the payload bits of a
  // random NaN, so a bitwise comparison could fail. The loop counts doubles; the number of floats
  // just ends up near 2000.
  while (doubles.size() < 2000) {
    const uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) doubles.push_back(d);
    // Takes the float from bits 17 to 48 of the same random word, so its exponent isn't tied to
    // that of the double, which sits in the top bits.
    const uint32_t fbits = static_cast<uint32_t>(bits >> 17);
    float f;
    std::memcpy(&f, &fbits, sizeof f);
    if (std::isfinite(f)) floats.push_back(f);
  }
  ASSERT_NE(row->AddParameter(Array<double>("vals", PARAM_TYPE_FP64, doubles), PARAM_ADD_OVERWRITE), nullptr);
  ASSERT_NE(row->AddParameter(Array<float>("fvals", PARAM_TYPE_FP32, floats), PARAM_ADD_OVERWRITE), nullptr);
  ASSERT_NE(layer->AddSubtree("Row2"), nullptr);  // empty subtrees survive too
  ASSERT_NE(tree.AddSubtree("Options"), nullptr);

  std::string text;
  ASSERT_EQ(WriteToText(tree, &text), ZORVA_OK);
  // The tree's own name isn't part of the text, because its parameters go straight into the fixed
  // root element. The reading side has to supply the name itself.
  mlParameterTree back("Configuration");
  ASSERT_EQ(ReadFromText(text, back), ZORVA_OK);

  ASSERT_EQ(back.ParameterCount(), top.size());
  // Compares by position, so the order of the parameters must survive along with their values.
  for (size_t i = 0; i < top.size(); ++i) ExpectIdentical(top[i], *back.Parameters()[i]);
  ASSERT_EQ(back.SubtreeCount(), 2u);
  EXPECT_STREQ(back.Subtrees()[0]->Name().CStr(), "MlpLayer1");
  EXPECT_STREQ(back.Subtrees()[1]->Name().CStr(), "Options");
  const mlParameterTree* layer_back = back.FindSubtree("MlpLayer1");
  ASSERT_NE(layer_back, nullptr);
  ASSERT_EQ(layer_back->SubtreeCount(), 2u);
  EXPECT_STREQ(layer_back->Subtrees()[1]->Name().CStr(), "Row2");
  ExpectIdentical(*layer->FindParameter("shape"), *back.FindParameter("MlpLayer1/shape"));
  ExpectIdentical(*row->FindParameter("vals"), *back.FindParameter("MlpLayer1/Row1/vals"));
  ExpectIdentical(*row->FindParameter("fvals"), *back.FindParameter("MlpLayer1/Row1/fvals"));

  // One-element arrays come back as scalars of the same value.
  mlParameterTree single("S");
  ASSERT_NE(single.AddParameter(Array<double>("d", PARAM_TYPE_FP64, {0.1}), PARAM_ADD_OVERWRITE), nullptr);
  // A bool byte of 7 is written as "true" and read back as 1. Bool arrays in the exact comparison
  // above therefore hold just 0 and 1.
  ASSERT_NE(single.AddParameter(Array<uint8_t>("b", PARAM_TYPE_BOOL, {7}), PARAM_ADD_OVERWRITE), nullptr);
  ASSERT_EQ(WriteToText(single, &text), ZORVA_OK);
  mlParameterTree single_back("S");
  ASSERT_EQ(ReadFromText(text, single_back), ZORVA_OK);
  EXPECT_EQ(Describe(*single_back.FindParameter("d")), "FP64 0.10000000000000001");
  EXPECT_EQ(Describe(*single_back.FindParameter("b")), "BOOL 1");
  EXPECT_TRUE(LoggedEntries().empty());
}

TEST_F(XmlParameterTest, ReadingMergesElementsSkipsTextAndOverwritesParameters) {
  mlParameterTree tree("T");
  // Starts as a string in first place. Reading int_x and then fp64_x replaces value and type twice
  // but leaves it at index 0, ahead of "keep".
  ASSERT_NE(tree.AddParameter(mlParameter("x", "old"), PARAM_ADD_OVERWRITE), nullptr);
  ASSERT_NE(tree.AddParameter(mlParameter("keep", "kept"), PARAM_ADD_OVERWRITE), nullptr);
  // Two attributes of one name are not well-formed (the document refuses
  // them); two names for one parameter are, and the later is read last.
  ASSERT_EQ(ReadFromText("<Zorva_XML_File int_x=\"5\" str_new=\"n\" fp64_x=\"2.5\">\n"
                         "  loose text\n"
                         "  <A int_a=\"1\"><![CDATA[raw]]><Deep bool_d=\"true\"/></A>\n"
                         "  <!-- a comment -->\n"
                         "  <B/>\n"
                         "  <a int_b=\"2\" int_a=\"3\"/>\n"
                         "</Zorva_XML_File>",
                         tree),
            ZORVA_OK);
  // The later of two attributes for one parameter wins; the place stays.
  ASSERT_EQ(tree.ParameterCount(), 3u);
  EXPECT_EQ(Describe(*tree.Parameters()[0]), "FP64 2.5");
  EXPECT_EQ(Describe(*tree.Parameters()[1]), "STRING 'kept'");
  EXPECT_EQ(Describe(*tree.Parameters()[2]), "STRING 'n'");
  // Elements whose names differ only in case merge into one subtree; text
  // and CDATA make none.
  ASSERT_EQ(tree.SubtreeCount(), 2u);
  // The merged subtree keeps the spelling seen first, "A". The later element <a> overwrites a=1
  // with 3, adds b=2 and leaves the child Deep from the first element in place.
  const mlParameterTree* a = tree.Subtrees()[0];
  EXPECT_STREQ(a->Name().CStr(), "A");
  EXPECT_EQ(a->ParameterCount(), 2u);
  EXPECT_EQ(tree.GetValue_int64("A/a", 0, nullptr), 3);
  EXPECT_EQ(tree.GetValue_int64("A/b", 0, nullptr), 2);
  ASSERT_EQ(a->SubtreeCount(), 1u);
  EXPECT_NE(tree.FindParameter("A/Deep/d"), nullptr);
  EXPECT_STREQ(tree.Subtrees()[1]->Name().CStr(), "B");
  EXPECT_TRUE(LoggedEntries().empty());
}

TEST_F(XmlParameterTest, LockedTreesAndMissingNodesAreRefused) {
  mlParameterTree tree("Locked");
  // The lock is refused before anything is read, so neither the attribute nor the child gets into
  // the tree, and a single message is logged.
  tree.Lock(true);
  EXPECT_EQ(ReadFromText("<Zorva_XML_File int_a=\"1\"><Child/></Zorva_XML_File>", tree),
            ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(tree.ParameterCount(), 0u);
  EXPECT_EQ(tree.SubtreeCount(), 0u);
  std::vector<Logged> entries = LoggedEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "The parameter tree 'Locked' for XML reading is locked.");
  EXPECT_EQ(entries[0].function, "mlXmlParameter::ReadTree");
  ClearLog();

  mlParameterTree open("Open");
  EXPECT_EQ(mlXmlParameter::ReadTree(nullptr, open), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(mlXmlParameter::WriteTree(open, nullptr), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(mlXmlParameter::Write(mlParameter("p", "v"), nullptr), ZORVA_ERROR_INVALID_PARAMETERS);
  // The three calls with a null node each log one message besides returning their code.
  EXPECT_EQ(LoggedEntries().size(), 3u);
}

TEST_F(XmlParameterTest, AWrapperThatCannotBeAllocatedFailsTheWalk) {
  // Reading: the first allocation of the walk is the first child's wrapper.
  Document reader(CreateSimpleXMLDocument(kRoot, ML_XML_DOCUMENT_READ));
  ASSERT_EQ(reader->ReadFromString(mlString("<Zorva_XML_File><A/><B/></Zorva_XML_File>")), ZORVA_OK);
  mlSimpleXMLNode_Read_pugixml* root = reader->GetRootNode();
  ASSERT_NE(root, nullptr);
  mlParameterTree tree("T");
  mlReturnCode code;
  {
    // The guard lives for this one call, so the checks that follow run with allocation working
    // again. Any allocation added to the walk before the first child's wrapper would take the
    // failure instead and change the expected message.
    zorva_test::ScopedAllocationFailure fail(1);
    code = mlXmlParameter::ReadTree(root, tree);
  }
  EXPECT_EQ(code, ZORVA_ERROR_INTERNAL_ALLOCATION);
  std::vector<Logged> entries = LoggedEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "Could not visit every child node of XML node 'Zorva_XML_File'.");
  ClearLog();

  // Writing: the first allocation belongs to the new child element.
  ASSERT_NE(tree.AddSubtree("A"), nullptr);
  Document writer(CreateSimpleXMLDocument(kRoot, ML_XML_DOCUMENT_WRITE));
  mlSimpleXMLNode_Write_pugixml* out = writer->CreateRootNode();
  ASSERT_NE(out, nullptr);
  {
    zorva_test::ScopedAllocationFailure fail(1);
    code = mlXmlParameter::WriteTree(tree, out);
  }
  EXPECT_EQ(code, ZORVA_ERROR_INTERNAL_ALLOCATION);
  entries = LoggedEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "Adding of XML write node 'A' failed.");
}

TEST_F(XmlParameterTest, WritingRefusesWhatCannotBeWrittenOrReadBack) {
  mlParameter emptied("gone");
  // Allocating and then asking for zero elements is the way to get a parameter that is flagged as
  // an array but holds nothing.
  ASSERT_TRUE(emptied.AllocateArray_INT32(3));
  ASSERT_FALSE(emptied.AllocateArray_INT32(0));  // array flag stays, no elements
  // The first three cases are stopped by the codec itself, two of them with a code and an empty
  // message. The others fail in the node's setter, which names the full attribute including its
  // prefix. The name with "%s%n" must appear unchanged in the message, which shows that it isn't
  // used as a format string.
  struct Case {
    const char* name;
    mlParameter parameter;
    mlReturnCode code;
    const char* message;
    const char* function;
  } cases[] = {
      {"empty name", mlParameter("", "v"), ZORVA_ERROR_WRONG_STATE_OR_MODE, "Empty XML parameter name specified.",
       "mlXmlParameter::Write"},
      {"no value", mlParameter("none"), ZORVA_ERROR_CURRUPTED_DATA, "", "mlXmlParameter::Write"},
      {"array without elements", emptied, ZORVA_ERROR_WRONG_DATA_TYPE, "", "mlXmlParameter::Write"},
      {"blank in name", mlParameter("a b", "v"), ZORVA_ERROR_INVALID_PARAMETERS,
       "XML string attribute name 'str_a b' is not a valid XML name.", "mlSimpleXMLNode_Write_pugixml::SetAttribute"},
      {"markup in name", Scalar("a<b", [](mlParameter& p) { p.SetValue_fp64(1.0); }), ZORVA_ERROR_INVALID_PARAMETERS,
       "XML fp64 attribute name 'fp64_a<b' is not a valid XML name.", "mlSimpleXMLNode_Write_pugixml::SetAttribute"},
      {"format characters in name", Array<int32_t>("%s%n", PARAM_TYPE_INT32, {1, 2}), ZORVA_ERROR_INVALID_PARAMETERS,
       "XML string attribute name 'arrint32_%s%n' is not a valid XML name.",
       "mlSimpleXMLNode_Write_pugixml::SetAttribute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree tree("T");
    ASSERT_NE(tree.AddParameter(mlParameter("first", "1"), PARAM_ADD_OVERWRITE), nullptr);
    // Parameters go in by copy, which would drop the odd shapes: write the
    // bad parameter on its own after the tree.
    std::string text;
    Document document(CreateSimpleXMLDocument(kRoot, ML_XML_DOCUMENT_WRITE));
    mlSimpleXMLNode_Write_pugixml* root = document->CreateRootNode();
    ASSERT_EQ(mlXmlParameter::WriteTree(tree, root), ZORVA_OK);
    EXPECT_EQ(mlXmlParameter::Write(c.parameter, root), c.code);
    mlString out;
    ASSERT_EQ(document->WriteToString(out), ZORVA_OK);
    // The refused parameter must leave no trace: the root still has the one attribute written
    // before it.
    EXPECT_EQ(RootAttributes(out.CStr()), " str_first=\"1\" />");
    std::vector<Logged> entries = LoggedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, c.code);
    EXPECT_EQ(entries[0].message, c.message);
    EXPECT_EQ(entries[0].function, c.function);
    ClearLog();
  }
}

TEST_F(XmlParameterTest, SubtreesNeedWellFormedElementNames) {
  // The tree takes these names without complaint, and the refusal comes on writing. "a:b" is among
  // them although plain XML allows a colon in a name.
  for (const char* name : {"", "1st", "a b", "-x", ".x", "a:b", "%s%n"}) {
    SCOPED_TRACE(name);
    mlParameterTree tree("T");
    ASSERT_NE(tree.AddSubtree("Good"), nullptr);
    mlParameterTree* bad = tree.AddSubtree(name);
    ASSERT_NE(bad, nullptr);
    ASSERT_NE(bad->AddParameter(mlParameter("p", "v"), PARAM_ADD_OVERWRITE), nullptr);
    ASSERT_NE(tree.AddSubtree("After"), nullptr);
    std::string text;
    EXPECT_EQ(WriteToText(tree, &text), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_NE(text.find("<Good />"), std::string::npos);
    // Subtrees are written in order, so "Good" is already in the text when the bad name stops the
    // walk, and "After" is not reached.
    EXPECT_EQ(text.find("After"), std::string::npos);
    std::vector<Logged> entries = LoggedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(entries[0].message,
              std::string("Parameter subtree name '") + name + "' is not a valid XML element name.");
    EXPECT_EQ(entries[0].function, "mlXmlParameter::WriteTree");
    ClearLog();
  }
}

TEST_F(XmlParameterTest, NestingIsFollowedSixtyFourLevelsDeepAndNoFurther) {
  // The deepest accepted nesting and the first refused one, counted below the root, which itself
  // doesn't count as a level. The messages checked below contain the number 64 as text, so a new
  // kMaxTreeDepth means changing them and these two values.
  for (int levels : {64, 65}) {
    SCOPED_TRACE(levels);
    const bool too_deep = levels > mlXmlParameter::kMaxTreeDepth;
    mlParameterTree tree("T");
    mlParameterTree* at = &tree;
    // Continues from the subtree just added, which builds one chain instead of many siblings under
    // the root.
    for (int i = 0; i < levels; ++i) at = at->AddSubtree("L");
    ASSERT_NE(at->AddParameter(mlParameter("leaf", "x"), PARAM_ADD_OVERWRITE), nullptr);
    std::string text;
    EXPECT_EQ(WriteToText(tree, &text), too_deep ? ZORVA_ERROR_INVALID_PARAMETERS : ZORVA_OK);
    if (too_deep) {
      EXPECT_EQ(LoggedEntries().back().message, "Parameter subtree 'L' is nested deeper than 64 levels.");
      ClearLog();
    }

    // The XML is put together by hand because the writer refuses the 65-level tree and so can't
    // supply the input for the reading side.
    std::string xml = "<Zorva_XML_File>";
    for (int i = 0; i < levels; ++i) xml += "<L>";
    for (int i = 0; i < levels; ++i) xml += "</L>";
    xml += "</Zorva_XML_File>";
    mlParameterTree back("T");
    EXPECT_EQ(ReadFromText(xml, back), too_deep ? ZORVA_ERROR_INVALID_PARAMETERS : ZORVA_OK);
    if (too_deep) {
      EXPECT_EQ(LoggedEntries().back().message, "XML element 'L' is nested deeper than 64 levels.");
      ClearLog();
    } else {
      // Joins one "L" per level with slashes, so finding the path proves that the innermost
      // element was read as well.
      std::string path = "L";
      for (int i = 1; i < levels; ++i) path += "/L";
      EXPECT_NE(back.FindSubtree(path.c_str()), nullptr);
    }
  }
  // A hostile document nested far deeper is refused just the same.
  std::string xml = "<Zorva_XML_File>";
  // ReadFromText also expects the document to load, so the parser has to cope with 100000 open
  // elements before the codec's own limit ends the walk after 64.
  for (int i = 0; i < 100000; ++i) xml += "<L>";
  for (int i = 0; i < 100000; ++i) xml += "</L>";
  xml += "</Zorva_XML_File>";
  mlParameterTree back("T");
  EXPECT_EQ(ReadFromText(xml, back), ZORVA_ERROR_INVALID_PARAMETERS);
}

}  // namespace
