// svm_test_support.h - SVM documents for the tests: fixtures, loading and writing through the serializers.
//
// The fixtures of tests/data/svm/ (tools/make_svm_fixtures.py) are read
// here with plain stream code; models are loaded through mlHL_Prediction as
// the host module loads a model file, and written back through the XML and
// ZRQ serializers as bytes.
#ifndef TESTS_ZORVA_CORE_SVM_SVM_TEST_SUPPORT_H
#define TESTS_ZORVA_CORE_SVM_SVM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/model/component_factory.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/model/serializer.h"
#include "zorva_core/svm/svm_fp64_engine.h"
#include "zorva_core/svm/svm_identifier.h"

namespace zorva_test {
namespace svm {

// The model fixtures: scikit-learn's (and one of Debian's libsvm) with
// their reference predictions.
inline const char* const kModelFixtures[] = {
    "svm_c_rbf_3class",
    "svm_c_linear_2class_scaled",
    "svm_c_poly_3class_probabilities",
    "svm_c_sigmoid_2class",
    "svm_nu_rbf_2class",
    "svm_nu_linear_3class_scaled",
    "svm_nu_poly_2class",
    "svm_nu_sigmoid_3class",
    "svm_one_class_rbf",
    "svm_eps_rbf_scaled",
    "svm_eps_linear",
    "svm_nu_regression_poly",
    "svm_nu_regression_sigmoid",
    "svm_libsvm_c_rbf_first_seen_labels",
};

inline std::string DataPath(const std::string& name) { return std::string(ZORVA_TEST_DATA_DIR) + "/svm/" + name; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fixture's samples and their one reference output each.
struct Cases {
  uint32_t inputs = 0;
  std::vector<double> x;  // samples one after the other
  std::vector<double> y;
};

inline void ReadCases(const std::string& path, Cases& cases) {
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  std::string line, word;
  uint32_t outputs = 0, samples = 0;
  std::getline(in, line);  // description
  in >> word >> cases.inputs >> word >> outputs >> word >> samples;
  ASSERT_EQ(outputs, 1u);
  for (uint32_t s = 0; s < samples; ++s) {
    double v = 0;
    for (uint32_t i = 0; i < cases.inputs; ++i) {
      in >> v;
      cases.x.push_back(v);
    }
    in >> v;
    cases.y.push_back(v);
  }
  ASSERT_TRUE(in.good()) << path;
  ASSERT_EQ(cases.y.size(), samples);
}

// The family table names the SVM family's create function; a build whose
// table still lacks it gets it here, once.
inline void EnsureSvmFamily() {
  const mlComponentFactoryEntry* row = mlComponentFactory::Find(mlComponentFactory::kFamily, "support_vector_machine");
  if (row == nullptr || row->create == nullptr) {
    ASSERT_EQ(mlComponentFactory::Register(mlComponentFactory::kFamily, "support_vector_machine",
                                           &SupportVectorMachine::CreateIdentifier),
              ZORVA_OK);
  }
}

// Loads a model file's bytes ("xml" or "zrq") as the host module does.
inline mlSharedPtr<mlHL_Prediction> Load(const std::string& bytes, const char* format, uint32_t maxConcurrency,
                                         int32_t* error) {
  EnsureSvmFamily();
  return mlHL_Prediction::LoadModelFromString(mlString(bytes.data(), bytes.size()), mlString(format), mlString(""),
                                              -1, -1, mlString(""), 1, maxConcurrency, error);
}

// The model written by its "xml" or "zrq" serializer (ZRQ without
// compression), or "" when the writer refuses.
inline std::string Write(mlMachineLearningModel& model, const char* format) {
  const std::string serializerName = std::string(format) + "_serializer";
  const std::string mode = std::string(format) + "string";
  EXPECT_EQ(model.AddSerializer(serializerName.c_str(), nullptr), ZORVA_OK);
  auto* serializer = static_cast<mlMachineLearningModel::Serializer*>(ComposeableObject::COC_FindComponentByName(
      &model, mlMachineLearningModel::kTypeSerializer, serializerName.c_str()));
  if (serializer == nullptr) return "";
  mlParameterTree options("IO Params");
  options.AddParameter(mlParameter("mode", mode.c_str()), PARAM_ADD_OVERWRITE);
  mlParameter compression("compression");
  compression.SetValue_bool(false);
  options.AddParameter(compression, PARAM_ADD_OVERWRITE);
  if (serializer->WriteModel(options) != ZORVA_OK) return "";
  const mlParameter* written = options.FindParameter(mode.c_str());
  return written != nullptr && written->GetString() != nullptr ? std::string(written->GetString(), written->Count())
                                                                 : "";
}

// The active SVM engine of a loaded model, or null.
inline SupportVectorMachine::FP64Engine* ActiveEngine(mlHL_Prediction& p) {
  return p.GetModel() != nullptr ? dynamic_cast<SupportVectorMachine::FP64Engine*>(p.GetModel()->GetActiveEngine())
                                 : nullptr;
}

// The buffers of one call on the caller's arrays.
inline IODataBuffers Buffers(const void* in, uint32_t inCount, uint8_t inType, void* out, uint32_t outCount,
                             uint8_t outType) {
  IODataBuffers b;
  b.input = in;
  b.inputCount = inCount;
  b.inputType = inType;
  b.output = out;
  b.outputCount = outCount;
  b.outputType = outType;
  return b;
}
inline IODataBuffers BuffersFP64(const std::vector<double>& x, std::vector<double>& y) {
  return Buffers(x.data(), static_cast<uint32_t>(x.size()), IO_TYPE_FP64, y.data(), static_cast<uint32_t>(y.size()),
                 IO_TYPE_FP64);
}

// Predicts fp64 samples into fp64 outputs; the code.
inline mlReturnCode PredictFP64(mlHL_Prediction& p, const std::vector<double>& x, std::vector<double>& y,
                                uint32_t concurrencyId = 0) {
  return p.Predict(BuffersFP64(x, y), 0, concurrencyId);
}

// A document with every occurrence of `from` replaced by `to`; the test
// fails when `from` does not occur.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t first = text.find(from);
  EXPECT_NE(first, std::string::npos) << from;
  for (size_t at = first; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

}  // namespace svm
}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_SVM_SVM_TEST_SUPPORT_H
