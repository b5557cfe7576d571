// simple_xml_document_test.cpp - the XML document container: parse-error
// mapping, read wrappers and typed getters, writer output, name refusals and
// running out of memory.
#include "zorva_core/files/simple_xml_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/message_log.h"

namespace {

using zorva_test::ScopedAllocationFailure;
using zorva_test::ScopedLeakCheck;

// Pins down an XML document container in its read and write modes, down to exact log messages and
// output bytes. Reading goes from ReadFromString to GetRootNode and then through node wrappers;
// writing goes from CreateRootNode through AddChild and the setters to WriteToString. The document
// owns the wrappers it hands out, so tests hold plain pointers that end with a Reset or with the
// document. Failures are checked through the shared message log, which the fixture empties before
// each test and OnlyEntry empties after each look.
constexpr const char kRoot[] = "Zorva_XML_File";
// The declaration that CreateRootNode puts in front of the root. Documents that were read, or that
// have no root yet, are written with pugixml's shorter one, which has no encoding.
constexpr const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A copy of one log entry. The texts are copied into std::string, so they stay valid after the log
// is cleared; the instance is compared as an address and not followed.
struct Logged {
  int32_t level;
  mlReturnCode code;
  std::string message, function;
  const void* instance;
};

std::vector<Logged> LoggedEntries() {
  std::vector<Logged> out;
  // The callback is a plain function without captures, so the result vector travels through the
  // user pointer.
  mlLog_WithLog(
      [](mlMessageLog* log, void* user) {
        auto* entries = static_cast<std::vector<Logged>*>(user);
        for (uint64_t i = 0; i < log->EntryCount(); ++i) {
          const mlMessageLogEntry* e = log->Entry(i);
          entries->push_back({e->level, e->code, e->message.CStr(), e->function.CStr(), e->instance});
        }
      },
      &out);
  return out;
}

void ClearLog() {
  mlLog_WithLog([](mlMessageLog* log, void*) { log->Clear(); }, nullptr);
}

// Nodes are not deleted by the tests: they belong to the document, so a node pointer must not be
// used once its Document is gone.
struct DocumentDeleter {
  void operator()(mlSimpleXMLDocument* d) const { delete d; }
};
using Document = std::unique_ptr<mlSimpleXMLDocument, DocumentDeleter>;

// A refused root name or mode gives an empty pointer, which callers must test before use.
Document MakeDocument(int32_t mode, const char* root = kRoot) { return Document(CreateSimpleXMLDocument(root, mode)); }

std::string Written(mlSimpleXMLDocument* document) {
  mlString text;
  EXPECT_EQ(document->WriteToString(text), ZORVA_OK);
  // The length is passed along, so the text is not cut at an embedded zero byte.
  return std::string(text.CStr(), text.Count());
}

class SimpleXmlDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger has to exist before the log can be cleared or read. Clearing then drops what
    // earlier tests in the same process left behind.
    ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);
    ClearLog();
  }
  // The one entry logged since SetUp (fails when there is not exactly one).
  Logged OnlyEntry() {
    std::vector<Logged> entries = LoggedEntries();
    EXPECT_EQ(entries.size(), 1u);
    // Clearing here lets a test call this again after its next failing step and see just the new
    // entry.
    ClearLog();
    return entries.empty() ? Logged{-1, ZORVA_OK, "", "", nullptr} : entries.front();
  }
};

TEST_F(SimpleXmlDocumentTest, CreationRefusesMissingOrIllFormedRootsAndUnknownModes) {
  ScopedLeakCheck leaks;
  struct Case {
    const char* root;
    int32_t mode;
    // Null or empty roots and unknown modes are refused silently; a root that is not a valid XML
    // name leaves one log entry.
    bool logged;
  } refused[] = {{nullptr, ML_XML_DOCUMENT_READ, false},
                 {"", ML_XML_DOCUMENT_WRITE, false},
                 {kRoot, 2, false},
                 {kRoot, -1, false},
                 {"1Root", ML_XML_DOCUMENT_WRITE, true},
                 {"My Root", ML_XML_DOCUMENT_READ, true},
                 {"a/b", ML_XML_DOCUMENT_WRITE, true}};
  for (const Case& c : refused) {
    // A null pointer cannot be printed as a string, so the trace gets a placeholder.
    SCOPED_TRACE(c.root == nullptr ? "(null)" : c.root);
    EXPECT_EQ(CreateSimpleXMLDocument(c.root, c.mode), nullptr);
    EXPECT_EQ(LoggedEntries().size(), c.logged ? 1u : 0u);
    // Entries from one case would otherwise be counted in the next.
    ClearLog();
  }
  Document read = MakeDocument(ML_XML_DOCUMENT_READ);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Mode(), ML_XML_DOCUMENT_READ);
  EXPECT_STREQ(read->RootName().CStr(), kRoot);
  // Underscore may start a name, and digits, hyphens and dots may follow it.
  ASSERT_NE(MakeDocument(ML_XML_DOCUMENT_WRITE, "_r-1.x"), nullptr);
}

// Each text runs in a new document, and code, message, function and instance are all compared.
// Syntax errors, repeated attributes and a missing root each have their own wording, and an empty
// text is refused as a bad parameter rather than as damaged data.
TEST_F(SimpleXmlDocumentTest, ReadFromStringMapsEveryOutcomeToCodeAndMessage) {
  ScopedLeakCheck leaks;
  struct Case {
    const char* name;
    const char* text;
    mlReturnCode code;
    const char* message;  // null: nothing logged
  } cases[] = {
      {"well-formed", "<?xml version=\"1.0\"?><Zorva_XML_File a=\"1\"><x/></Zorva_XML_File>", ZORVA_OK, nullptr},
      {"root after another top-level element", "<Other/><Zorva_XML_File/>", ZORVA_OK, nullptr},
      {"empty text", "", ZORVA_ERROR_INVALID_PARAMETERS, "XML data is empty."},
      {"root in other letter case", "<zorva_xml_file/>", ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not find root element in XML document."},
      {"other root", "<Other><Zorva_XML_File/></Other>", ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not find root element in XML document."},
      {"breaks off inside an element", "<Zorva_XML_File><a>", ZORVA_ERROR_CURRUPTED_DATA,
       "Error while parsing XML data at offset 18: Start-end tags mismatch"},
      {"breaks off inside a start tag", "<Zorva_XML_File", ZORVA_ERROR_CURRUPTED_DATA,
       "Error while parsing XML data at offset 14: Error parsing start element tag"},
      {"unquoted attribute", "<Zorva_XML_File a=1/>", ZORVA_ERROR_CURRUPTED_DATA,
       "Error while parsing XML data at offset 18: Error parsing element attribute"},
      {"blanks only", "   ", ZORVA_ERROR_CURRUPTED_DATA,
       "Error while parsing XML data at offset 3: No document element found"},
      {"open comment", "<Zorva_XML_File><!-- x", ZORVA_ERROR_CURRUPTED_DATA,
       "Error while parsing XML data at offset 21: Error parsing comment"},
      {"format characters in the text reach the log as text", "<%s%n", ZORVA_ERROR_CURRUPTED_DATA,
       "Error while parsing XML data at offset 1: Could not determine tag type"},
      // XML forbids two attributes of one name in an element; names differ
      // in letter case, and other elements may reuse a name.
      {"names in other letter case and on other elements", "<Zorva_XML_File a=\"1\" A=\"2\"><x a=\"1\"/></Zorva_XML_File>",
       ZORVA_OK, nullptr},
      {"two attributes of one name in the root", "<Zorva_XML_File a=\"1\" b=\"2\" a=\"3\"/>",
       ZORVA_ERROR_CURRUPTED_DATA, "Duplicate attribute 'a' in XML element 'Zorva_XML_File'."},
      {"an activation given twice deep inside",
       "<Zorva_XML_File><M><C><MlpLayer1 int64_numNeurons=\"3\" str_activationFunction=\"ACT_FN_TANH\" "
       "str_activationFunction=\"ACT_FN_RELU\"/></C></M><Later b=\"1\" b=\"2\"/></Zorva_XML_File>",
       ZORVA_ERROR_CURRUPTED_DATA, "Duplicate attribute 'str_activationFunction' in XML element 'MlpLayer1'."},
      {"the repeat earliest in the element is named", "<Zorva_XML_File z=\"1\" y=\"2\" y=\"3\" z=\"4\"/>",
       ZORVA_ERROR_CURRUPTED_DATA, "Duplicate attribute 'y' in XML element 'Zorva_XML_File'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document document = MakeDocument(ML_XML_DOCUMENT_READ);
    EXPECT_EQ(document->ReadFromString(mlString(c.text)), c.code);
    // A null message marks a successful read, which must log nothing and offer a root.
    if (c.message == nullptr) {
      EXPECT_TRUE(LoggedEntries().empty());
      EXPECT_NE(document->GetRootNode(), nullptr);
      continue;
    }
    Logged e = OnlyEntry();
    EXPECT_EQ(e.level, ML_LOG_LEVEL_ERROR);
    EXPECT_EQ(e.code, c.code);
    // Offsets count bytes from zero. The text that breaks off after its inner start tag is 19
    // bytes long and reports 18, while three blanks report 3, the end of the text.
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.function, "mlSimpleXMLDocument_pugixml::ReadFromString");
    // The entry must name this very document, so that messages from several documents can be told
    // apart.
    EXPECT_EQ(e.instance, document.get());
    // A failed read leaves nothing to walk.
    EXPECT_EQ(document->GetRootNode(), nullptr);
  }
}

// An element of many attributes is checked by sorting its names: the
// repeat earliest in the document is named. The names of more than a few
// take a host block, whose failure is reported.
TEST_F(SimpleXmlDocumentTest, ManyAttributesAreCheckedForRepeats) {
  ScopedLeakCheck leaks;
  std::string text = "<Zorva_XML_File";
  // Names run from a0 to a49999 without a repeat, so the first read must succeed despite the large
  // count.
  for (int i = 0; i < 50000; ++i) text += " a" + std::to_string(i) + "=\"1\"";
  Document document = MakeDocument(ML_XML_DOCUMENT_READ);
  // The closing characters go onto a temporary copy. The text itself still ends inside the start
  // tag and can take more attributes below.
  EXPECT_EQ(document->ReadFromString(mlString((text + "/>").c_str())), ZORVA_OK);
  EXPECT_TRUE(LoggedEntries().empty());
  // Both names are now repeated. a7 first occurs long before a49999, but the repeat of a49999
  // comes first in the text, and that is the one reported.
  text += " a49999=\"2\" a7=\"2\"/>";
  EXPECT_EQ(document->ReadFromString(mlString(text.c_str())), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(OnlyEntry().message, "Duplicate attribute 'a49999' in XML element 'Zorva_XML_File'.");
  // The same document held a good tree from the first read; the failed one must not leave it
  // reachable.
  EXPECT_EQ(document->GetRootNode(), nullptr);

  std::string seventeen = "<Zorva_XML_File";
  // Seventeen names are enough for the check to need a host block, which the failure below relies
  // on.
  for (int i = 0; i < 17; ++i) seventeen += " a" + std::to_string(i) + "=\"1\"";
  const mlString small((seventeen + "/>").c_str());
  // Counting starts after the input string is built, so just the allocations of the read itself
  // are included.
  VxMemTest_ResetPeak();
  ASSERT_EQ(document->ReadFromString(small), ZORVA_OK);
  const uint64_t allocations = zorva_test::HostAllocationsSinceReset();  // the names' block is the last
  {
    // The same read on the same document repeats the same allocations, so failing the last of them
    // hits the attribute check and not the parser. A new allocation after that block would break
    // this aim.
    ScopedAllocationFailure fail(allocations);
    EXPECT_EQ(document->ReadFromString(small), ZORVA_ERROR_INTERNAL_ALLOCATION);
  }
  EXPECT_EQ(OnlyEntry().message, "Ran out of memory while checking the attributes of XML element 'Zorva_XML_File'.");
  EXPECT_EQ(document->GetRootNode(), nullptr);
}

// Calls the mapping directly with hand-made results, which reaches statuses such as I/O errors
// that parsing a string does not produce.
TEST_F(SimpleXmlDocumentTest, ParseResultStatusesMapToCodesAndMessages) {
  struct Case {
    pugi::xml_parse_status status;
    mlReturnCode code;
    const char* message;
  } cases[] = {
      {pugi::status_ok, ZORVA_OK, ""},
      {pugi::status_file_not_found, ZORVA_ERROR_FILE_NOT_FOUND, "Could not find model text."},
      {pugi::status_io_error, ZORVA_ERROR_FILE_READ_ERROR, "I/O error while reading model text."},
      {pugi::status_out_of_memory, ZORVA_ERROR_INTERNAL_ALLOCATION,
       "Ran out of memory while parsing model text at offset 1234."},
      {pugi::status_internal_error, ZORVA_ERROR_FILE_READ_ERROR, "Internal error while reading model text."},
      {pugi::status_bad_pi, ZORVA_ERROR_CURRUPTED_DATA,
       "Error while parsing model text at offset 1234: Error parsing document declaration/processing instruction"},
      {pugi::status_bad_end_element, ZORVA_ERROR_CURRUPTED_DATA,
       "Error while parsing model text at offset 1234: Error parsing end element tag"},
      {pugi::status_no_document_element, ZORVA_ERROR_CURRUPTED_DATA,
       "Error while parsing model text at offset 1234: No document element found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    pugi::xml_parse_result result;
    result.status = c.status;
    // One offset serves all cases, though it appears only in the messages for syntax errors and
    // for memory running out during parsing.
    result.offset = 1234;
    // The old text must be replaced in every case; for status_ok that means it ends up empty.
    mlString message("left over");
    EXPECT_EQ(mlSimpleXMLDocument_pugixml::_ParseResultToError(result, "model text", message), c.code);
    EXPECT_STREQ(message.CStr(), c.message);
  }
}

// A write-mode document must turn down a read before touching anything: its text, its wrapper
// count and the root pointer in use are all checked afterwards.
TEST_F(SimpleXmlDocumentTest, ReadingAWriteModeDocumentIsRefusedAndChangesNothing) {
  ScopedLeakCheck leaks;
  Document document = MakeDocument(ML_XML_DOCUMENT_WRITE);
  mlSimpleXMLNode_Write_pugixml* root = document->CreateRootNode();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->AddChild("Child"), nullptr);
  const std::string before = Written(document.get());
  // Wrappers are counted as well as text, because a reset followed by a rebuild could give the
  // same text and still leave root dangling.
  const uint64_t wrappers = document->NodeCount();

  EXPECT_EQ(document->ReadFromString(mlString("<Zorva_XML_File/>")), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  Logged e = OnlyEntry();
  EXPECT_EQ(e.code, ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(e.message, "Trying to read from XML document container which is set to write mode.");
  EXPECT_EQ(Written(document.get()), before);
  EXPECT_EQ(document->NodeCount(), wrappers);
  // The root is still the one being built.
  EXPECT_EQ(root->SetAttribute("a", static_cast<int64_t>(1)), ZORVA_OK);
  // The read-side root is refused in write mode even though a root element exists.
  EXPECT_EQ(document->GetRootNode(), nullptr);
}

TEST_F(SimpleXmlDocumentTest, ReadWrappersWalkNamesTextsAttributesAndChildren) {
  ScopedLeakCheck leaks;
  Document document = MakeDocument(ML_XML_DOCUMENT_READ);
  // The text mixes a comment, layout blanks, entities and a CDATA section, so the checks below
  // show which of them survive parsing.
  ASSERT_EQ(document->ReadFromString(mlString("<?xml version=\"1.0\"?>\n"
                                              "<Zorva_XML_File b=\"2\" a=\"\" c=\"x &amp; &lt;y&gt;\">\n"
                                              "  <!-- dropped -->\n"
                                              "  <Item n=\"1\">first</Item>\n"
                                              "  <Other/>\n"
                                              "  <Item n=\"2\"><![CDATA[<raw>]]></Item>\n"
                                              "</Zorva_XML_File>")),
            ZORVA_OK);
  mlSimpleXMLNode_Read_pugixml* root = document->GetRootNode();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->GetName(), kRoot);
  EXPECT_STREQ(root->GetValue(), "");  // layout blanks are not kept
  EXPECT_STREQ(root->GetAttribute("b"), "2");
  EXPECT_STREQ(root->GetAttribute("a"), "");
  EXPECT_STREQ(root->GetAttribute("c"), "x & <y>");
  // Attribute names are matched by exact letter case, and a missing attribute gives null. That
  // keeps it apart from attribute a, which is present and empty.
  EXPECT_EQ(root->GetAttribute("B"), nullptr);
  EXPECT_EQ(root->GetAttribute("missing"), nullptr);
  EXPECT_EQ(root->GetAttribute(static_cast<const char*>(nullptr)), nullptr);

  mlVector<mlString> names;
  // The old element must vanish: the call replaces the vector's content and does not append to it.
  names.EmplaceBack("stale");
  EXPECT_EQ(root->GetAttributeNames(names), ZORVA_OK);
  ASSERT_EQ(names.Count(), 3u);
  EXPECT_STREQ(names[0].CStr(), "b");
  EXPECT_STREQ(names[1].CStr(), "a");
  EXPECT_STREQ(names[2].CStr(), "c");
  mlVector<const char*> values;
  values.PushBack("stale");
  EXPECT_EQ(root->GetAttributeValues(values), ZORVA_OK);
  // Values come in document order like the names above, so the same index in both vectors means
  // the same attribute.
  ASSERT_EQ(values.Count(), 3u);
  EXPECT_STREQ(values[0], "2");
  EXPECT_STREQ(values[1], "");
  EXPECT_STREQ(values[2], "x & <y>");

  // Any kind: the comment is gone, so the first child is the first Item.
  mlSimpleXMLNode_Read_pugixml* first = root->FirstChild(nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetName(), "Item");
  EXPECT_STREQ(first->GetValue(), "first");
  mlSimpleXMLNode_Read_pugixml* other = first->NextSibling(nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(other->GetName(), "Other");
  EXPECT_EQ(other->FirstChild(nullptr), nullptr);
  // A name makes the walk skip siblings that do not match, here the Other element between the two
  // Items.
  mlSimpleXMLNode_Read_pugixml* second = first->NextSibling("Item");
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->GetAttribute("n"), "2");
  // CDATA content is returned as plain text, with its angle brackets untouched.
  EXPECT_STREQ(second->GetValue(), "<raw>");
  EXPECT_EQ(second->NextSibling(nullptr), nullptr);
  EXPECT_EQ(second->NextSibling("Item"), nullptr);
  EXPECT_EQ(root->FirstChild("item"), nullptr);
  // Two Items and one Other. The comment and the blanks between elements are not kept as nodes, so
  // they do not count.
  EXPECT_EQ(root->ChildCount(nullptr), 3u);
  EXPECT_EQ(root->ChildCount("Item"), 2u);
  EXPECT_EQ(root->ChildCount("item"), 0u);
  EXPECT_EQ(first->ChildCount(nullptr), 1u);  // its text

  // The text node itself: no name, its own value.
  mlSimpleXMLNode_Read_pugixml* text = first->FirstChild(nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->GetName(), "");
  EXPECT_STREQ(text->GetValue(), "first");

  // Every call hands out a new wrapper; Reset deletes them all.
  const uint64_t wrappers = document->NodeCount();
  // Wrappers are not cached, so two pointers to the same element may differ and must not be
  // compared to tell whether elements are the same.
  EXPECT_NE(document->GetRootNode(), root);
  EXPECT_EQ(document->NodeCount(), wrappers + 1);
  // After this call root, first, second, other and text point to deleted wrappers and must not be
  // used again. Mode and root name outlive the reset.
  EXPECT_EQ(document->Reset(), ZORVA_OK);
  EXPECT_EQ(document->NodeCount(), 0u);
  EXPECT_EQ(document->GetRootNode(), nullptr);
  EXPECT_EQ(document->Mode(), ML_XML_DOCUMENT_READ);
  EXPECT_STREQ(document->RootName().CStr(), kRoot);
  // And a document reads again after a reset.
  EXPECT_EQ(document->ReadFromString(mlString("<Zorva_XML_File/>")), ZORVA_OK);
  EXPECT_NE(document->GetRootNode(), nullptr);
}

// Each text is read twice per type. Without a found pointer the getter converts as much as it can;
// with one it also says whether a usable value was there, and returns the default if not.
TEST_F(SimpleXmlDocumentTest, TypedGettersConvertLooselyOrReportFound) {
  ScopedLeakCheck leaks;
  struct Case {
    const char* text;  // null: attribute missing
    // The first character decides: 10, t and Yes all read as true, while +7 and 0x1F read as
    // false.
    bool loose_bool;
    // Blanks and a sign are skipped, digits are read up to the first other character, and 0x
    // switches to hexadecimal. Values out of range stop at the limits, so 99999999999999999999
    // becomes INT64_MAX.
    int64_t loose_int;
    // The fraction and exponent count here: 1.5e3 gives 1500, while the integer form stops at the
    // dot and gives 1.
    double loose_double;
    // With the found pointer (defaults: false, 7, 2.5).
    bool found_bool;  // found reported for the bool form
    // With the found pointer, Yes and t no longer count as booleans, but true and false do in any
    // letter case, and so do texts starting with 0 or 1, such as 0x1F.
    bool bool_value;
    // Stays true for an attribute that is present but empty, which reads as 0; the boolean form
    // reports the same attribute as not found.
    bool found_number;  // found reported for the integer form
  } cases[] = {
      {nullptr, false, 7, 2.5, false, false, false},
      {"", false, 0, 0.0, false, false, true},
      {"1", true, 1, 1.0, true, true, true},
      {"0", false, 0, 0.0, true, false, true},
      {"true", true, 0, 0.0, true, true, true},
      {"FaLsE", false, 0, 0.0, true, false, true},
      {"Yes", true, 0, 0.0, false, false, true},
      {"t", true, 0, 0.0, false, false, true},
      {"10", true, 10, 10.0, true, true, true},
      {"  -42abc", false, -42, -42.0, false, false, true},
      {"+7", false, 7, 7.0, false, false, true},
      {"0x1F", false, 31, 31.0, true, false, true},
      {"-0X10", false, -16, -16.0, false, false, true},
      {"1.5e3", true, 1, 1500.0, true, true, true},
      {"9223372036854775807", false, INT64_MAX, 9223372036854775807.0, false, false, true},
      {"99999999999999999999", false, INT64_MAX, 1e20, false, false, true},
      {"-9223372036854775808", false, INT64_MIN, -9223372036854775808.0, false, false, true},
      {"-99999999999999999999", false, INT64_MIN, -1e20, false, false, true},
      {"0xFFFFFFFFFFFFFFFFF", false, INT64_MAX, 0x1p68, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(missing)" : c.text);
    Document document = MakeDocument(ML_XML_DOCUMENT_READ);
    // The same text is placed in an attribute and in the element, so both families of getters are
    // held to one table.
    std::string xml = "<Zorva_XML_File";
    if (c.text != nullptr) xml += std::string(" v=\"") + c.text + "\"";
    xml += ">";
    if (c.text != nullptr) xml += c.text;
    xml += "</Zorva_XML_File>";
    ASSERT_EQ(document->ReadFromString(mlString(xml.c_str())), ZORVA_OK);
    mlSimpleXMLNode_Read_pugixml* root = document->GetRootNode();
    ASSERT_NE(root, nullptr);

    EXPECT_EQ(root->GetAttribute("v", false, nullptr), c.loose_bool);
    EXPECT_EQ(root->GetAttribute("v", int64_t{7}, nullptr), c.loose_int);
    EXPECT_EQ(root->GetAttribute("v", 2.5, nullptr), c.loose_double);
    // Starting from the opposite of the expected answer makes a getter that forgets to set it
    // fail.
    bool found = !c.found_bool;
    EXPECT_EQ(root->GetAttribute("v", false, &found), c.bool_value);
    EXPECT_EQ(found, c.found_bool);
    found = !c.found_bool;
    // With a default of true, +7 must give true: once a value is not found the default is
    // returned, not the loose reading, which would be false.
    EXPECT_EQ(root->GetAttribute("v", true, &found), c.found_bool ? c.bool_value : true);
    found = !c.found_number;
    // An empty attribute gives 0 here and not the default 7, because it counts as found.
    EXPECT_EQ(root->GetAttribute("v", int64_t{7}, &found), c.found_number ? c.loose_int : 7);
    EXPECT_EQ(found, c.found_number);
    found = !c.found_number;
    EXPECT_EQ(root->GetAttribute("v", 2.5, &found), c.found_number ? c.loose_double : 2.5);
    EXPECT_EQ(found, c.found_number);

    // The element text reads the same way, except that an empty element has
    // no text at all.
    const bool has_text = c.text != nullptr && c.text[0] != '\0';
    // This differs from the attribute form: for an empty text the attribute reads 0, but the
    // element gives the default 7.
    EXPECT_EQ(root->GetValue(int64_t{7}, nullptr), has_text ? c.loose_int : 7);
    found = has_text;
    EXPECT_EQ(root->GetValue(2.5, &found), has_text && c.found_number ? c.loose_double : 2.5);
    EXPECT_EQ(found, has_text && c.found_number);
    found = !c.found_bool;
    EXPECT_EQ(root->GetValue(true, &found), has_text && c.found_bool ? c.bool_value : true);
    EXPECT_EQ(found, has_text && c.found_bool);
  }
}

TEST_F(SimpleXmlDocumentTest, FloatGettersReadExactlyAndKnowTheirAbsenceMarkers) {
  ScopedLeakCheck leaks;
  Document document = MakeDocument(ML_XML_DOCUMENT_READ);
  ASSERT_EQ(document->ReadFromString(
                mlString("<Zorva_XML_File f=\"0.100000001\" d=\"0.10000000000000001\" "
                         "fa=\"1e38\" da=\"1e308\" im=\"-72057594037927937\" n=\"-nan\" i=\"-inf\" z=\"-0\">"
                         "3.40282347e+38</Zorva_XML_File>")),
            ZORVA_OK);
  mlSimpleXMLNode_Read_pugixml* root = document->GetRootNode();
  ASSERT_NE(root, nullptr);
  bool found = false;
  // Nine significant digits are enough to restore a float exactly, and seventeen a double, so both
  // are compared for equality.
  EXPECT_EQ(root->GetAttribute("f", 0.0f, &found), 0.1f);
  EXPECT_TRUE(found);
  EXPECT_EQ(root->GetAttribute("d", 0.0, &found), 0.1);
  EXPECT_TRUE(found);
  // The largest finite float must come back as itself and not overflow to infinity.
  EXPECT_EQ(root->GetValue(0.0f, &found), 3.40282347e+38f);
  EXPECT_TRUE(found);
  // The markers count as absent only with the found pointer.
  EXPECT_EQ(root->GetAttribute("fa", 5.0f, &found), 5.0f);
  EXPECT_FALSE(found);
  // Without the found pointer there is no way to report absence, so the marker is returned as an
  // ordinary number.
  EXPECT_EQ(root->GetAttribute("fa", 5.0f, nullptr), 1e38f);
  EXPECT_EQ(root->GetAttribute("da", 5.0, &found), 5.0);
  EXPECT_FALSE(found);
  EXPECT_EQ(root->GetAttribute("fa", 5.0, &found), 1e38);  // 1e38 is no marker for fp64
  EXPECT_TRUE(found);
  // The integer marker is -(2^56 + 1). Stored data that holds this very value cannot be told from
  // a missing one when found is used.
  EXPECT_EQ(root->GetAttribute("im", int64_t{3}, &found), 3);
  EXPECT_FALSE(found);
  EXPECT_EQ(root->GetAttribute("im", int64_t{3}, nullptr), -72057594037927937LL);
  // For fp64 the same text is an ordinary number. Doubles of this size are 16 apart, so both sides
  // of the comparison round to -72057594037927936.
  EXPECT_EQ(root->GetAttribute("im", 3.0, &found), -72057594037927937.0);
  EXPECT_TRUE(found);
  // NaN is unequal to itself, so it is tested with isnan.
  EXPECT_TRUE(std::isnan(root->GetAttribute("n", 0.0, &found)));
  EXPECT_TRUE(found);
  EXPECT_EQ(root->GetAttribute("i", 0.0f, &found), -INFINITY);
  EXPECT_TRUE(found);
  // Minus zero compares equal to zero; the sign bit is what shows that the minus was kept.
  EXPECT_TRUE(std::signbit(root->GetAttribute("z", 1.0, &found)));
}

TEST_F(SimpleXmlDocumentTest, WriterOutputIsIndentedWithTabs) {
  ScopedLeakCheck leaks;
  Document document = MakeDocument(ML_XML_DOCUMENT_WRITE);
  // A write document offers no read root, before CreateRootNode as well as after it.
  EXPECT_EQ(document->GetRootNode(), nullptr);
  mlSimpleXMLNode_Write_pugixml* root = document->CreateRootNode();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->AddChild("Child"), nullptr);
  // One tab per level, a blank before the closing slash of an empty element, and a final line
  // break. The comparison is byte for byte, so any change in formatting fails here.
  EXPECT_EQ(Written(document.get()), std::string(kDeclaration) + "<Zorva_XML_File>\n\t<Child />\n</Zorva_XML_File>\n");

  // A second call wraps the same root: one declaration, one root.
  mlSimpleXMLNode_Write_pugixml* again = document->CreateRootNode();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, root);
  mlSimpleXMLNode_Write_pugixml* deeper = again->AddChild("Model");
  ASSERT_NE(deeper, nullptr);
  mlSimpleXMLNode_Write_pugixml* leaf = deeper->AddChild("Leaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->SetAttribute("k", "v"), ZORVA_OK);
  // The text lands behind the existing Leaf child. The writer puts no line break or tab next to
  // text, because those would become part of the value, so the end tag follows it directly.
  EXPECT_EQ(deeper->SetValue("text"), ZORVA_OK);
  EXPECT_EQ(Written(document.get()), std::string(kDeclaration) +
                                         "<Zorva_XML_File>\n"
                                         "\t<Child />\n"
                                         "\t<Model>\n"
                                         "\t\t<Leaf k=\"v\" />text</Model>\n"
                                         "</Zorva_XML_File>\n");
}

TEST_F(SimpleXmlDocumentTest, AttributeValuesHaveFixedTextsAndKeepTheirFirstPosition) {
  ScopedLeakCheck leaks;
  Document document = MakeDocument(ML_XML_DOCUMENT_WRITE);
  mlSimpleXMLNode_Write_pugixml* root = document->CreateRootNode();
  ASSERT_NE(root, nullptr);
  // Doubles are written with 17 significant digits and floats with 9, so 0.1 becomes
  // 0.10000000000000001 and 0.1f becomes 0.100000001.
  EXPECT_EQ(root->SetAttribute("d", 0.1), ZORVA_OK);
  EXPECT_EQ(root->SetAttribute("f", 0.1f), ZORVA_OK);
  EXPECT_EQ(root->SetAttribute("min", INT64_MIN), ZORVA_OK);
  EXPECT_EQ(root->SetAttribute("max", INT64_MAX), ZORVA_OK);
  EXPECT_EQ(root->SetAttribute("t", true), ZORVA_OK);
  // Covers the characters that need care. Less-than, ampersand and double quote are escaped,
  // greater-than and the apostrophe stay. Line break and tab become numeric references, since an
  // XML reader turns raw ones in attributes into blanks.
  EXPECT_EQ(root->SetAttribute("s", mlString("a<b>&\"c'\n\td")), ZORVA_OK);
  EXPECT_EQ(root->SetAttribute("e", ""), ZORVA_OK);
  EXPECT_EQ(root->SetAttribute("big", 1e300), ZORVA_OK);
  // Set again: the first position stays, the last value wins.
  EXPECT_EQ(root->SetAttribute("d", -2.5), ZORVA_OK);
  // A changed value must not move t behind the attributes that were added after it.
  EXPECT_EQ(root->SetAttribute("t", false), ZORVA_OK);
  EXPECT_EQ(Written(document.get()),
            std::string(kDeclaration) +
                "<Zorva_XML_File d=\"-2.5\" f=\"0.100000001\" min=\"-9223372036854775808\" "
                "max=\"9223372036854775807\" t=\"false\" "
                "s=\"a&lt;b>&amp;&quot;c'&#10;&#09;d\" e=\"\" big=\"1.0000000000000001e+300\" />\n");
  // The first 0.1 was overwritten by -2.5 before anything was written out, so its text is checked
  // here.
  EXPECT_EQ(root->SetAttribute("d", 0.1), ZORVA_OK);
  EXPECT_NE(Written(document.get()).find("d=\"0.10000000000000001\""), std::string::npos);

  // What the writer produced reads back unchanged.
  Document reader = MakeDocument(ML_XML_DOCUMENT_READ);
  mlString text;
  ASSERT_EQ(document->WriteToString(text), ZORVA_OK);
  ASSERT_EQ(reader->ReadFromString(text), ZORVA_OK);
  mlSimpleXMLNode_Read_pugixml* back = reader->GetRootNode();
  ASSERT_NE(back, nullptr);
  // The escapes must undo themselves, including the line break and the tab.
  EXPECT_STREQ(back->GetAttribute("s"), "a<b>&\"c'\n\td");
  EXPECT_STREQ(back->GetAttribute("e"), "");
  // INT64_MIN survives although its positive counterpart does not fit in the type, which trips
  // readers that parse digits first and negate afterwards.
  EXPECT_EQ(back->GetAttribute("min", int64_t{0}, nullptr), INT64_MIN);
  // A read document writes out with pugixml's own declaration.
  EXPECT_EQ(Written(reader.get()).rfind("<?xml version=\"1.0\"?>\n<Zorva_XML_File d=", 0), 0u);
}

TEST_F(SimpleXmlDocumentTest, TypedTextSettersWriteTheAttributeTexts) {
  ScopedLeakCheck leaks;
  Document document = MakeDocument(ML_XML_DOCUMENT_WRITE);
  mlSimpleXMLNode_Write_pugixml* root = document->CreateRootNode();
  ASSERT_NE(root, nullptr);
  struct Case {
    const char* name;
    // The argument type inside each lambda selects the setter overload. An int64_t or a bool
    // literal must therefore keep its exact type, or another overload would be tested.
    mlReturnCode (*set)(mlSimpleXMLNode_Write_pugixml*);
    const char* text;
  } cases[] = {
      {"D", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetValue(0.1); }, "0.10000000000000001"},
      {"F", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetValue(0.1f); }, "0.100000001"},
      {"I", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetValue(int64_t{-12}); }, "-12"},
      {"B", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetValue(true); }, "true"},
      {"S", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetValue("1 < 2"); }, "1 &lt; 2"},
  };
  // The expected text grows along with the document, one line per child, and is compared once at
  // the end, so the order of the children is checked too.
  std::string expected = std::string(kDeclaration) + "<Zorva_XML_File>\n";
  for (const Case& c : cases) {
    mlSimpleXMLNode_Write_pugixml* child = root->AddChild(c.name);
    ASSERT_NE(child, nullptr);
    // These texts must equal those of the attribute setters, with the same digit counts and the
    // same escaping of less-than.
    EXPECT_EQ(c.set(child), ZORVA_OK);
    expected += std::string("\t<") + c.name + ">" + c.text + "</" + c.name + ">\n";
  }
  // Setting again replaces the text.
  mlSimpleXMLNode_Write_pugixml* twice = root->AddChild("T");
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->SetValue("first"), ZORVA_OK);
  // The second call must not add a further text node, which would read as firstsecond.
  EXPECT_EQ(twice->SetValue("second"), ZORVA_OK);
  expected += "\t<T>second</T>\n</Zorva_XML_File>\n";
  EXPECT_EQ(Written(document.get()), expected);
}

TEST_F(SimpleXmlDocumentTest, SettersRefuseMissingAndIllFormedNames) {
  ScopedLeakCheck leaks;
  Document document = MakeDocument(ML_XML_DOCUMENT_WRITE);
  mlSimpleXMLNode_Write_pugixml* root = document->CreateRootNode();
  ASSERT_NE(root, nullptr);
  // Taken while the root is still bare; the refused calls below must not change a byte of it.
  const std::string before = Written(document.get());
  struct Case {
    const char* name;
    mlReturnCode (*set)(mlSimpleXMLNode_Write_pugixml*);
    // The wording names the value type, so each overload needs its own null-name case. A missing
    // name, a missing value and an ill-formed name are told apart.
    const char* message;
  } cases[] = {
      {"string, null name", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetAttribute(nullptr, "v"); },
       "XML string attribute name was not specified."},
      {"fp32, null name", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetAttribute(nullptr, 1.0f); },
       "XML fp32 attribute name was not specified."},
      {"fp64, null name", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetAttribute(nullptr, 1.0); },
       "XML fp64 attribute name was not specified."},
      {"integer, null name", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetAttribute(nullptr, int64_t{1}); },
       "XML integer attribute name was not specified."},
      {"boolean, null name", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetAttribute(nullptr, true); },
       "XML boolean attribute name was not specified."},
      {"string, null value",
       [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetAttribute("a", static_cast<const char*>(nullptr)); },
       "XML string attribute 'a' has no value specified."},
      {"empty name", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetAttribute("", "v"); },
       "XML string attribute name '' is not a valid XML name."},
      {"blank", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetAttribute("a b", 1.0); },
       "XML fp64 attribute name 'a b' is not a valid XML name."},
      {"leading digit", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetAttribute("1a", int64_t{1}); },
       "XML integer attribute name '1a' is not a valid XML name."},
      {"quote", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetAttribute("a\"b", true); },
       "XML boolean attribute name 'a\"b' is not a valid XML name."},
      {"format characters", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetAttribute("%s%n", 1.0f); },
       "XML fp32 attribute name '%s%n' is not a valid XML name."},
      {"text, null", [](mlSimpleXMLNode_Write_pugixml* n) { return n->SetValue(static_cast<const char*>(nullptr)); },
       "String value for XML write node 'Zorva_XML_File' was not specified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs on the same root, so a setter that stored something before refusing would
    // show in the comparison after the loop.
    EXPECT_EQ(c.set(root), ZORVA_ERROR_INVALID_PARAMETERS);
    Logged e = OnlyEntry();
    EXPECT_EQ(e.level, ML_LOG_LEVEL_ERROR);
    EXPECT_EQ(e.code, ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(e.message, c.message);
    // Of the messages in the table, just the one for a null text starts with S; the others start
    // with XML and come from SetAttribute. A new message with another first word would need this
    // choice adapted.
    EXPECT_EQ(e.function, c.message[0] == 'S' ? "mlSimpleXMLNode_Write_pugixml::SetValue"
                                              : "mlSimpleXMLNode_Write_pugixml::SetAttribute");
    EXPECT_EQ(e.instance, root);
  }
  EXPECT_EQ(Written(document.get()), before);

  // The cast gives the null the same type as the literals, without which the list's element type
  // could not be deduced. A colon is refused as well, although XML itself allows it in names.
  for (const char* name : {static_cast<const char*>(nullptr), "", "a b", "a/b", "1abc", "-x", ".x", "a:b", "<x>"}) {
    SCOPED_TRACE(name == nullptr ? "(null)" : name);
    EXPECT_EQ(root->AddChild(name), nullptr);
  }
  // AddChild reports a bad name through its null result alone, unlike the attribute setters, which
  // also log.
  EXPECT_TRUE(LoggedEntries().empty());
  EXPECT_EQ(Written(document.get()), before);
  EXPECT_NE(root->AddChild("_a-b.c_9"), nullptr);
}

TEST_F(SimpleXmlDocumentTest, WrongModeAndFileOperationsAreRefused) {
  ScopedLeakCheck leaks;
  Document read = MakeDocument(ML_XML_DOCUMENT_READ);
  // A read document refuses to create a root, and it has no read root either until something has
  // been read.
  EXPECT_EQ(read->CreateRootNode(), nullptr);
  EXPECT_EQ(read->GetRootNode(), nullptr);
  // Both file calls go to the same document: they are refused whatever its mode, so the mode error
  // does not appear here.
  for (bool reading : {true, false}) {
    EXPECT_EQ(reading ? read->ReadFromFile("model.xml") : read->WriteToFile("model.xml"),
              ZORVA_ERROR_BUILD_DEACTIVATED);
    Logged e = OnlyEntry();
    EXPECT_EQ(e.level, ML_LOG_LEVEL_ERROR);
    EXPECT_EQ(e.message, "XML direct file I/O is deactivated in Vantrel RT build.");
    EXPECT_EQ(e.function,
              reading ? "mlSimpleXMLDocument_pugixml::ReadFromFile" : "mlSimpleXMLDocument_pugixml::WriteToFile");
    EXPECT_EQ(e.instance, read.get());
  }
  // An empty write document serialises to pugixml's declaration alone.
  Document write = MakeDocument(ML_XML_DOCUMENT_WRITE);
  // The fuller declaration comes with the root, so a document without one is written with
  // pugixml's default.
  EXPECT_EQ(Written(write.get()), "<?xml version=\"1.0\"?>\n");
}

TEST_F(SimpleXmlDocumentTest, LargeDocumentsUseTheHostAllocatorAndLeaveNothingBehind) {
  ScopedLeakCheck leaks;
  Document document = MakeDocument(ML_XML_DOCUMENT_WRITE);
  mlSimpleXMLNode_Write_pugixml* root = document->CreateRootNode();
  ASSERT_NE(root, nullptr);
  // Taken after the root exists, so the count below covers just the growth caused by the rows.
  const uint64_t blocks = zorva_test::LiveHostBlocks();
  for (int i = 0; i < 2000; ++i) {
    mlSimpleXMLNode_Write_pugixml* child = root->AddChild("Row");
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->SetAttribute("vals", "1.5,2.5,3.5,4.5,5.5,6.5,7.5,8.5"), ZORVA_OK);
  }
  // pugixml's pages come from the host (they go when the document does; the
  // leak check says so).
  EXPECT_GT(zorva_test::LiveHostBlocks(), blocks + 1);
  mlString text;
  ASSERT_EQ(document->WriteToString(text), ZORVA_OK);
  Document reader = MakeDocument(ML_XML_DOCUMENT_READ);
  ASSERT_EQ(reader->ReadFromString(text), ZORVA_OK);
  const std::string written(text.CStr(), text.Count());
  // Reading and writing again changes nothing but the declaration, so the writer's own one is cut
  // off and the shorter one put in its place before comparing.
  EXPECT_EQ(Written(reader.get()), "<?xml version=\"1.0\"?>\n" + written.substr(std::string(kDeclaration).size()));
}

// For each n, the nth allocation of a parse, of a long attribute and of a long child name is made
// to fail in turn. A call that needs fewer than n allocations succeeds, so both outcomes are
// allowed and the flags at the end demand at least one failure of each kind.
TEST_F(SimpleXmlDocumentTest, RunningOutOfMemoryFailsCleanly) {
  ScopedLeakCheck leaks;
  const mlString text("<Zorva_XML_File><a x=\"1\"/></Zorva_XML_File>");
  // At 70000 characters the text exceeds pugixml's default page of 32 KiB, so storing it needs
  // fresh host memory and cannot be served from room left in a page.
  const std::string huge(70000, 'v');
  bool parse_failed = false, attribute_failed = false, child_failed = false;
  for (uint64_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    Document reader = MakeDocument(ML_XML_DOCUMENT_READ);
    mlReturnCode code;
    {
      // The failure is confined to this block. The checks after it read the log and write
      // documents, which may need memory themselves.
      ScopedAllocationFailure fail(n);
      code = reader->ReadFromString(text);
    }
    if (code != ZORVA_OK) {
      parse_failed = true;
      EXPECT_EQ(code, ZORVA_ERROR_INTERNAL_ALLOCATION);
      // Only the start of the message is compared, because the offset depends on which allocation
      // failed.
      EXPECT_EQ(OnlyEntry().message.rfind("Ran out of memory while parsing XML data at offset ", 0), 0u);
      EXPECT_EQ(reader->GetRootNode(), nullptr);
    }

    Document writer = MakeDocument(ML_XML_DOCUMENT_WRITE);
    mlSimpleXMLNode_Write_pugixml* root = writer->CreateRootNode();
    ASSERT_NE(root, nullptr);
    // Written before the failure is armed, so the reference text is complete.
    const std::string before = Written(writer.get());
    {
      ScopedAllocationFailure fail(n);
      code = root->SetAttribute("big", huge.c_str());
    }
    if (code != ZORVA_OK) {
      attribute_failed = true;
      EXPECT_EQ(code, ZORVA_ERROR_INTERNAL_ALLOCATION);
      EXPECT_EQ(OnlyEntry().message, "Adding XML string attribute 'big' to XML write node 'Zorva_XML_File' failed.");
      // A failed call must take back the attribute it had begun; an empty big attribute left
      // behind would show up here.
      EXPECT_EQ(Written(writer.get()), before);
    }
    mlSimpleXMLNode_Write_pugixml* child;
    // Counted anew for each n, so that a wrapper kept for a child that was not added is noticed.
    const uint64_t wrappers = writer->NodeCount();
    {
      ScopedAllocationFailure fail(n);
      // The long run of v is a valid XML name, so a null result here can come only from the failed
      // allocation.
      child = root->AddChild(huge.c_str());
    }
    if (child == nullptr) {
      child_failed = true;
      EXPECT_EQ(writer->NodeCount(), wrappers);
      // The earlier text no longer fits if the attribute was stored, so the output is searched for
      // the start of the child's tag instead.
      EXPECT_EQ(Written(writer.get()).find("<vvv"), std::string::npos);
    }
  }
  // If the calls stopped allocating within the four tries, the branches above would be skipped
  // unseen; these flags make that a failure.
  EXPECT_TRUE(parse_failed);
  EXPECT_TRUE(attribute_failed);
  EXPECT_TRUE(child_failed);
}

}  // namespace
