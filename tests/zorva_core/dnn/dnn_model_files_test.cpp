// dnn_model_files_test.cpp - DNN models in XML documents and ZRQ
// containers: written and read back equal (a graph of every operator kind,
// with a 1-D edge and a single-value initializer, which the documents store
// as scalars), refused by the prediction API, an engine in the file refused
// by the container; and the fuzz seeds are the library's own documents.
//
// ZORVA_WRITE_FUZZ_SEEDS=1 in the environment rewrites the seeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/tree_dump.h"
#include "zorva_core/dnn/dnn_test_model.h"
#include "zorva_core/files/xml_serializer.h"
#include "zorva_core/files/zrq_container.h"
#include "zorva_core/files/zrq_serializer.h"
#include "zorva_core/model/hl_prediction.h"

namespace {

using zorva_test::DumpTree;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;
using zorva_test::dnn::BuildModel;
using zorva_test::dnn::BuildSmallGraph;
using zorva_test::graph::BuildGraphOfEveryKind;

struct Format {
  const char* serializer;
  const char* mode;
};
const Format kXml = {"xml_serializer", "xmlstring"};
const Format kZrq = {"zrq_serializer", "zrqstring"};

// The model written in `format` (ZRQ uncompressed), or "" when refused.
std::string Write(mlMachineLearningModel& model, const Format& format) {
  EXPECT_EQ(model.AddSerializer(format.serializer, nullptr), ZORVA_OK);
  auto* serializer = static_cast<mlMachineLearningModel::Serializer*>(
      ComposeableObject::COC_FindComponentByName(&model, mlMachineLearningModel::kTypeSerializer, format.serializer));
  mlParameterTree options("IO Params");
  options.AddParameter(mlParameter("mode", format.mode), PARAM_ADD_OVERWRITE);
  mlParameter compression("compression");
  compression.SetValue_bool(false);
  options.AddParameter(compression, PARAM_ADD_OVERWRITE);
  if (serializer == nullptr || serializer->WriteModel(options) != ZORVA_OK) return "";
  const mlParameter* written = options.FindParameter(format.mode);
  return std::string(written->GetString(), written->Count());
}

// Reads `bytes` into `model` as the prediction API does, without its engine
// checks.
mlReturnCode Read(mlMachineLearningModel& model, const Format& format, const std::string& bytes) {
  EXPECT_EQ(model.AddSerializer(format.serializer, nullptr), ZORVA_OK);
  mlParameterTree options("IO Params");
  options.AddParameter(mlParameter("mode", format.mode), PARAM_ADD_OVERWRITE);
  options.AddParameter(mlParameter(format.mode, mlString(bytes.data(), bytes.size())), PARAM_ADD_OVERWRITE);
  return model.ReadModel(options, format.serializer);
}

std::string ConfigurationDump(mlMachineLearningModel& model) {
  mlParameterTree tree("Configuration");
  EXPECT_EQ(model.GetConfiguration()->WriteToParameterTree(tree), ZORVA_OK);
  return DumpTree(tree);
}

// The part of a written document that must come back the same: an XML text
// whole, a ZRQ container after its header (which holds a fresh salt).
std::string Stable(const Format& format, const std::string& bytes) {
  return &format == &kZrq ? bytes.substr(bytes.size() < kZrqHeaderSize ? bytes.size() : kZrqHeaderSize) : bytes;
}

TEST(DnnModelFiles, WrittenModelsReadBackEqual) {
  ScopedLeakCheck leaks;
  for (const Format* format : {&kXml, &kZrq}) {
    SCOPED_TRACE(format->serializer);
    mlMachineLearningModel built;
    BuildModel(built, &BuildGraphOfEveryKind);
    const std::string first = Write(built, *format);
    ASSERT_FALSE(first.empty());
    mlMachineLearningModel read;
    ASSERT_EQ(Read(read, *format, first), ZORVA_OK);
    EXPECT_EQ(ConfigurationDump(read), ConfigurationDump(built));
    EXPECT_EQ(read.GetActiveEngine(), nullptr);
    const std::string second = Write(read, *format);
    EXPECT_EQ(Stable(*format, second), Stable(*format, first));
    // The 1-D edge and the one-value initializer came back as arrays.
    const mlCompGraph* graph = zorva_test::dnn::Config(read)->GetGraph();
    EXPECT_EQ(graph->FindTensorEdge("y")->Dims().Count(), 1u);
    EXPECT_EQ(*static_cast<const float*>(graph->FindTensorEdge("unit")->InitData()), 2.5f);
  }
}

TEST(DnnModelFiles, ThePredictionApiRefusesADnnModel) {
  ScopedLeakCheck leaks;
  mlMachineLearningModel built;
  BuildModel(built, &BuildSmallGraph);
  const std::string xml = Write(built, kXml);
  LogCapture log;
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle =
      mlHL_Prediction::LoadModelFromString(mlString(xml.data(), xml.size()), "xml", "", -1, -1, "", 1, 1, &error);
  EXPECT_TRUE(handle.IsNull());
  EXPECT_EQ(error, ZORVA_ERROR_CURRUPTED_DATA) << "no engine to ask for the dimensions";
}

TEST(DnnModelFiles, AnEngineInTheFileIsRefused) {
  ScopedLeakCheck leaks;
  mlMachineLearningModel built;
  BuildModel(built, &BuildSmallGraph);
  std::string xml = Write(built, kXml);
  const size_t end = xml.find("</MachineLearningModel>");
  ASSERT_NE(end, std::string::npos);
  xml.insert(end, "<Parameters str_engine=\"dnn_cpu_mkldnn_engine\"/>");
  LogCapture log;
  mlMachineLearningModel read;
  EXPECT_EQ(Read(read, kXml, xml), ZORVA_ERROR_INVALID_PARAMETERS);
  bool refused = false;
  for (const auto& e : log.Entries()) {
    refused = refused || e.message.find("Component 'dnn_cpu_mkldnn_engine' cannot be created for parent") == 0;
  }
  EXPECT_TRUE(refused);
}

// --- Fuzz seeds ---------------------------------------------------------------------------

struct Seed {
  const char* path;  // below tests/zorva_core/files/corpus/
  const Format* format;
  void (*build)(mlCompGraph&);
};
const Seed kSeeds[] = {
    {"xml_model_fuzz/dnn_every_operator.xml", &kXml, &BuildGraphOfEveryKind},
    {"xml_model_fuzz/dnn_small.xml", &kXml, &BuildSmallGraph},
    {"zrq_model_fuzz/dnn_every_operator.zrq", &kZrq, &BuildGraphOfEveryKind},
    {"zrq_model_fuzz/dnn_small.zrq", &kZrq, &BuildSmallGraph},
};

TEST(DnnModelFiles, TheFuzzSeedsAreTheLibrarysDocuments) {
  const bool rewrite = std::getenv("ZORVA_WRITE_FUZZ_SEEDS") != nullptr;
  for (const Seed& seed : kSeeds) {
    SCOPED_TRACE(seed.path);
    const std::string path = std::string(ZORVA_SOURCE_DIR) + "/tests/zorva_core/files/corpus/" + seed.path;
    mlMachineLearningModel built;
    BuildModel(built, seed.build);
    if (rewrite) {
      std::ofstream(path, std::ios::binary) << Write(built, *seed.format);
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing; ZORVA_WRITE_FUZZ_SEEDS=1 writes it";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mlMachineLearningModel read;
    ASSERT_EQ(Read(read, *seed.format, bytes), ZORVA_OK);
    EXPECT_EQ(ConfigurationDump(read), ConfigurationDump(built)) << "stale; ZORVA_WRITE_FUZZ_SEEDS=1 rewrites it";
  }
}

}  // namespace
