// xml_model_fuzz.cpp - libFuzzer harness for XML model documents, loaded
// the way the host module loads them: through the high-level prediction API
// with the format "xml".
//
// Whatever the bytes hold, the load must end in a code (a handle exactly
// when the code is 0), never in a crash, a leak or a hang. A loaded model
// that can be written must load again from what was written, and writing
// that second model must give the same text; so must a model without
// engine (deep neural networks), which the prediction API refuses.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zorva_core/clustering/clustering_fp64_engine.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/files/xml_serializer.h"
#include "zorva_core/mlp/mlp_fpxx_engine.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/special_transformation/indexed_3d_affine_fp32_engine.h"
#include "zorva_core/svm/svm_fp64_engine.h"

namespace {

// The written text of the model, or false when the writer refuses it (for
// example names the writer does not form, such as "a:b").
bool Write(mlMachineLearningModel* model, mlString& text) {
  if (model == nullptr || model->AddSerializer("xml_serializer", nullptr) != ZORVA_OK) std::abort();
  XmlSerializer* serializer = static_cast<XmlSerializer*>(
      ComposeableObject::COC_FindComponentByName(model, mlMachineLearningModel::kTypeSerializer, "xml_serializer"));
  if (serializer == nullptr) std::abort();
  mlParameterTree options("IO Params");
  options.AddParameter(mlParameter("mode", "xmlstring"), PARAM_ADD_OVERWRITE);
  if (serializer->WriteModel(options) != ZORVA_OK) return false;
  const mlParameter* written = options.FindParameter("xmlstring");
  if (written == nullptr || written->GetString() == nullptr) std::abort();
  text = mlString(written->GetString(), written->Count());
  return true;
}

mlSharedPtr<mlHL_Prediction> Load(const mlString& bytes, int32_t* error) {
  return mlHL_Prediction::LoadModelFromString(bytes, "xml", "", -1, -1, "", 1, 1, error);
}

// The model read as the prediction API reads it, without its engine checks.
bool ReadModel(const mlString& bytes, mlMachineLearningModel& model) {
  if (model.AddSerializer("xml_serializer", nullptr) != ZORVA_OK) std::abort();
  mlParameterTree options("IO Params");
  options.AddParameter(mlParameter("mode", "xmlstring"), PARAM_ADD_OVERWRITE);
  options.AddParameter(mlParameter("xmlstring", bytes), PARAM_ADD_OVERWRITE);
  return model.ReadModel(options, "xml_serializer") == ZORVA_OK;
}

// A model without engine (a deep-neural-network model, which the prediction
// API refuses) that reads must write, read again and write the same text.
void RoundTripWithoutEngine(const mlString& bytes) {
  mlMachineLearningModel model;
  if (!ReadModel(bytes, model) || model.GetActiveEngine() != nullptr) return;
  mlString first;
  if (!Write(&model, first)) return;
  mlMachineLearningModel again;
  if (!ReadModel(first, again)) std::abort();
  mlString second;
  if (!Write(&again, second)) std::abort();
  if (first.Count() != second.Count() || std::memcmp(first.CStr(), second.CStr(), first.Count()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Messages are formatted as in the host, so hostile names pass through
  // the log calls; a small log keeps a long run's memory flat.
  static const bool logging = [] {
    mlLog_CreateLogger();
    mlLog_SetMaxEntries(256);
    return true;
  }();
  (void)logging;

  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> loaded = Load(mlString(reinterpret_cast<const char*>(data), size), &error);
  if (loaded.NotNull() != (error == ZORVA_OK)) std::abort();
  if (loaded.IsNull()) {
    // The refusal of a model without engine to answer for its dimensions.
    if (error == ZORVA_ERROR_CURRUPTED_DATA) RoundTripWithoutEngine(mlString(reinterpret_cast<const char*>(data), size));
    return 0;
  }

  mlString first;
  if (!Write(loaded->GetModel(), first)) return 0;
  mlSharedPtr<mlHL_Prediction> again = Load(first, &error);
  if (again.IsNull()) std::abort();
  mlString second;
  if (!Write(again->GetModel(), second)) std::abort();
  if (first.Count() != second.Count() || std::memcmp(first.CStr(), second.CStr(), first.Count()) != 0) std::abort();
  return 0;
}

// A model file may declare layers (or transformations, clusters, buffers
// and input dimensions) of any size; within the fuzzer's memory budget an
// engine may take a quarter of a gigabyte.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MlpNeuralNetwork::SetEngineMemoryLimit(uint64_t(256) << 20);
  SpecialTransformation::SetEngineMemoryLimit(uint64_t(256) << 20);
  ClusteringUnsupervised::SetEngineMemoryLimit(uint64_t(256) << 20);
  SupportVectorMachine::SetEngineMemoryLimit(uint64_t(256) << 20);
  return 0;
}
