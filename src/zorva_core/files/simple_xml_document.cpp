// simple_xml_document.cpp - the XML document container on pugixml.
#include "zorva_core/files/simple_xml_document.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <pugixml.hpp>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"

namespace {

// Values that stand for "not present" in the found-reporting getters.
constexpr int64_t kAbsentInt64 = -72057594037927937LL;  // 0xFEFFFFFFFFFFFFFF
// Compared for equality after parsing, so a text that parses to exactly this value is reported as
// not found.
constexpr float kAbsentFloat = 1e38f;
constexpr double kAbsentDouble = 1e308;

void* PugiAllocate(size_t size) { return zorva::HostAllocate(size); }
void PugiDeallocate(void* block) { zorva::HostFree(block); }

// pugixml's allocator is process-wide; it is switched to the host before the
// first document exists, so no pugixml block ever comes from elsewhere.
void InstallHostAllocatorOnce() {
  // The initialiser of a function-local static runs once, even when several threads arrive
  // together.
  static const bool installed = [] {
    pugi::set_memory_management_functions(&PugiAllocate, &PugiDeallocate);
    return true;
  }();
  (void)installed;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Outcome of looking for a repeated attribute name in one element.
enum class Repeat { kNone, kFound, kNoMemory };

// Finds the first attribute of `node` (in document order) whose name an
// earlier attribute of the node already has: XML forbids two attributes of
// one name, and pugixml accepts them. The names are sorted (on the stack
// for a few, from the host for many), so an element with very many
// attributes costs n log n comparisons, not n squared.
Repeat FindRepeatedAttribute(pugi::xml_node node, const char** name) {
  // Sorting loses the document order, so each name carries its original position.
  struct Named {
    const char* name;
    uint64_t position;
  };
  uint64_t count = 0;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) ++count;
  // Also the quick way out for text nodes, which have no attributes.
  if (count < 2) return Repeat::kNone;
  constexpr uint64_t kOnStack = 16;
  Named local[kOnStack];
  // Up to 16 attributes stay in the local array; only a larger element can end in kNoMemory.
  Named* names = count <= kOnStack ? local : static_cast<Named*>(zorva::HostAllocate(count * sizeof(Named)));
  if (names == nullptr) return Repeat::kNoMemory;
  uint64_t i = 0;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute(), ++i) names[i] = {a.name(), i};
  // Equal names are ordered by position, so the first entry of a run is the original and the later
  // ones are its repeats.
  std::sort(names, names + count, [](const Named& x, const Named& y) {
    const int c = std::strcmp(x.name, y.name);
    return c < 0 || (c == 0 && x.position < y.position);
  });
  // In each run of one name, every entry after the first repeats it; the
  // repeat earliest in the document wins.
  const Named* first = nullptr;
  for (i = 1; i < count; ++i) {
    const bool repeats = std::strcmp(names[i - 1].name, names[i].name) == 0;
    // For attributes b a b a the sorted positions are a1 a3 b0 b2. The repeats are a3 and b2, and
    // b2 wins because it comes earlier in the document.
    if (repeats && (first == nullptr || names[i].position < first->position)) first = &names[i];
  }
  Repeat result = Repeat::kNone;
  if (first != nullptr) {
    *name = first->name;
    result = Repeat::kFound;
  }
  // The reported name points into the document's storage, not into this array, so it stays valid
  // after the free.
  if (names != local) zorva::HostFree(names);
  return result;
}

// pugixml's loose readings of a value text, reproduced here so that they do
// not depend on the process locale.
bool LooseBool(const char* text) {
  // Only the first character counts: "yes" and "True" are true, while "on" and an empty text are
  // false.
  const char c = text[0];
  return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

// The -1 for any other character, the terminating zero included, is what ends the hexadecimal loop
// in LooseInt64.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal or 0x-hexadecimal with optional sign after blanks; clamped to the
// signed 64-bit range; no digits read as 0.
int64_t LooseInt64(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  bool negative = false;
  // Steps over either sign but remembers only the minus.
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint64_t value = 0;
  bool overflow = false;
  // The prefix alone, "0x" with no digit behind it, reads as 0. Hexadecimal is a magnitude, not a
  // bit pattern: 0xFFFFFFFFFFFFFFFF clamps to INT64_MAX and does not become -1.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    for (int d; (d = HexDigit(*p)) >= 0; ++p) {
      // Tested before the multiplication: once any of the top four bits is set, times 16 would
      // push it out. The value then wraps, but the flag overrides it below.
      if (value > (~uint64_t{0} >> 4)) overflow = true;
      value = value * 16 + static_cast<uint64_t>(d);
    }
  } else {
    // Stops at the first non-digit without an error, so "12abc" reads as 12.
    for (; *p >= '0' && *p <= '9'; ++p) {
      const uint64_t d = static_cast<uint64_t>(*p - '0');
      // Asks whether value * 10 + d would pass 2^64 - 1 without computing it. With value
      // 1844674407370955161, a digit 5 still fits, and a digit 6 lowers the limit to ...160 and
      // sets the flag.
      if (value > (~uint64_t{0} - d) / 10) overflow = true;
      value = value * 10 + d;
    }
  }
  constexpr uint64_t kMagnitudeOfMin = uint64_t{1} << 63;
  if (negative) {
    // The case value == 2^63 is answered here because that magnitude has no positive int64_t that
    // could be negated.
    if (overflow || value >= kMagnitudeOfMin) return INT64_MIN;
    return -static_cast<int64_t>(value);
  }
  if (overflow || value > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(value);
}

// The typed readings of one text (null: missing).
bool ReadBool(const char* text, bool def, bool* found) {
  // Without a found pointer the reading is loose, with one it is strict: "yes" is true in the
  // first case and yields def with found false in the second.
  if (found == nullptr) return text == nullptr ? def : LooseBool(text);
  *found = true;
  if (text != nullptr) {
    // A leading digit decides by itself, so "12" is true and "0.5" is false; words must match as a
    // whole, in any case.
    if (text[0] == '1' || StrEqualNoCase(text, "true")) return true;
    if (text[0] == '0' || StrEqualNoCase(text, "false")) return false;
  }
  *found = false;
  return def;
}

int64_t ReadInt64(const char* text, int64_t def, bool* found) {
  if (found != nullptr) *found = false;
  if (text == nullptr) return def;
  const int64_t value = LooseInt64(text);
  // Without found the parsed value is returned as it is: a text with no digits gives 0, and def
  // serves only for a missing text.
  if (found == nullptr) return value;
  // A stored text equal to the marker value counts as absent, so found stays false.
  if (value == kAbsentInt64) return def;
  *found = true;
  return value;
}

// Follows the pattern of ReadInt64: def for a missing text, and the marker value checked only when
// the caller asked for found.
float ReadFloat(const char* text, float def, bool* found) {
  if (found != nullptr) *found = false;
  if (text == nullptr) return def;
  const float value = zorva::TextToFloat(text, nullptr);
  if (found == nullptr) return value;
  if (value == kAbsentFloat) return def;
  *found = true;
  return value;
}

// The double counterpart of ReadFloat, with its own marker.
double ReadDouble(const char* text, double def, bool* found) {
  if (found != nullptr) *found = false;
  if (text == nullptr) return def;
  const double value = zorva::TextToDouble(text, nullptr);
  if (found == nullptr) return value;
  if (value == kAbsentDouble) return def;
  *found = true;
  return value;
}

// The text of a node: its own value, else its first text or CDATA child's;
// null when it has neither.
const char* NodeText(pugi::xml_node node) {
  // An element has no value of its own in pugixml; its text sits in a child node, which the loop
  // looks for.
  const char* own = node.value();
  if (own[0] != '\0') return own;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    // Only the first piece counts: for <a>x<b/>y</a> the result is "x".
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return child.value();
  }
  return nullptr;
}

const char* AttributeText(pugi::xml_node node, const char* name) {
  if (name == nullptr) return nullptr;
  pugi::xml_attribute attribute = node.attribute(name);
  // A present but empty attribute gives "", a missing one null; the typed readers use def without
  // parsing only for null.
  return attribute ? attribute.value() : nullptr;
}

// Value texts shared by the attribute and text setters. 32 bytes hold any
// "%.17g" double and any 64-bit integer.
struct ValueText {
  // Returned by value, so in a call such as SetValue(Format(value).text) the buffer lives until
  // that call has returned.
  char text[40];
};
ValueText Format(double value) {
  ValueText t;
  // Seventeen significant digits are enough for any finite double to read back as the same value.
  zorva::FormatText(t.text, sizeof(t.text), "%.17g", value);
  return t;
}
ValueText Format(float value) {
  ValueText t;
  // Nine digits do the same for a float. The cast spells out the promotion that a variadic call
  // makes anyway.
  zorva::FormatText(t.text, sizeof(t.text), "%.9g", static_cast<double>(value));
  return t;
}
ValueText Format(int64_t value) {
  ValueText t;
  zorva::FormatText(t.text, sizeof(t.text), "%lld", static_cast<long long>(value));
  return t;
}

// Both words are understood by the strict and by the loose reading of ReadBool.
const char* BoolText(bool value) { return value ? "true" : "false"; }

// pugixml's append calls keep a node or attribute whose name could not be
// stored (it would be written as "< />"); these take such a half-made one
// out again and report failure.
pugi::xml_node AppendElement(pugi::xml_node parent, const char* name) {
  // Created without a name first, so that a failed set_name can be told apart from a failed append
  // and undone.
  pugi::xml_node child = parent.append_child(pugi::node_element);
  if (child && !child.set_name(name)) {
    parent.remove_child(child);
    return pugi::xml_node();
  }
  return child;
}

bool AppendAttribute(pugi::xml_node node, const char* name, const char* value) {
  // A handle can come back although its name was not stored, so the name is compared before the
  // attribute is accepted.
  pugi::xml_attribute attribute = node.append_attribute(name);
  if (!attribute) return false;
  if (std::strcmp(attribute.name(), name) == 0 && attribute.set_value(value)) return true;
  node.remove_attribute(attribute);
  return false;
}

// One log name for all overloads; the kind word in the message tells them apart.
constexpr const char kSetAttribute[] = "mlSimpleXMLNode_Write_pugixml::SetAttribute";
constexpr const char kSetValue[] = "mlSimpleXMLNode_Write_pugixml::SetValue";

}  // namespace

bool IsValidXmlName(const char* name) {
  // Demands a letter or underscore in front before IsValidName sees the rest, so "1abc" and the
  // empty name fail here.
  if (name == nullptr || !(IsAsciiLetter(name[0]) || name[0] == '_')) return false;
  return IsValidName(name);
}

// ---------------------------------------------------------------------------
// Node wrappers

mlSimpleXMLNode::mlSimpleXMLNode(mlSimpleXMLDocument* document) : document_(document), next_registered_(nullptr) {
  // Each wrapper puts itself at the head of the document's list, which _DeleteNodes later walks to
  // free it. A wrapper made without a document is in no list.
  if (document_ != nullptr) {
    next_registered_ = document_->nodes_;
    document_->nodes_ = this;
    ++document_->node_count_;
  }
}

mlSimpleXMLNode::~mlSimpleXMLNode() {}

mlSimpleXMLNode_Read_pugixml::mlSimpleXMLNode_Read_pugixml(mlSimpleXMLDocument* document, pugi::xml_node_struct* node)
    : mlSimpleXMLNode(document), node_(node) {}

mlSimpleXMLNode_Read_pugixml::~mlSimpleXMLNode_Read_pugixml() {}

const char* mlSimpleXMLNode_Read_pugixml::GetName() { return pugi::xml_node(node_).name(); }

// Never null, unlike GetAttribute(name): an element without text gives "". A caller who must tell
// the two apart needs a typed getter with found.
const char* mlSimpleXMLNode_Read_pugixml::GetValue() {
  const char* text = NodeText(pugi::xml_node(node_));
  return text != nullptr ? text : "";
}

// Passes on the null of NodeText, so an element without text gives def and not the reading of an
// empty string.
bool mlSimpleXMLNode_Read_pugixml::GetValue(bool def, bool* found) {
  return ReadBool(NodeText(pugi::xml_node(node_)), def, found);
}
int64_t mlSimpleXMLNode_Read_pugixml::GetValue(int64_t def, bool* found) {
  return ReadInt64(NodeText(pugi::xml_node(node_)), def, found);
}
float mlSimpleXMLNode_Read_pugixml::GetValue(float def, bool* found) {
  return ReadFloat(NodeText(pugi::xml_node(node_)), def, found);
}
double mlSimpleXMLNode_Read_pugixml::GetValue(double def, bool* found) {
  return ReadDouble(NodeText(pugi::xml_node(node_)), def, found);
}

// Null means that the attribute is missing or the name is null. The text belongs to the document
// and lasts until it is reset or destroyed.
const char* mlSimpleXMLNode_Read_pugixml::GetAttribute(const char* name) {
  return AttributeText(pugi::xml_node(node_), name);
}

bool mlSimpleXMLNode_Read_pugixml::GetAttribute(const char* name, bool def, bool* found) {
  return ReadBool(AttributeText(pugi::xml_node(node_), name), def, found);
}
int64_t mlSimpleXMLNode_Read_pugixml::GetAttribute(const char* name, int64_t def, bool* found) {
  return ReadInt64(AttributeText(pugi::xml_node(node_), name), def, found);
}
float mlSimpleXMLNode_Read_pugixml::GetAttribute(const char* name, float def, bool* found) {
  return ReadFloat(AttributeText(pugi::xml_node(node_), name), def, found);
}
double mlSimpleXMLNode_Read_pugixml::GetAttribute(const char* name, double def, bool* found) {
  return ReadDouble(AttributeText(pugi::xml_node(node_), name), def, found);
}

// Lists names in document order, the same order as GetAttributeValues, so equal indices in both
// results belong to one attribute.
mlReturnCode mlSimpleXMLNode_Read_pugixml::GetAttributeNames(mlVector<mlString>& names) {
  names.Clear();
  for (pugi::xml_attribute a = pugi::xml_node(node_).first_attribute(); a; a = a.next_attribute()) {
    names.EmplaceBack(a.name());
  }
  return ZORVA_OK;
}

// Hands out pointers into the document's storage, so they must not be used after Reset or a new
// read.
mlReturnCode mlSimpleXMLNode_Read_pugixml::GetAttributeValues(mlVector<const char*>& values) {
  values.Clear();
  for (pugi::xml_attribute a = pugi::xml_node(node_).first_attribute(); a; a = a.next_attribute()) {
    values.PushBack(a.value());
  }
  return ZORVA_OK;
}

mlSimpleXMLNode_Read_pugixml* mlSimpleXMLNode_Read_pugixml::FirstChild(const char* name) {
  pugi::xml_node node(node_);
  // A null name takes the first child of any type, text nodes included; a given name matches that
  // name only.
  pugi::xml_node child = name != nullptr ? node.child(name) : node.first_child();
  if (!child) return nullptr;
  // Each call makes a new wrapper, even for a node already wrapped. The document owns it and
  // deletes it on Reset or destruction, so the caller must not.
  return new mlSimpleXMLNode_Read_pugixml(document_, child.internal_object());
}

// Same naming and ownership rules as FirstChild; null marks the end of the siblings, which makes
// the pair usable as a loop.
mlSimpleXMLNode_Read_pugixml* mlSimpleXMLNode_Read_pugixml::NextSibling(const char* name) {
  pugi::xml_node node(node_);
  pugi::xml_node sibling = name != nullptr ? node.next_sibling(name) : node.next_sibling();
  if (!sibling) return nullptr;
  return new mlSimpleXMLNode_Read_pugixml(document_, sibling.internal_object());
}

uint64_t mlSimpleXMLNode_Read_pugixml::ChildCount(const char* name) {
  uint64_t count = 0;
  for (pugi::xml_node child = pugi::xml_node(node_).first_child(); child; child = child.next_sibling()) {
    // With a null name text nodes count too: <a>t<b/></a> has two children, but one named "b".
    if (name == nullptr || std::strcmp(child.name(), name) == 0) ++count;
  }
  return count;
}

mlSimpleXMLNode_Write_pugixml::mlSimpleXMLNode_Write_pugixml(mlSimpleXMLDocument* document, pugi::xml_node_struct* node)
    : mlSimpleXMLNode(document), node_(node) {}

mlSimpleXMLNode_Write_pugixml::~mlSimpleXMLNode_Write_pugixml() {}

const char* mlSimpleXMLNode_Write_pugixml::_ElementName() const { return pugi::xml_node(node_).name(); }

// Stores the value under the name: in place when the attribute exists, else
// appended; a half-made attribute is taken out again.
mlReturnCode mlSimpleXMLNode_Write_pugixml::_SetAttributeText(const char* name, const char* value, const char* kind) {
  // Checked before the node is touched, so a refused name changes nothing. The kind argument only
  // goes into the log texts.
  if (!IsValidXmlName(name)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kSetAttribute, this,
                 "XML %s attribute name '%s' is not a valid XML name.", kind, name);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  pugi::xml_node node(node_);
  pugi::xml_attribute attribute = node.attribute(name);
  // Setting an existing name replaces its value, so this path cannot produce the repeated
  // attributes that _CheckDocument rejects.
  if (attribute ? attribute.set_value(value) : AppendAttribute(node, name, value)) return ZORVA_OK;
  ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kSetAttribute, this,
               "Adding XML %s attribute '%s' to XML write node '%s' failed.", kind, name, _ElementName());
  return ZORVA_ERROR_INTERNAL_ALLOCATION;
}

mlReturnCode mlSimpleXMLNode_Write_pugixml::SetAttribute(const char* name, double value) {
  // Null is caught here so that the log names the value type; _SetAttributeText would refuse it as
  // well, but with a null name to print.
  if (name == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kSetAttribute, this, "XML fp64 attribute name was not specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  return _SetAttributeText(name, Format(value).text, "fp64");
}

// Formats with nine digits through the float overload; widening to double first would write long
// tails such as 0.10000000149011612 for 0.1f.
mlReturnCode mlSimpleXMLNode_Write_pugixml::SetAttribute(const char* name, float value) {
  if (name == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kSetAttribute, this, "XML fp32 attribute name was not specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  return _SetAttributeText(name, Format(value).text, "fp32");
}

// Goes out as signed decimal text, which LooseInt64 reads back over the full 64-bit range.
mlReturnCode mlSimpleXMLNode_Write_pugixml::SetAttribute(const char* name, int64_t value) {
  if (name == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kSetAttribute, this, "XML integer attribute name was not specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  return _SetAttributeText(name, Format(value).text, "integer");
}

// Writes the word and not a digit, which the getters accept with or without found.
mlReturnCode mlSimpleXMLNode_Write_pugixml::SetAttribute(const char* name, bool value) {
  if (name == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kSetAttribute, this, "XML boolean attribute name was not specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  return _SetAttributeText(name, BoolText(value), "boolean");
}

mlReturnCode mlSimpleXMLNode_Write_pugixml::SetAttribute(const char* name, const char* value) {
  if (name == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kSetAttribute, this, "XML string attribute name was not specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // A null value is refused instead of being written as empty; an empty string is a valid value.
  if (value == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kSetAttribute, this,
                 "XML string attribute '%s' has no value specified.", name);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  return _SetAttributeText(name, value, "string");
}

mlReturnCode mlSimpleXMLNode_Write_pugixml::SetAttribute(const char* name, const mlString& value) {
  // The const char* argument matches the text overload exactly, so it is not converted to bool.
  // Content after an embedded zero byte is not written.
  return SetAttribute(name, value.CStr());
}

// The numeric and boolean versions only format; storing and failure handling are in the const
// char* version.
mlReturnCode mlSimpleXMLNode_Write_pugixml::SetValue(double value) { return SetValue(Format(value).text); }
mlReturnCode mlSimpleXMLNode_Write_pugixml::SetValue(float value) { return SetValue(Format(value).text); }
mlReturnCode mlSimpleXMLNode_Write_pugixml::SetValue(int64_t value) { return SetValue(Format(value).text); }
mlReturnCode mlSimpleXMLNode_Write_pugixml::SetValue(bool value) { return SetValue(BoolText(value)); }

mlReturnCode mlSimpleXMLNode_Write_pugixml::SetValue(const char* text) {
  if (text == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kSetValue, this,
                 "String value for XML write node '%s' was not specified.", _ElementName());
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Replaces the element's existing text or adds a text child when there is none, so a second call
  // overwrites the first.
  if (!pugi::xml_node(node_).text().set(text)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kSetValue, this, "Setting the text of XML write node '%s' failed.",
                 _ElementName());
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

mlSimpleXMLNode_Write_pugixml* mlSimpleXMLNode_Write_pugixml::AddChild(const char* name) {
  // Null is the only sign of failure here; an invalid name is not logged.
  if (!IsValidXmlName(name)) return nullptr;
  pugi::xml_node node(node_);
  // Appended after the existing children, with no check for a sibling of the same name, so
  // repeated calls build lists.
  pugi::xml_node child = AppendElement(node, name);
  if (!child) return nullptr;
  mlSimpleXMLNode_Write_pugixml* wrapper = new mlSimpleXMLNode_Write_pugixml(document_, child.internal_object());
  // No element without a wrapper, so a failed call changes nothing.
  if (wrapper == nullptr) node.remove_child(child);
  return wrapper;
}

// ---------------------------------------------------------------------------
// Documents

mlSimpleXMLDocument::mlSimpleXMLDocument(const char* root_name, int32_t mode)
    : nodes_(nullptr), node_count_(0), root_name_(root_name), mode_(mode) {}

// For the pugixml subclass the list is already empty here, because its own destructor has to clear
// it earlier.
mlSimpleXMLDocument::~mlSimpleXMLDocument() { _DeleteNodes(); }

// Frees the wrappers only; the pugixml nodes they point to are left as they are. Every wrapper
// handed out before is invalid afterwards.
void mlSimpleXMLDocument::_DeleteNodes() {
  while (nodes_ != nullptr) {
    mlSimpleXMLNode* node = nodes_;
    // The link is read before the delete, as it is stored in the wrapper being freed.
    nodes_ = node->next_registered_;
    delete node;
  }
  node_count_ = 0;
}

// Returns null on every failure and logs only the malformed root name. The mode is fixed here and
// decides later whether GetRootNode or CreateRootNode works.
mlSimpleXMLDocument* CreateSimpleXMLDocument(const char* root_name, int32_t mode) {
  if (root_name == nullptr || root_name[0] == '\0') return nullptr;
  if (mode != ML_XML_DOCUMENT_READ && mode != ML_XML_DOCUMENT_WRITE) return nullptr;
  if (!IsValidXmlName(root_name)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "CreateSimpleXMLDocument", nullptr,
                 "XML root element name '%s' is not a valid XML name.", root_name);
    return nullptr;
  }
  // Must come before the construction below: a block has to be released by the same allocator that
  // supplied it.
  InstallHostAllocatorOnce();
  void* block = zorva::HostAllocate(sizeof(pugi::xml_document));
  if (block == nullptr) return nullptr;
  // pugixml's document keeps its first page inside itself: constructing it
  // allocates nothing.
  pugi::xml_document* document = ::new (block) pugi::xml_document();
  mlSimpleXMLDocument_pugixml* result = new mlSimpleXMLDocument_pugixml(root_name, mode, document);
  // Ownership passes to the container only when it exists. Otherwise the document built in the raw
  // block needs its destructor call and its free separately.
  if (result == nullptr) {
    document->~xml_document();
    zorva::HostFree(block);
  }
  return result;
}

mlSimpleXMLDocument_pugixml::mlSimpleXMLDocument_pugixml(const char* root_name, int32_t mode,
                                                         pugi::xml_document* document)
    : mlSimpleXMLDocument(root_name, mode), document_(document) {}

mlSimpleXMLDocument_pugixml::~mlSimpleXMLDocument_pugixml() {
  // Wrappers hold pointers into document_, so they go first, then the tree, then the host block it
  // was constructed in.
  _DeleteNodes();
  document_->~xml_document();
  zorva::HostFree(document_);
}

// Empties the tree but keeps mode and root name, so the container can be filled again. Node
// pointers from before must be dropped by the caller.
mlReturnCode mlSimpleXMLDocument_pugixml::Reset() {
  _DeleteNodes();
  document_->reset();
  return ZORVA_OK;
}

mlReturnCode mlSimpleXMLDocument_pugixml::ReadFromFile(const char* /*file_name*/) {
  ML_LOG_ERROR(ZORVA_ERROR_BUILD_DEACTIVATED, "mlSimpleXMLDocument_pugixml::ReadFromFile", this,
               "XML direct file I/O is deactivated in Vantrel RT build.");
  return ZORVA_ERROR_BUILD_DEACTIVATED;
}

mlReturnCode mlSimpleXMLDocument_pugixml::WriteToFile(const char* /*file_name*/) {
  ML_LOG_ERROR(ZORVA_ERROR_BUILD_DEACTIVATED, "mlSimpleXMLDocument_pugixml::WriteToFile", this,
               "XML direct file I/O is deactivated in Vantrel RT build.");
  return ZORVA_ERROR_BUILD_DEACTIVATED;
}

mlReturnCode mlSimpleXMLDocument_pugixml::ReadFromString(const mlString& text) {
  // Passes the stored length along, so the text is not measured again.
  return ReadFromText(text.CStr(), text.Count());
}

mlReturnCode mlSimpleXMLDocument_pugixml::ReadFromText(const char* text, uint64_t length) {
  static constexpr const char kFunction[] = "mlSimpleXMLDocument_pugixml::ReadFromString";
  // Like the mode check, this comes before Reset, so an empty text leaves an earlier document and
  // its wrappers intact.
  if (text == nullptr || length == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "XML data is empty.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Refused before the reset: a document being written keeps its contents.
  if (Mode() != ML_XML_DOCUMENT_READ) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this,
                 "Trying to read from XML document container which is set to write mode.");
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  Reset();
  // load_buffer parses a copy of its own, so the caller may free text after the call. The fixed
  // UTF-8 setting turns off the encoding detection.
  const pugi::xml_parse_result result =
      document_->load_buffer(text, static_cast<size_t>(length), pugi::parse_default, pugi::encoding_utf8);
  mlString message;
  const mlReturnCode code = _ParseResultToError(result, "XML data", message);
  if (code != ZORVA_OK) {
    // pugixml keeps the part parsed before the error; nobody may walk it.
    document_->reset();
    ML_LOG_ERROR(code, kFunction, this, "%s", message.CStr());
    return code;
  }
  // Well-formed is not enough: the check for repeated attributes and for the expected root decides
  // the result.
  return _CheckDocument();
}

// Translates without logging, so the caller chooses how to report it; message stays empty on
// success.
mlReturnCode mlSimpleXMLDocument_pugixml::_ParseResultToError(const pugi::xml_parse_result& result, const char* what,
                                                              mlString& message) {
  message.Clear();
  const mlString offset = Int64ToText(static_cast<int64_t>(result.offset));
  switch (result.status) {
    case pugi::status_ok:
      return ZORVA_OK;
    case pugi::status_file_not_found:
      message.Append("Could not find ");
      message.Append(what);
      message.Append(".");
      return ZORVA_ERROR_FILE_NOT_FOUND;
    case pugi::status_io_error:
      message.Append("I/O error while reading ");
      message.Append(what);
      message.Append(".");
      return ZORVA_ERROR_FILE_READ_ERROR;
    case pugi::status_out_of_memory:
      message.Append("Ran out of memory while parsing ");
      message.Append(what);
      message.Append(" at offset ");
      message.Append(offset);
      message.Append(".");
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    case pugi::status_internal_error:
      message.Append("Internal error while reading ");
      message.Append(what);
      message.Append(".");
      return ZORVA_ERROR_FILE_READ_ERROR;
    // What remains concerns the text itself, such as a malformed tag or a wrong end tag; the
    // offset and pugixml's own description tell where and why.
    default:
      message.Append("Error while parsing ");
      message.Append(what);
      message.Append(" at offset ");
      message.Append(offset);
      message.Append(": ");
      message.Append(result.description());
      return ZORVA_ERROR_CURRUPTED_DATA;
  }
}

// Looks only at the top level and skips anything that is not an element, such as the declaration.
// The comparison is case-sensitive, and the first match wins.
pugi::xml_node_struct* mlSimpleXMLDocument_pugixml::_FindRoot() const {
  for (pugi::xml_node node = document_->first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element && std::strcmp(node.name(), RootName().CStr()) == 0) {
      return node.internal_object();
    }
  }
  return nullptr;
}

mlReturnCode mlSimpleXMLDocument_pugixml::_CheckDocument() {
  static constexpr const char kFunction[] = "mlSimpleXMLDocument_pugixml::ReadFromString";
  // Every node in document order, without recursion (nesting depth comes
  // from the text).
  pugi::xml_node node = document_->first_child();
  while (node) {
    const char* name = nullptr;
    // Called for every node and not only for elements; nodes without attributes return at once.
    const Repeat repeat = FindRepeatedAttribute(node, &name);
    if (repeat != Repeat::kNone) {
      mlReturnCode code = ZORVA_ERROR_INTERNAL_ALLOCATION;
      if (repeat == Repeat::kFound) {
        code = ZORVA_ERROR_CURRUPTED_DATA;
        ML_LOG_ERROR(code, kFunction, this, "Duplicate attribute '%s' in XML element '%s'.", name, node.name());
      } else {
        ML_LOG_ERROR(code, kFunction, this, "Ran out of memory while checking the attributes of XML element '%s'.",
                     node.name());
      }
      // Reset comes after the logging, since both printed names are stored in the tree it
      // destroys.
      document_->reset();
      return code;
    }
    // Goes down first, so a parent is checked before its children.
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    // Climbs until some ancestor has a next sibling. In <r><a/><b/></r> the walk leaves b, finds
    // no sibling for r and reaches the document, where the handle is emptied and the outer loop
    // ends.
    while (node && !node.next_sibling()) {
      node = node.parent();
      if (node == *document_) node = pugi::xml_node();
    }
    if (node) node = node.next_sibling();
  }
  // Without the root the parsed tree stays loaded, but GetRootNode finds nothing in it and returns
  // null.
  if (_FindRoot() != nullptr) return ZORVA_OK;
  ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, "mlSimpleXMLDocument_pugixml::ReadFromString", this,
               "Could not find root element in XML document.");
  return ZORVA_ERROR_CONFIGURATION_INVALID;
}

mlSimpleXMLNode_Read_pugixml* mlSimpleXMLDocument_pugixml::GetRootNode() {
  // Null for a write document, so read wrappers and write wrappers are never handed out by the
  // same container.
  if (Mode() != ML_XML_DOCUMENT_READ) return nullptr;
  pugi::xml_node_struct* root = _FindRoot();
  if (root == nullptr) return nullptr;
  return new mlSimpleXMLNode_Read_pugixml(this, root);
}

// Can be called repeatedly: once the root exists, the building steps are skipped and only another
// wrapper is made.
mlSimpleXMLNode_Write_pugixml* mlSimpleXMLDocument_pugixml::CreateRootNode() {
  if (Mode() != ML_XML_DOCUMENT_WRITE) return nullptr;
  pugi::xml_node root(_FindRoot());
  if (!root) {
    // Appended before the root element because an XML declaration must stand first in the output.
    pugi::xml_node declaration = document_->append_child(pugi::node_declaration);
    if (!declaration) return nullptr;
    if (!AppendAttribute(declaration, "version", "1.0") || !AppendAttribute(declaration, "encoding", "UTF-8")) {
      document_->remove_child(declaration);
      return nullptr;
    }
    root = AppendElement(*document_, RootName().CStr());
    if (!root) {
      // Takes the declaration out too; otherwise the next attempt would add a second one.
      document_->remove_child(declaration);
      return nullptr;
    }
  }
  // A root without its wrapper stays: the next call finds and wraps it.
  return new mlSimpleXMLNode_Write_pugixml(this, root.internal_object());
}

mlReturnCode mlSimpleXMLDocument_pugixml::WriteToString(mlString& out) {
  // Collects pugixml's output in a doubling buffer (a string grows by exact
  // sizes, which would copy a large document once per chunk).
  class pugi_xml_writer : public pugi::xml_writer {
   public:
    explicit pugi_xml_writer(const void* instance) : instance_(instance) {}
    void write(const void* data, size_t size) override {
      static constexpr const char kFunction[] = "mlSimpleXMLDocument_pugixml::WriteToString::pugi_xml_writer::write";
      // An odd call is logged and skipped, and the save goes on with the following chunks.
      if (data == nullptr) {
        ML_LOG_WARNING(ZORVA_ERROR_FILE_WRITE_ERROR, kFunction, instance_,
                       "Internal error while writing XML data to string (write command with empty buffer).");
        return;
      }
      if (size == 0) {
        ML_LOG_WARNING(ZORVA_ERROR_FILE_WRITE_ERROR, kFunction, instance_,
                       "Internal error while writing XML data to string (zero-size write command).");
        return;
      }
      // The old size is where this chunk goes; it has to be read before Resize changes it.
      const uint64_t at = bytes_.Count();
      bytes_.Resize(at + size);
      std::memcpy(bytes_.Data() + at, data, size);
    }
    mlVector<char> bytes_;

   private:
    const void* instance_;
  };

  out.Clear();
  pugi_xml_writer writer(this);
  // Calls write once per chunk, with tabs for the indentation. A tree without a declaration, such
  // as one read with the default parse options, gets pugixml's standard one in the output.
  document_->save(writer, "\t", pugi::format_indent, pugi::encoding_auto);
  // The length is given explicitly because the collected bytes have no terminating zero.
  out.Assign(writer.bytes_.Data(), writer.bytes_.Count());
  return ZORVA_OK;
}
