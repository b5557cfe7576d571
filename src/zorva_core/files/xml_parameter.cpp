// xml_parameter.cpp - parameter trees as XML elements and back.
#include "zorva_core/files/xml_parameter.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zorva_core/core/fixed_text.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"

namespace {

constexpr const char kWriteTree[] = "mlXmlParameter::WriteTree";
constexpr const char kWrite[] = "mlXmlParameter::Write";
constexpr const char kReadTree[] = "mlXmlParameter::ReadTree";
constexpr const char kRead[] = "mlXmlParameter::Read";
constexpr const char kReadSingle[] = "mlXmlParameter::ReadSingleParamFromXMLattribute";
constexpr const char kReadArray[] = "mlXmlParameter::ReadArrayFromXMLattributeCSV";

constexpr const char kArrayMarker[] = "arr";

// Prefixes in the order they are tried on reading; "int_" comes first and
// cannot shadow the sized ones ("int8_" has no '_' at position 3).
struct Prefix {
  const char* text;
  int32_t type;
};
constexpr Prefix kReadPrefixes[] = {
    {"int_", PARAM_TYPE_INT64},   {"int8_", PARAM_TYPE_INT8},   {"int16_", PARAM_TYPE_INT16},
    {"int32_", PARAM_TYPE_INT32}, {"int64_", PARAM_TYPE_INT64}, {"bool_", PARAM_TYPE_BOOL},
    {"fp32_", PARAM_TYPE_FP32},   {"fp64_", PARAM_TYPE_FP64},   {"str_", PARAM_TYPE_STRING},
};

const char* WritePrefix(int32_t type) {
  switch (type) {
    case PARAM_TYPE_STRING:
      return "str_";
    case PARAM_TYPE_INT8:
      return "int8_";
    case PARAM_TYPE_INT16:
      return "int16_";
    case PARAM_TYPE_INT32:
      return "int32_";
    case PARAM_TYPE_INT64:
      return "int64_";
    case PARAM_TYPE_BOOL:
      return "bool_";
    case PARAM_TYPE_FP32:
      return "fp32_";
    case PARAM_TYPE_FP64:
      return "fp64_";
    default:
      return nullptr;
  }
}

// --- Value texts ------------------------------------------------------------

// Room for any "%.17g" double and any 64-bit integer.
constexpr size_t kElementTextSize = 40;

// Element i of packed array data as written: integers in decimal, BOOL
// "true" for every non-zero byte, FP32 "%.9g", FP64 "%.17g". Returns the
// length.
int FormatElement(int32_t type, const void* data, uint64_t i, char* out) {
  switch (type) {
    case PARAM_TYPE_INT8:
      return zorva::FormatText(out, kElementTextSize, "%d", static_cast<const int8_t*>(data)[i]);
    case PARAM_TYPE_INT16:
      return zorva::FormatText(out, kElementTextSize, "%d", static_cast<const int16_t*>(data)[i]);
    case PARAM_TYPE_INT32:
      return zorva::FormatText(out, kElementTextSize, "%d", static_cast<const int32_t*>(data)[i]);
    case PARAM_TYPE_INT64:
      return zorva::FormatText(out, kElementTextSize, "%lld",
                               static_cast<long long>(static_cast<const int64_t*>(data)[i]));
    case PARAM_TYPE_BOOL:
      return zorva::FormatText(out, kElementTextSize, "%s",
                               static_cast<const uint8_t*>(data)[i] != 0 ? "true" : "false");
    case PARAM_TYPE_FP32:
      return zorva::FormatText(out, kElementTextSize, "%.9g", static_cast<double>(static_cast<const float*>(data)[i]));
    case PARAM_TYPE_FP64:
      return zorva::FormatText(out, kElementTextSize, "%.17g", static_cast<const double*>(data)[i]);
    default:
      out[0] = '\0';
      return 0;
  }
}

// The comma list of all elements, zero-terminated, in a doubling buffer (a
// matrix row of thousands of elements would otherwise be copied once per
// element).
void JoinElements(int32_t type, const void* data, uint64_t count, mlVector<char>& text) {
  text.Clear();
  for (uint64_t i = 0; i < count; ++i) {
    char element[kElementTextSize];
    const int n = FormatElement(type, data, i, element);
    const uint64_t at = text.Count();
    text.Resize(at + static_cast<uint64_t>(n) + 1);
    std::memcpy(text.Data() + at, element, static_cast<size_t>(n));
    text[at + static_cast<uint64_t>(n)] = ',';
  }
  // The last comma becomes the terminating zero.
  text.Back() = '\0';
}

// --- Number scanning ----------------------------------------------------------
// Like the C library's "%lld", "%g" and "%lg" scans in the "C" locale, but
// defined for every input: blanks are skipped, a leading number is read and
// anything after it is ignored.

bool IsScanBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decimal with optional sign; saturates at the 64-bit limits. False when
// no digit follows the blanks and sign.
bool ScanInt64(const char* text, int64_t* out) {
  const char* p = text;
  while (IsScanBlank(*p)) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  constexpr uint64_t kMagnitudeOfMin = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (magnitude > (kMagnitudeOfMin - digit) / 10) {
      overflow = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  if (negative) {
    *out = overflow ? INT64_MIN : (magnitude == kMagnitudeOfMin ? INT64_MIN : -static_cast<int64_t>(magnitude));
  } else {
    *out = overflow || magnitude > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(magnitude);
  }
  return true;
}

bool ScanDouble(const char* text, double* out) {
  char* end = nullptr;
  const double value = zorva::TextToDouble(text, &end);
  if (end == text) return false;
  *out = value;
  return true;
}

bool ScanFloat(const char* text, float* out) {
  char* end = nullptr;
  const float value = zorva::TextToFloat(text, &end);
  if (end == text) return false;
  *out = value;
  return true;
}

// Exactly "true" or "false" in [text, text + n), ASCII case ignored.
bool ReadBoolWord(const char* text, uint64_t n, uint8_t* out) {
  char word[6] = {0};
  if (n == 0 || n > 5) return false;
  std::memcpy(word, text, static_cast<size_t>(n));
  if (StrEqualNoCase(word, "true")) {
    *out = 1;
    return true;
  }
  if (StrEqualNoCase(word, "false")) {
    *out = 0;
    return true;
  }
  return false;
}

// One integer or BOOL array element starting at `text` and ending before
// `end` (a comma or the terminating zero) into slot i. The number scans
// stop at the comma by themselves: no number syntax of the "C" locale
// contains one. Elements are read whole, however long (here and in
// ScanNumbers): cutting one at a fixed length would read "1.000...0e-5" as
// 1 without a word.
bool ScanElement(int32_t type, const char* text, const char* end, void* data, uint64_t i) {
  int64_t integer = 0;
  switch (type) {
    case PARAM_TYPE_INT8:
      if (!ScanInt64(text, &integer)) return false;
      static_cast<int8_t*>(data)[i] = static_cast<int8_t>(integer);
      return true;
    case PARAM_TYPE_INT16:
      if (!ScanInt64(text, &integer)) return false;
      static_cast<int16_t*>(data)[i] = static_cast<int16_t>(integer);
      return true;
    case PARAM_TYPE_INT32:
      if (!ScanInt64(text, &integer)) return false;
      static_cast<int32_t*>(data)[i] = static_cast<int32_t>(integer);
      return true;
    case PARAM_TYPE_INT64:
      return ScanInt64(text, &static_cast<int64_t*>(data)[i]);
    case PARAM_TYPE_BOOL:
      return ReadBoolWord(text, static_cast<uint64_t>(end - text), &static_cast<uint8_t*>(data)[i]);
    default:  // floating-point lists go through ScanNumbers
      return false;
  }
}

// Commas in [text, text + length), sixteen bytes per step where SSE2 is
// there (always on x86-64): matrix rows are long lists.
uint64_t CountCommas(const char* text, uint64_t length) {
  uint64_t count = 0, i = 0;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  while (length - i >= 16) {
    // Byte counters (a compare gives -1 per comma), summed before they wrap.
    __m128i counters = _mm_setzero_si128();
    const uint64_t blocks = std::min<uint64_t>((length - i) / 16, 255);
    for (uint64_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, comma));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < length; ++i) count += text[i] == ',' ? 1 : 0;
  return count;
}

// The `count` elements of a floating-point list [text, last) into values, as
// ScanElement reads each: the number at the start of the element, anything
// after it up to the comma ignored. The reading stops at the comma by
// itself, so the element's end is looked for only behind a number with
// something after it.
template <typename T>
bool ScanNumbers(const char* text, const char* last, T* values, uint64_t count) {
  const zorva::NumberReader reader;
  const char* element = text;
  for (uint64_t i = 0; i < count; ++i) {
    char* end = nullptr;
    if constexpr (sizeof(T) == sizeof(float)) {
      values[i] = reader.ReadFloat(element, last, &end);
    } else {
      values[i] = reader.ReadDouble(element, last, &end);
    }
    if (end == element) return false;
    const char* next = end;
    if (*next != ',' && *next != '\0') {
      next = static_cast<const char*>(std::memchr(next, ',', static_cast<size_t>(last - next)));
      if (next == nullptr) next = last;
    }
    element = next + 1;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

mlReturnCode mlXmlParameter::WriteTree(const mlParameterTree& tree, mlSimpleXMLNode_Write_pugixml* node) {
  return _WriteTree(tree, node, 0);
}

mlReturnCode mlXmlParameter::_WriteTree(const mlParameterTree& tree, mlSimpleXMLNode_Write_pugixml* node,
                                        int32_t depth) {
  if (node == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kWriteTree, nullptr,
                 "XML write node for parameter tree '%s' was not specified.", tree.Name().CStr());
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  for (const mlParameter* parameter : tree.Parameters()) {
    const mlReturnCode code = Write(*parameter, node);
    if (code != ZORVA_OK) return code;
  }
  for (const mlParameterTree* subtree : tree.Subtrees()) {
    const char* name = subtree->Name().CStr();
    if (depth >= kMaxTreeDepth) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kWriteTree, nullptr,
                   "Parameter subtree '%s' is nested deeper than %d levels.", name, kMaxTreeDepth);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    if (!IsValidXmlName(name)) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kWriteTree, nullptr,
                   "Parameter subtree name '%s' is not a valid XML element name.", name);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    mlSimpleXMLNode_Write_pugixml* child = node->AddChild(name);
    if (child == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kWriteTree, nullptr, "Adding of XML write node '%s' failed.", name);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    const mlReturnCode code = _WriteTree(*subtree, child, depth + 1);
    if (code != ZORVA_OK) return code;
  }
  return ZORVA_OK;
}

mlReturnCode mlXmlParameter::Write(const mlParameter& parameter, mlSimpleXMLNode_Write_pugixml* node) {
  if (node == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kWrite, nullptr,
                 "XML write node for parameter '%s' was not specified.", parameter.NameCStr());
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (parameter.Name().Empty()) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kWrite, nullptr, "Empty XML parameter name specified.");
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const int32_t type = parameter.Type();
  const char* prefix = WritePrefix(type);
  FixedText80 name;

  if (parameter.IsArray()) {
    if (type == PARAM_TYPE_STRING) {
      ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kWrite, nullptr, "String arrays are not supported.");
      return ZORVA_ERROR_NOT_IMPLEMENTED;
    }
    if (prefix == nullptr || parameter.Count() == 0) {
      ML_LOG_ERROR(ZORVA_ERROR_WRONG_DATA_TYPE, kWrite, nullptr);
      return ZORVA_ERROR_WRONG_DATA_TYPE;
    }
    if (parameter.Count() >= 2) {
      const void* data = parameter.GetDataPointer(type, parameter.Count());
      if (data == nullptr) {
        ML_LOG_ERROR(ZORVA_ERROR_WRONG_DATA_TYPE, kWrite, nullptr);
        return ZORVA_ERROR_WRONG_DATA_TYPE;
      }
      name.Append(kArrayMarker);
      name.Append(prefix);
      name.Append(parameter.NameCStr());
      mlVector<char> text;
      JoinElements(type, data, parameter.Count(), text);
      return node->SetAttribute(name.CStr(), text.Data());
    }
    // A one-element array is written as the scalar it equals.
  }

  if (prefix == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWrite, nullptr);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  name.Append(prefix);
  name.Append(parameter.NameCStr());
  if (type == PARAM_TYPE_STRING) {
    const char* text = parameter.GetString();
    return node->SetAttribute(name.CStr(), text != nullptr ? text : "");
  }
  const void* value = parameter.GetDataPointer(type, 1);
  if (value == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWrite, nullptr);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  switch (type) {
    case PARAM_TYPE_INT8:
      return node->SetAttribute(name.CStr(), static_cast<int64_t>(*static_cast<const int8_t*>(value)));
    case PARAM_TYPE_INT16:
      return node->SetAttribute(name.CStr(), static_cast<int64_t>(*static_cast<const int16_t*>(value)));
    case PARAM_TYPE_INT32:
      return node->SetAttribute(name.CStr(), static_cast<int64_t>(*static_cast<const int32_t*>(value)));
    case PARAM_TYPE_INT64:
      return node->SetAttribute(name.CStr(), *static_cast<const int64_t*>(value));
    case PARAM_TYPE_BOOL:
      return node->SetAttribute(name.CStr(), *static_cast<const uint8_t*>(value) != 0);
    case PARAM_TYPE_FP32:
      return node->SetAttribute(name.CStr(), *static_cast<const float*>(value));
    default:
      return node->SetAttribute(name.CStr(), *static_cast<const double*>(value));
  }
}

// ---------------------------------------------------------------------------
// Reading

mlReturnCode mlXmlParameter::ReadTree(mlSimpleXMLNode_Read_pugixml* node, mlParameterTree& tree) {
  return _ReadTree(node, tree, 0);
}

mlReturnCode mlXmlParameter::_ReadTree(mlSimpleXMLNode_Read_pugixml* node, mlParameterTree& tree, int32_t depth) {
  if (node == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kReadTree, nullptr,
                 "XML read node for parameter tree '%s' was not specified.", tree.Name().CStr());
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (tree.IsLocked()) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kReadTree, nullptr,
                 "The parameter tree '%s' for XML reading is locked.", tree.Name().CStr());
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }

  // Names and values side by side, without a lookup per name. Of two
  // attributes naming one parameter (int_x, fp64_x) the later is kept; two
  // attributes of one name never get here (the document refuses them).
  mlVector<mlString> names;
  mlVector<const char*> values;
  node->GetAttributeNames(names);
  node->GetAttributeValues(values);
  for (uint64_t i = 0; i < names.Count() && i < values.Count(); ++i) {
    const char* attribute = names[i].CStr();
    if (attribute[0] == '\0') {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kRead, nullptr, "The XML attribute name is empty.");
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    mlParameter parameter;
    const mlReturnCode code = _ReadAttribute(attribute, values[i], parameter);
    if (code != ZORVA_OK) return code;
    if (tree.AddParameter(parameter, PARAM_ADD_OVERWRITE) == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadTree, nullptr,
                   "The parameter '%s' read from XML could not be added.", parameter.NameCStr());
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
  }

  uint64_t visited = 0;
  for (mlSimpleXMLNode_Read_pugixml* child = node->FirstChild(nullptr); child != nullptr;
       child = child->NextSibling(nullptr)) {
    ++visited;
    const char* name = child->GetName();
    // Text and CDATA hold no parameters; a subtree without a name could not
    // be written back.
    if (name[0] == '\0') continue;
    if (depth >= kMaxTreeDepth) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kReadTree, nullptr,
                   "XML element '%s' is nested deeper than %d levels.", name, kMaxTreeDepth);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    mlParameterTree* subtree = tree.AddSubtree(name);
    if (subtree == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadTree, nullptr,
                   "Adding of parameter subtree for XML child node '%s' failed.", name);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    const mlReturnCode code = _ReadTree(child, *subtree, depth + 1);
    if (code != ZORVA_OK) return code;
  }
  // A wrapper that could not be allocated ends the walk early.
  if (visited != node->ChildCount(nullptr)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadTree, nullptr,
                 "Could not visit every child node of XML node '%s'.", node->GetName());
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

mlReturnCode mlXmlParameter::Read(mlSimpleXMLNode_Read_pugixml* node, const char* attributeName,
                                  mlParameter& parameter) {
  if (attributeName == nullptr || attributeName[0] == '\0') {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kRead, nullptr, "The XML attribute name is empty.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (node == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kRead, nullptr, "XML read node for attribute '%s' was not specified.",
                 attributeName);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const char* value = node->GetAttribute(attributeName);
  if (value == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kRead, nullptr, "Could not retrieve to data of XML attribute '%s'.",
                 attributeName);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  return _ReadAttribute(attributeName, value, parameter);
}

mlReturnCode mlXmlParameter::_ReadAttribute(const char* attributeName, const char* value, mlParameter& parameter) {
  parameter.Clear();
  int32_t type = PARAM_TYPE_NONE;
  bool isArray = false;
  if (!_ParseAttributeName(attributeName, parameter, &type, &isArray)) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kRead, nullptr, "Could not determine data type of XML attribute '%s'.",
                 attributeName);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  const mlReturnCode code = isArray ? ReadArrayFromXMLattributeCSV(type, value, parameter)
                                    : ReadSingleParamFromXMLattribute(type, value, parameter);
  if (code != ZORVA_OK) {
    parameter.Clear();
    ML_LOG_ERROR(code, kRead, nullptr, "Could not read %s XML attribute '%s'.",
                 isArray ? "comma-separated array" : "single parameter", attributeName);
  }
  return code;
}

bool mlXmlParameter::_ParseAttributeName(const char* attributeName, mlParameter& parameter, int32_t* type,
                                         bool* isArray) {
  *type = PARAM_TYPE_NONE;
  *isArray = false;
  if (attributeName == nullptr) return false;
  const char* rest = attributeName;
  if (std::strncmp(rest, kArrayMarker, 3) == 0) {
    *isArray = true;
    rest += 3;
  }
  for (const Prefix& prefix : kReadPrefixes) {
    const size_t length = std::strlen(prefix.text);
    if (std::strncmp(rest, prefix.text, length) != 0) continue;
    const char* name = rest + length;
    // A parameter without a name could not be stored or written back.
    if (name[0] == '\0') return false;
    *type = prefix.type;
    parameter.SetName(name);
    return true;
  }
  return false;
}

mlReturnCode mlXmlParameter::ReadSingleParamFromXMLattribute(int32_t type, const char* text, mlParameter& parameter) {
  if (type < PARAM_TYPE_STRING || type > PARAM_TYPE_FP64) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_DATA_TYPE, kReadSingle, nullptr, "The XML attribute has an invalid data type.");
    return ZORVA_ERROR_WRONG_DATA_TYPE;
  }
  bool ok = text != nullptr;
  if (ok) {
    int64_t integer = 0;
    switch (type) {
      case PARAM_TYPE_STRING:
        // Empty texts are values too: the writer produces them.
        parameter.SetValue_str(text);
        break;
      case PARAM_TYPE_INT8:
        if ((ok = ScanInt64(text, &integer))) parameter.SetValue_int8(static_cast<int8_t>(integer));
        break;
      case PARAM_TYPE_INT16:
        if ((ok = ScanInt64(text, &integer))) parameter.SetValue_int16(static_cast<int16_t>(integer));
        break;
      case PARAM_TYPE_INT32:
        if ((ok = ScanInt64(text, &integer))) parameter.SetValue_int32(static_cast<int32_t>(integer));
        break;
      case PARAM_TYPE_INT64:
        if ((ok = ScanInt64(text, &integer))) parameter.SetValue_int64(integer);
        break;
      case PARAM_TYPE_BOOL: {
        uint8_t byte = 0;
        if ((ok = ReadBoolWord(text, std::strlen(text), &byte))) parameter.SetValue_boolByte(byte);
        break;
      }
      case PARAM_TYPE_FP32: {
        float value = 0.0f;
        if ((ok = ScanFloat(text, &value))) parameter.SetValue_fp32(value);
        break;
      }
      default: {
        double value = 0.0;
        if ((ok = ScanDouble(text, &value))) parameter.SetValue_fp64(value);
        break;
      }
    }
  }
  if (!ok) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadSingle, nullptr,
                 "The XML attribute is malformed and could not be read.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  return ZORVA_OK;
}

mlReturnCode mlXmlParameter::ReadArrayFromXMLattributeCSV(int32_t type, const char* text, mlParameter& parameter) {
  if (text == nullptr || text[0] == '\0') {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kReadArray, nullptr,
                 "The comma-separated XML array attribute is malformed or empty.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (type < PARAM_TYPE_INT8 || type > PARAM_TYPE_FP64) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_DATA_TYPE, kReadArray, nullptr,
                 "The comma-separated XML array attribute has an invalid data type.");
    return ZORVA_ERROR_WRONG_DATA_TYPE;
  }
  const uint64_t length = std::strlen(text);
  const uint64_t count = 1 + CountCommas(text, length);
  // Every element needs a character, so a list with more commas than that
  // holds an empty element: refused before sizing an array for it.
  bool ok = count <= (length + 1) / 2 && parameter.AllocateArray(type, count);
  if (ok) {
    void* data = parameter.GetDataPointer(type, count);
    if (type == PARAM_TYPE_FP32) {
      ok = ScanNumbers(text, text + length, static_cast<float*>(data), count);
    } else if (type == PARAM_TYPE_FP64) {
      ok = ScanNumbers(text, text + length, static_cast<double*>(data), count);
    } else {
      const char* element = text;
      for (uint64_t i = 0; ok && i < count; ++i) {
        const char* end = element;
        while (*end != '\0' && *end != ',') ++end;
        ok = ScanElement(type, element, end, data, i);
        element = end + 1;
      }
    }
  }
  if (!ok) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadArray, nullptr,
                 "The comma-separated XML array data could not be read: expected %llu element(s), found %d.",
                 static_cast<unsigned long long>(count), -1);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  return ZORVA_OK;
}
