// xml_to_zrq.h - an XML model document as a ZRQ container, written by the
// library built into the test program.
#ifndef TESTS_SUPPORT_XML_TO_ZRQ_H
#define TESTS_SUPPORT_XML_TO_ZRQ_H

#include <string>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/files/zrq_serializer.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"

namespace zorva_test {

// The document loaded and written back as a container, encrypted with
// `key` when it is not empty; "" when the document does not load or the
// writer refuses.
inline std::string XmlToZrq(const std::string& xml, const std::string& key) {
  int32_t code = -1;
  mlSharedPtr<mlHL_Prediction> h = mlHL_Prediction::LoadModelFromString(mlString(xml.data(), xml.size()), "xml", "",
                                                                         -1, -1, "", 1, 1, &code);
  if (h.IsNull()) return std::string();
  mlMachineLearningModel* model = h->GetModel();
  if (model->AddSerializer("zrq_serializer", "") != ZORVA_OK) return std::string();
  auto* serializer = static_cast<ZrqSerializer*>(
      ComposeableObject::COC_FindComponentByName(model, mlMachineLearningModel::kTypeSerializer, "zrq_serializer"));
  mlParameterTree p("WriteParams");
  p.AddParameter(mlParameter("mode", "zrqstring"), PARAM_ADD_OVERWRITE);
  if (!key.empty()) p.AddParameter(mlParameter("key", key.c_str()), PARAM_ADD_OVERWRITE);
  if (serializer == nullptr || serializer->WriteModel(p) != ZORVA_OK) return std::string();
  const mlParameter* stored = p.FindParameter("zrqstring");
  if (stored == nullptr || stored->GetString() == nullptr) return std::string();
  return std::string(stored->GetString(), stored->Count());
}

}  // namespace zorva_test

#endif  // TESTS_SUPPORT_XML_TO_ZRQ_H
