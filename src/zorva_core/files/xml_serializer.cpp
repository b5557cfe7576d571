// xml_serializer.cpp - the XML serializer component and its option readers.
#include "zorva_core/files/xml_serializer.h"

#include <cstdint>

#include "zorva_core/core/text_functions.h"

// Creates and tears down the serializer, frees the document kept between opening and reading, and
// turns the options into fixed values, with a default where one is absent.
XmlSerializer::XmlSerializer(mlMachineLearningModel* model, ComposeableObject* parent)
    : Serializer(model, parent, "XmlSerializer") {}

XmlSerializer::~XmlSerializer() { CloseModelFile(); }

// Deleting null does nothing, so repeated calls are fine; the node pointer is reset too because it
// points into the deleted document.
void XmlSerializer::CloseModelFile() {
  delete openedDocument_;
  openedDocument_ = nullptr;
  openedModelNode_ = nullptr;
  openedModelName_.Clear();
}

ComposeableObject* XmlSerializer::Create(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new XmlSerializer(model, parent);
}

XmlSerializer::Subset XmlSerializer::_ReadSubset(const mlParameterTree& options) {
  const char* subset = options.GetString("subset");
  if (subset == nullptr || StrEqualNoCase(subset, "all")) return kSubsetAll;
  if (StrEqualNoCase(subset, "configuration")) return kSubsetConfiguration;
  return kSubsetInvalid;
}

int32_t XmlSerializer::_ReadCountOption(const mlParameterTree& options, const char* name) {
  const int64_t value = options.GetValue_int64(name, 1, nullptr);
  // Wrapping 2^32 + 4 to 4 would ask the engines for a count nobody gave.
  if (value > INT32_MAX) return INT32_MAX;
  // A value of -5000000000 becomes -2147483648 here, not the wrapped -705032704.
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}
