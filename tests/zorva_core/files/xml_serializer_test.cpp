// xml_serializer_test.cpp - XML model documents: a hand-written document of
// a template model with two engines, a distributor, custom attributes and
// auxiliary specifications is read to the model built in code, and both
// models are written back to it byte for byte; the load through the
// high-level prediction API; the refusal chains with their codes and
// messages; the reading options; and what the writer produces.
//
// A small probe family (registered by this test) records the creation
// parameters and write options its engines receive, which the template
// family does not show.
#include "zorva_core/files/xml_serializer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/core/tree_dump.h"
#include "zorva_core/model/component_factory.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/identifier.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/model/multi_engine_io_distributor.h"

namespace {

using zorva_test::DumpTree;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

// --- The probe family -----------------------------------------------------------

constexpr const char* kProbeFamily = "xml_probe_family";
constexpr const char* kProbeEngine = "probe_engine";

std::vector<std::string> g_creations;      // creation parameters of each probe engine, in order
std::vector<std::string> g_write_options;  // write options each probe engine was written with
std::string g_configuration_read;          // the tree the probe configuration last read

class ProbeEngine : public mlMachineLearningModel::Engine {
 public:
  ProbeEngine(mlMachineLearningModel* model, ComposeableObject* parent, const mlParameterTree* params)
      : Engine(model, parent) {
    g_creations.push_back(params == nullptr ? "<none>" : DumpTree(*params));
  }
  bool COC_CheckChildComponentCreationRequirements_Internal(const char*, uint64_t*, const mlParameterTree*) override {
    return false;
  }
  mlReturnCode COC_CreateChildComponent_Internal(const char*, ComposeableObject**, const mlParameterTree*) override {
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  bool COC_IsValid() override { return true; }
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* options) const override {
    g_write_options.push_back(options == nullptr ? "<none>" : DumpTree(*options));
    tree.Clear();
    return tree.AddParameter(mlParameter("engine", GetName().CStr()), PARAM_ADD_OVERWRITE) != nullptr
               ? ZORVA_OK
               : ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override {
    return StrEqualNoCase(tree.GetString("engine"), GetName().CStr()) ? ZORVA_OK : ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  mlReturnCode ExportToComputationalGraph(mlCompGraph&) const override { return ZORVA_ERROR_NOT_IMPLEMENTED; }
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override {
    spec.inputDim = 2;
    spec.outputDim = 1;
    spec.batchRows = 1;
    spec.maxConcurrency = 1;
    return ZORVA_OK;
  }
  using mlMachineLearningModel::Engine::Predict;
  mlReturnCode Predict(const IODataBuffers&, uint32_t, uint32_t) override { return ZORVA_OK; }
  mlReturnCode RandomizeParameters(const mlParameterTree*) override { return ZORVA_OK; }
  mlReturnCode SetOptions(const mlParameterTree&) override { return ZORVA_OK; }
  mlReturnCode SetIOTransformation(const mlIOTransformation&) override { return ZORVA_OK; }
  bool IsEqual(const Engine&) const override { return false; }
};

class ProbeConfiguration : public mlMachineLearningModel::Configuration {
 public:
  ProbeConfiguration(mlMachineLearningModel* model, ComposeableObject* parent) : Configuration(model, parent) {
    COC_AddAllowedChild(this, kProbeEngine, mlMachineLearningModel::kMaskEngine);
  }
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override {
    if (StrEqualNoCase(typeName, kProbeEngine)) {
      *mask = mlMachineLearningModel::kMaskEngine;
      return true;
    }
    return Configuration::COC_CheckChildComponentCreationRequirements_Internal(typeName, mask, parameters);
  }
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override {
    if (!StrEqualNoCase(typeName, kProbeEngine)) {
      return Configuration::COC_CreateChildComponent_Internal(typeName, child, parameters);
    }
    *child = new ProbeEngine(GetOwningModel(), this, parameters);
    return ZORVA_OK;
  }
  bool COC_IsValid() override { return true; }
  mlReturnCode SetDefaults() override { return ZORVA_OK; }
  void GetDefaultEngineName(mlString& name) const override { name = kProbeEngine; }
  mlReturnCode ValidateConfiguration() const override { return ZORVA_OK; }
  // A value and a subtree, so the configuration element has content.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override {
    tree.Clear();
    mlParameter gain("gain");
    gain.SetValue_fp64(2.5);
    mlParameter layers("layers");
    layers.SetValue_int64(2);
    mlParameterTree* stage = tree.AddSubtree("Stage");
    return tree.AddParameter(gain, PARAM_ADD_OVERWRITE) != nullptr && stage != nullptr &&
                   stage->AddParameter(layers, PARAM_ADD_OVERWRITE) != nullptr
               ? ZORVA_OK
               : ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override {
    g_configuration_read = DumpTree(tree);
    return ZORVA_OK;
  }
  bool IsEqual(const Configuration&) const override { return false; }
};

class ProbeIdentifier : public mlMachineLearningModel::Identifier {
 public:
  ProbeIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) : Identifier(model, parent, kProbeFamily) {}
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override {
    uint64_t mask = 0;
    if (!COC_CheckChildComponentCreationRequirements_Internal(typeName, &mask, parameters)) {
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    *child = new ProbeConfiguration(GetOwningModel(), this);
    return ZORVA_OK;
  }
};

ComposeableObject* CreateProbeIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new ProbeIdentifier(model, parent);
}

// Registered once per process, before the first model of a test is built
// (the root lists its allowed children when it is created).
void RegisterProbeFamily() {
  static const bool registered =
      mlComponentFactory::Register(mlComponentFactory::kFamily, kProbeFamily, &CreateProbeIdentifier) == ZORVA_OK;
  ASSERT_TRUE(registered);
}

// --- Documents and options --------------------------------------------------------

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The hand-written document: template_ml_model, engines template_engine::a
// and ::b behind multi_engine_io_distributor::dist (references left and
// right), default engine ::b.
const std::string& Golden() {
  static const std::string text = ReadFile(ZORVA_TEST_DATA_DIR "/xml/template_two_engines.xml");
  return text;
}

// The text with the first `from` replaced by `to` (which must be there).
std::string Edit(const std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return text;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

// The text without the part from the first `from` up to the first `to`.
std::string Cut(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from), b = text.find(to);
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a <= b) << from << " .. " << to;
  if (a == std::string::npos || b == std::string::npos || a > b) return text;
  return text.substr(0, a) + text.substr(b);
}

void SetText(mlParameterTree& tree, const char* name, const std::string& text) {
  ASSERT_NE(tree.AddParameter(mlParameter(name, mlString(text.data(), text.size())), PARAM_ADD_OVERWRITE), nullptr);
}

void SetInt(mlParameterTree& tree, const char* name, int64_t value) {
  mlParameter p(name);
  p.SetValue_int64(value);
  ASSERT_NE(tree.AddParameter(p, PARAM_ADD_OVERWRITE), nullptr);
}

// Read options for an XML text in memory.
void SetDocument(mlParameterTree& options, const std::string& xml) {
  SetText(options, "mode", "xmlstring");
  SetText(options, "xmlstring", xml);
}

std::string WrittenText(const mlParameterTree& options) {
  const mlParameter* p = options.FindParameter("xmlstring");
  if (p == nullptr || p->GetString() == nullptr) return "<no xmlstring>";
  return std::string(p->GetString(), p->Count());
}

XmlSerializer* AddXmlSerializer(mlMachineLearningModel& model) {
  EXPECT_EQ(model.AddSerializer("xml_serializer", nullptr), ZORVA_OK);
  return static_cast<XmlSerializer*>(
      ComposeableObject::COC_FindComponentByName(&model, mlMachineLearningModel::kTypeSerializer, "xml_serializer"));
}

// Reads `xml` into `model` through its XML serializer.
mlReturnCode ReadXml(mlMachineLearningModel& model, const std::string& xml) {
  XmlSerializer* serializer = AddXmlSerializer(model);
  if (serializer == nullptr) return ZORVA_ERROR_GENERIC;
  mlParameterTree options("IO Params");
  SetDocument(options, xml);
  return serializer->ReadModel(options);
}

// Writes `model` as XML text (mode "xmlstring"); the text, or the code.
std::string WriteXml(mlMachineLearningModel& model, const char* subset = nullptr) {
  XmlSerializer* serializer = AddXmlSerializer(model);
  if (serializer == nullptr) return "<no serializer>";
  mlParameterTree options("IO Params");
  SetText(options, "mode", "xmlstring");
  if (subset != nullptr) SetText(options, "subset", subset);
  const mlReturnCode result = serializer->WriteModel(options);
  if (result != ZORVA_OK) return "<code " + std::to_string(result) + ">";
  return WrittenText(options);
}

// --- The golden model built in code --------------------------------------------------

void BuildGoldenModel(mlMachineLearningModel& model) {
  ASSERT_EQ(model.CreateModel("template_ml_model"), ZORVA_OK);

  mlParameterTree& custom = model.GetCustomAttributes();
  SetText(custom, "sensor", "Line 4 & press");
  SetInt(custom, "channels", 3);
  mlParameter offset("offset");
  offset.SetValue_int32(-7);
  ASSERT_NE(custom.AddParameter(offset, PARAM_ADD_OVERWRITE), nullptr);
  const double gains[] = {0.5, 1.25, -2};
  ASSERT_NE(custom.AddArrayParameter("gains", gains, PARAM_TYPE_FP64, 3, PARAM_ADD_OVERWRITE), nullptr);
  mlParameter threshold("threshold");
  threshold.SetValue_fp32(0.1f);
  ASSERT_NE(custom.AddParameter(threshold, PARAM_ADD_OVERWRITE), nullptr);
  mlParameter enabled("enabled");
  enabled.SetValue_bool(true);
  ASSERT_NE(custom.AddParameter(enabled, PARAM_ADD_OVERWRITE), nullptr);
  mlParameterTree* limits = custom.AddSubtree("Limits");
  ASSERT_NE(limits, nullptr);
  mlParameter max("max");
  max.SetValue_fp64(0.1);
  ASSERT_NE(limits->AddParameter(max, PARAM_ADD_OVERWRITE), nullptr);
  const int16_t window[] = {1, -2, 3};
  ASSERT_NE(limits->AddArrayParameter("window", window, PARAM_TYPE_INT16, 3, PARAM_ADD_OVERWRITE), nullptr);

  mlAuxiliarySpecs& aux = model.GetAuxiliarySpecs();
  ASSERT_EQ(aux.GetProducerTargetInfo().UpdateInformation("Zorva test bench", "1.4", "3.1.220310.0", false),
            ZORVA_OK);
  const double inScale[] = {0.25}, inOffset[] = {-3.5};
  const double outScale[] = {2, 0.25, 1}, outOffset[] = {0.5, -1, 2};
  mlIOTransformation& io = aux.GetIOTransformation();
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(io.input, inScale, inOffset, 1), ZORVA_OK);
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(io.output, outScale, outOffset, 3), ZORVA_OK);
  ASSERT_EQ(aux.GetModelDescription().UpdateInformation(7, "Press line template",
                                                        "Two template engines behind one distributor", "Zorva",
                                                        "template,golden,distributor"),
            ZORVA_OK);

  mlVector<mlString> suffixes;
  for (const char* suffix : {"a", "b"}) {
    mlParameterTree creation("EngineParameters");
    SetText(creation, "name_suffix", suffix);
    ASSERT_EQ(model.AddEngine("template_engine", &creation), ZORVA_OK);
    suffixes.PushBack(suffix);
  }
  mlVector<mlMachineLearningModel::EngineReference> references;
  references.PushBack({mlString("left"), 0});
  references.PushBack({mlString("right"), 1});
  ASSERT_EQ(model.AddMultiEngineDistributor("template_engine", suffixes, "dist", &references), ZORVA_OK);
  ASSERT_EQ(model.SetActiveEngine("template_engine::b"), ZORVA_OK);
}

// Everything a model holds, through the components' own tree forms (not
// through XML), so that two models can be compared as texts.
std::string DescribeModel(const mlMachineLearningModel& model) {
  mlString type;
  std::string out = model.GetModelType(type) == ZORVA_OK ? std::string("family ") + type.CStr() : "no family";
  out += "\nactive " + std::string(model.GetActiveEngineName().CStr());
  out += "\ncustom " + DumpTree(model.GetCustomAttributes());
  mlParameterTree aux("AuxSpecs");
  EXPECT_EQ(model.GetAuxiliarySpecs().WriteToParameterTree(aux), ZORVA_OK);
  out += "\naux " + DumpTree(aux);
  const mlMachineLearningModel::Configuration* configuration = model.GetConfiguration();
  if (configuration != nullptr) {
    mlParameterTree tree("Configuration");
    EXPECT_EQ(configuration->WriteToParameterTree(tree), ZORVA_OK);
    out += "\nconfiguration " + DumpTree(tree);
  }
  for (ComposeableObject* c : ComposeableObject::COC_GetComponentsByMask(&model, mlMachineLearningModel::kMaskEngine)) {
    mlParameterTree tree("Parameters");
    EXPECT_EQ(static_cast<const mlMachineLearningModel::Engine*>(c)->WriteToParameterTree(tree, nullptr), ZORVA_OK);
    out += "\nengine " + std::string(c->GetName().CStr()) + " " + DumpTree(tree);
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "code/message" of the serializer's own entries, in order.
std::vector<std::string> SerializerEntries(const LogCapture& log) {
  std::vector<std::string> out;
  for (const zorva_test::CapturedEntry& e : log.Entries()) {
    if (e.function.rfind("XmlSerializer::", 0) == 0) out.push_back(std::to_string(e.code) + "/" + e.message);
  }
  return out;
}

// "code/message" of the first error entry of any layer.
std::string FirstError(const LogCapture& log) {
  for (const zorva_test::CapturedEntry& e : log.Entries()) {
    if (e.level == ML_LOG_LEVEL_ERROR) return std::to_string(e.code) + "/" + e.message;
  }
  return "<none>";
}

// --- The golden document ----------------------------------------------------------------

TEST(XmlSerializerGolden, ModelBuiltInCodeIsWrittenAsTheHandWrittenDocument) {
  ScopedLeakCheck leaks;
  mlMachineLearningModel model;
  BuildGoldenModel(model);
  EXPECT_EQ(WriteXml(model), Golden());
}

TEST(XmlSerializerGolden, DocumentReadsToTheModelBuiltInCodeAndWritesBackByteForByte) {
  ScopedLeakCheck leaks;
  mlMachineLearningModel built;
  BuildGoldenModel(built);
  mlMachineLearningModel read;
  {
    LogCapture log;
    ASSERT_EQ(ReadXml(read, Golden()), ZORVA_OK);
    EXPECT_EQ(SerializerEntries(log), std::vector<std::string>{});
  }
  EXPECT_EQ(DescribeModel(read), DescribeModel(built));

  // The distributor serves the two engines with their references.
  const mlMachineLearningModel::IODistributor* distributor = static_cast<mlMachineLearningModel::IODistributor*>(
      ComposeableObject::COC_FindComponentByName(&read, mlMachineLearningModel::kTypeIODistributor,
                                                 "multi_engine_io_distributor::dist"));
  ASSERT_NE(distributor, nullptr);
  ASSERT_EQ(distributor->GetEngineCount(), 2u);
  EXPECT_STREQ(distributor->GetEngine(0)->GetName().CStr(), "template_engine::a");
  EXPECT_STREQ(distributor->GetEngine(1)->GetName().CStr(), "template_engine::b");
  int32_t id = -1;
  EXPECT_EQ(distributor->GetEngineIdFromReference("RIGHT", id), ZORVA_OK);
  EXPECT_EQ(id, 1);

  EXPECT_EQ(WriteXml(read), Golden());
}

TEST(XmlSerializerGolden, LoadsThroughTheHighLevelPredictionApi) {
  ScopedLeakCheck leaks;
  int32_t error = -1;
  for (const char* format : {"xml", "XML"}) {
    SCOPED_TRACE(format);
    mlSharedPtr<mlHL_Prediction> handle = mlHL_Prediction::LoadModelFromString(
        mlString(Golden().c_str()), format, "", 1, 3, "template_ml_model", 1, 1, &error);
    ASSERT_TRUE(handle.NotNull());
    EXPECT_EQ(error, ZORVA_OK);
    EXPECT_STREQ(handle->GetModelType().CStr(), "template_ml_model");
    EXPECT_EQ(handle->GetInputDim(), 1u);
    EXPECT_EQ(handle->GetOutputDim(), 3u);
    EXPECT_STREQ(handle->GetCustomAttributes()->GetString("sensor"), "Line 4 & press");
    EXPECT_STREQ(handle->GetModel()->GetActiveEngineName().CStr(), "template_engine::b");
  }
  // A document the serializer refuses gives no handle and the serializer's code.
  mlSharedPtr<mlHL_Prediction> refused = mlHL_Prediction::LoadModelFromString(
      mlString(Edit(Edit(Golden(), "<Zorva_XML_File>", "<Zorva_XML>"), "</Zorva_XML_File>", "</Zorva_XML>").c_str()), "xml", "", -1, -1, "", 1, 1, &error);
  EXPECT_TRUE(refused.IsNull());
  EXPECT_EQ(error, ZORVA_ERROR_CONFIGURATION_INVALID);
}

TEST(XmlSerializerGolden, LayoutWhitespaceAndTheFactoryRow) {
  // The reader takes any layout: the document on one line reads the same.
  std::string oneLine;
  for (const std::string& line : Lines(Golden())) oneLine += line.substr(line.find_first_not_of('\t'));
  mlMachineLearningModel model;
  ASSERT_EQ(ReadXml(model, oneLine), ZORVA_OK);
  EXPECT_EQ(WriteXml(model), Golden());
  // The serializer joins the build through the factory's built-in row.
  const mlComponentFactoryEntry* row = mlComponentFactory::Find(mlComponentFactory::kSerializer, "xml_serializer");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->create, &XmlSerializer::Create);
}

// --- Reading: refusals ---------------------------------------------------------------------

constexpr const char* kNameOpen = "Could not open XML and parse XML for machine learning model name.";
constexpr const char* kNameRead = "Could not read machine learning model name from XML.";
constexpr const char* kNotXml =
    "Cannot read XML, operation mode is set to 'xmlstring' yet not XML data string is provided.";
constexpr const char* kConfigTemplate = "Could not read configuration for machine learning model 'template_ml_model' from XML.";
constexpr const char* kEnginesTemplate = "Could not read engines for machine learning model 'template_ml_model' from XML.";

std::string With(mlReturnCode code, const std::string& message) { return std::to_string(code) + "/" + message; }

// `levels` nested elements L inside CustomAttributes.
std::string NestedCustomAttributes(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "<L>";
    close += "</L>";
  }
  return Edit(Golden(), "<Limits", open + close + "<Limits");
}

TEST(XmlSerializerRead, RefusalsCarryTheirCodeAndMessageChain) {
  const std::string golden = Golden();
  const std::string engines = "<Parameters str_engine=\"template_engine::a\" />";
  struct Case {
    const char* name;
    std::string xml;
    const char* mode;  // null: no "mode" option
    mlReturnCode code;
    std::string firstError;  // empty: the serializer's first entry
    std::vector<std::string> serializer;
  };
  const mlReturnCode k13 = ZORVA_ERROR_INVALID_PARAMETERS, k26 = ZORVA_ERROR_CONFIGURATION_INVALID;
  const Case cases[] = {
      {"wrong root", "<Other><MachineLearningModel modelName=\"template_ml_model\" /></Other>",
       "xmlstring", k26, With(k26, "Could not find root element in XML document."),
       {With(k26, kNotXml), With(k26, kNameOpen), With(k26, kNameRead)}},
      {"root without model element", "<Zorva_XML_File><Other /></Zorva_XML_File>", "xmlstring", k26, "",
       {With(k26, "The ZORVA XML root node has no child nodes."), With(k26, kNameOpen), With(k26, kNameRead)}},
      {"no mode", golden, nullptr, k26, "",
       {With(k26, "The XML data has no valid ZORVA XML root node."), With(k26, kNameOpen), With(k26, kNameRead)}},
      {"unknown mode", golden, "xmltext", k26, "",
       {With(k26, "The XML data has no valid ZORVA XML root node."), With(k26, kNameOpen), With(k26, kNameRead)}},
      {"xmlfile", golden, "xmlfile", ZORVA_ERROR_BUILD_DEACTIVATED,
       With(ZORVA_ERROR_BUILD_DEACTIVATED, "XML direct file I/O is deactivated in Vantrel RT build."),
       {With(ZORVA_ERROR_BUILD_DEACTIVATED, "Cannot open XML file, no filename is provided."),
        With(ZORVA_ERROR_BUILD_DEACTIVATED, kNameOpen), With(ZORVA_ERROR_BUILD_DEACTIVATED, kNameRead)}},
      {"empty text", "", "xmlstring", k13, With(k13, "XML data is empty."),
       {With(k13, kNotXml), With(k13, kNameOpen), With(k13, kNameRead)}},
      // Not well-formed: the later of the two would otherwise win silently.
      {"an attribute given twice", Edit(golden, "int64_channels=\"3\"", "int64_channels=\"3\" int64_channels=\"4\""),
       "xmlstring", ZORVA_ERROR_CURRUPTED_DATA,
       With(ZORVA_ERROR_CURRUPTED_DATA, "Duplicate attribute 'int64_channels' in XML element 'CustomAttributes'."),
       {With(ZORVA_ERROR_CURRUPTED_DATA, kNotXml), With(ZORVA_ERROR_CURRUPTED_DATA, kNameOpen),
        With(ZORVA_ERROR_CURRUPTED_DATA, kNameRead)}},
      {"no model name", Edit(golden, "modelName=\"template_ml_model\" ", ""), "xmlstring", k26, "",
       {With(k26, "Could not find a machine learning model name in the XML data."), With(k26, kNameRead)}},
      {"empty model name", Edit(golden, "modelName=\"template_ml_model\"", "modelName=\"\""), "xmlstring", k26, "",
       {With(k26, "Could not find a valid machine learning model name in the XML data (empty name)."),
        With(k26, kNameRead)}},
      // Names from the document are arguments of the messages, never formats.
      {"unknown family", Edit(golden, "template_ml_model", "%s%n%x_family"), "xmlstring", k13,
       With(k13, "Component '%s%n%x_family' cannot be created for parent component ''."),
       {With(k13, "Could not create machine learning model '%s%n%x_family' to read configuration."),
        With(k13, "Could not read configuration for machine learning model '%s%n%x_family' from XML.")}},
      {"no configuration element", Edit(golden, "\t\t<Configuration />\n", ""), "xmlstring", k26, "",
       {With(k26, "Could not find a configuration node in XML data."), With(k26, kConfigTemplate)}},
      {"custom attribute without type prefix", Edit(golden, "int64_channels", "channels"), "xmlstring",
       ZORVA_ERROR_CURRUPTED_DATA,
       With(ZORVA_ERROR_CURRUPTED_DATA, "Could not determine data type of XML attribute 'channels'."),
       {With(ZORVA_ERROR_CURRUPTED_DATA, "Could not read custom attributes data structure from XML."),
        With(ZORVA_ERROR_CURRUPTED_DATA, kConfigTemplate)}},
      {"custom attributes nested 65 levels", NestedCustomAttributes(65), "xmlstring", k13,
       With(k13, "XML element 'L' is nested deeper than 64 levels."),
       {With(k13, "Could not read custom attributes data structure from XML."), With(k13, kConfigTemplate)}},
      {"required version of two numbers", Edit(golden, "3.1.220310.0", "3.1"), "xmlstring", k13,
       With(k13, "Specified required target version '3.1' has an invalid format."),
       {With(k13, "Could not read auxiliary specifications parameters."), With(k13, kConfigTemplate)}},
      {"engine without name", Edit(golden, "str_engine=\"template_engine::b\"", "int64_engine=\"2\""), "xmlstring",
       k26, "", {With(k26, "Invalid engine name found in XML."), With(k26, kEnginesTemplate)}},
      {"engine type of another family", Edit(golden, "str_engine=\"template_engine::a\"", "str_engine=\"mlp_fp32_engine\""),
       "xmlstring", k13, With(k13, "Component 'mlp_fp32_engine' cannot be created for parent component 'configuration'."),
       {With(k13, "Failed to create raw engine 'mlp_fp32_engine' during XML read."), With(k13, kEnginesTemplate)}},
      {"engine name ending in colons", Edit(golden, "template_engine::a\"", "template_engine::\""), "xmlstring",
       ZORVA_ERROR_INTERNAL_ALLOCATION, "",
       {With(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not retrieve newly created engine 'template_engine::' during XML read."),
        With(ZORVA_ERROR_INTERNAL_ALLOCATION, kEnginesTemplate)}},
      {"two engines of one name", Edit(golden, "template_engine::b\" />", "TEMPLATE_ENGINE::A\" />"), "xmlstring",
       k13, With(k13, "There already exists an object 'TEMPLATE_ENGINE::A'."),
       {With(k13, "Failed to create raw engine 'TEMPLATE_ENGINE' during XML read."), With(k13, kEnginesTemplate)}},
      {"distributor without name", Edit(golden, "str_distributor=", "str_name="), "xmlstring", k26, "",
       {With(k26, "Invalid multi-engine I/O distributor name found in XML."), With(k26, kEnginesTemplate)}},
      // A plain engine's name must not make an engine be read as a distributor.
      {"distributor named like an engine",
       Edit(golden, "\"multi_engine_io_distributor::dist\" str_engine_type", "\"template_engine::a\" str_engine_type"),
       "xmlstring", ZORVA_ERROR_INTERNAL_ALLOCATION, "",
       {With(ZORVA_ERROR_INTERNAL_ALLOCATION,
             "Could not retrieve newly created multi-engine I/O distributor 'template_engine::a' during XML read."),
        With(ZORVA_ERROR_INTERNAL_ALLOCATION, kEnginesTemplate)}},
      {"distributor before any engine",
       Edit(Edit(golden, engines + "\n", ""), "<Parameters str_engine=\"template_engine::b\" />\n", ""), "xmlstring",
       ZORVA_ERROR_MODEL_HAS_NO_ENGINE,
       With(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, "Machine learning model 'template_ml_model' has no active engine."),
       {With(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, "Failed to create raw multi-engine I/O distributor "
                                              "'multi_engine_io_distributor::dist' during XML read."),
        With(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, kEnginesTemplate)}},
      {"distributor engine with empty name", Edit(golden, "str_engine_name=\"b\"", "str_engine_name=\"\""),
       "xmlstring", k26, With(k26, ""),
       {With(k26, "Could not read XML parameter data for multi-engine I/O distributor 'multi_engine_io_distributor::dist'."),
        With(k26, kEnginesTemplate)}},
      {"unknown default engine", Edit(golden, "defaultEngine=\"template_engine::b\"", "defaultEngine=\"template_engine::c\""),
       "xmlstring", k13, With(k13, "Could not find engine 'template_engine::c' to set as active engine."),
       {With(k13, "Could not activate default engine 'template_engine::c' for machine learning model 'template_ml_model'.")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    mlMachineLearningModel model;
    XmlSerializer* serializer = AddXmlSerializer(model);
    ASSERT_NE(serializer, nullptr);
    mlParameterTree options("IO Params");
    if (c.mode != nullptr) SetText(options, "mode", c.mode);
    SetText(options, "xmlstring", c.xml);
    LogCapture log;
    EXPECT_EQ(serializer->ReadModel(options), c.code);
    EXPECT_EQ(SerializerEntries(log), c.serializer);
    EXPECT_EQ(FirstError(log), c.firstError.empty() ? c.serializer.front() : c.firstError);
    for (const zorva_test::CapturedEntry& e : log.Entries()) {
      if (e.function.rfind("XmlSerializer::", 0) != 0) continue;
      EXPECT_EQ(e.level, ML_LOG_LEVEL_ERROR) << e.message;
      EXPECT_EQ(e.instance, serializer) << e.message;
    }
  }
}

// The model's one parse of a document (OpenModelFile, then ReadOpenedModel
// on the kept document) against parsing it twice (ReadModelName,
// ReadModel): the same codes, names, log entries and models.
TEST(XmlSerializerRead, OneParseForNameAndModelAnswersAsTwoParses) {
  const std::string golden = Golden();
  struct Case {
    const char* name;
    std::string xml;
    const char* subset;
    bool loads;
  };
  const Case cases[] = {
      {"golden", golden, nullptr, true},
      {"configuration only", golden, "configuration", true},
      {"invalid subset", golden, "engines", false},
      {"wrong root", Edit(golden, "Zorva_XML_File>", "Other>"), nullptr, false},
      {"unknown engine type", Edit(golden, "str_engine=\"template_engine::a\"", "str_engine=\"no_engine::a\""),
       nullptr, false},
      {"unknown default engine", Edit(golden, "defaultEngine=\"template_engine::b\"", "defaultEngine=\"zz\""),
       nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree options("IO Params");
    SetDocument(options, c.xml);
    if (c.subset != nullptr) SetText(options, "subset", c.subset);
    std::string outcome[2], models[2];
    for (int twoParses = 0; twoParses < 2; ++twoParses) {
      mlMachineLearningModel model;
      XmlSerializer* serializer = AddXmlSerializer(model);
      ASSERT_NE(serializer, nullptr);
      LogCapture log;
      mlString name;
      mlReturnCode rc =
          twoParses ? serializer->ReadModelName(options, name) : serializer->OpenModelFile(options, name);
      if (rc == ZORVA_OK) rc = twoParses ? serializer->ReadModel(options) : serializer->ReadOpenedModel(options);
      EXPECT_EQ(rc == ZORVA_OK, c.loads);
      outcome[twoParses] = std::to_string(rc) + " '" + name.CStr() + "'";
      for (const zorva_test::CapturedEntry& e : log.Entries()) {
        // Model addresses differ between the two models.
        outcome[twoParses] += "\n" + std::to_string(e.level) + "/" + std::to_string(e.code) + " " + e.function + ": " +
                              zorva_test::WithoutAddresses(e.message);
      }
      if (rc == ZORVA_OK) models[twoParses] = DescribeModel(model);
    }
    EXPECT_EQ(outcome[0], outcome[1]);
    EXPECT_EQ(models[0], models[1]);
  }
}

TEST(XmlSerializerRead, AcceptedVariants) {
  const std::string golden = Golden();
  struct Case {
    const char* name;
    std::string xml;
    const char* mode;
    std::string active;
  };
  const Case cases[] = {
      {"mode and names in other letter case", Edit(golden, "template_engine::b\" />", "TEMPLATE_ENGINE::B\" />"),
       "XMLSTRING", "TEMPLATE_ENGINE::B"},
      // The distributor, made after the engines, stays active.
      {"no default engine", Edit(golden, " defaultEngine=\"template_engine::b\"", ""), "xmlstring",
       "multi_engine_io_distributor::dist"},
      {"empty default engine", Edit(golden, "defaultEngine=\"template_engine::b\"", "defaultEngine=\"\""), "xmlstring",
       "multi_engine_io_distributor::dist"},
      {"custom attributes nested 64 levels", NestedCustomAttributes(64), "xmlstring", "template_engine::b"},
      {"no custom attributes, no auxiliary specifications", Cut(golden, "\t\t<CustomAttributes", "\t\t<Configuration"),
       "xmlstring", "template_engine::b"},
      {"comments and a zero byte after the document", golden + std::string("\0<junk", 6), "xmlstring",
       "template_engine::b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    mlMachineLearningModel model;
    XmlSerializer* serializer = AddXmlSerializer(model);
    mlParameterTree options("IO Params");
    SetText(options, "mode", c.mode);
    SetText(options, "xmlstring", c.xml);
    ASSERT_EQ(serializer->ReadModel(options), ZORVA_OK);
    EXPECT_STREQ(model.GetActiveEngineName().CStr(), c.active.c_str());
    EXPECT_EQ(ComposeableObject::COC_GetComponentsByMask(&model, mlMachineLearningModel::kMaskEngine).Count(), 3u);
  }
}

TEST(XmlSerializerRead, SubsetConfigurationBuildsNoEngines) {
  ScopedLeakCheck leaks;
  for (const char* subset : {"configuration", "CONFIGURATION"}) {
    SCOPED_TRACE(subset);
    mlMachineLearningModel model;
    XmlSerializer* serializer = AddXmlSerializer(model);
    mlParameterTree options("IO Params");
    SetDocument(options, Golden());
    SetText(options, "subset", subset);
    ASSERT_EQ(serializer->ReadModel(options), ZORVA_OK);
    EXPECT_NE(model.GetConfiguration(), nullptr);
    EXPECT_TRUE(ComposeableObject::COC_GetComponentsByMask(&model, mlMachineLearningModel::kMaskEngine).Empty());
    EXPECT_EQ(model.GetActiveEngine(), nullptr);  // "defaultEngine" is not looked at
    EXPECT_STREQ(model.GetCustomAttributes().GetString("sensor"), "Line 4 & press");
    EXPECT_EQ(model.GetAuxiliarySpecs().GetModelDescription().GetModelVersion(), 7);
  }
  // Other subsets are refused before the document is opened.
  mlMachineLearningModel model;
  XmlSerializer* serializer = AddXmlSerializer(model);
  mlParameterTree options("IO Params");
  SetDocument(options, Golden());
  SetText(options, "subset", "engines");
  LogCapture log;
  EXPECT_EQ(serializer->ReadModel(options), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(SerializerEntries(log), std::vector<std::string>{With(ZORVA_ERROR_INVALID_PARAMETERS,
                                                                  "Invalid read subset specified, only 'all' or "
                                                                  "'configuration' supported.")});
  EXPECT_EQ(model.GetConfiguration(), nullptr);
}

TEST(XmlSerializerRead, NewerRequiredVersionIsOnlyAWarning) {
  mlMachineLearningModel model;
  LogCapture log;
  ASSERT_EQ(ReadXml(model, Edit(Golden(), "3.1.220310.0", "3.1.230101.0b")), ZORVA_OK);
  ASSERT_EQ(SerializerEntries(log).size(), 1u);
  const zorva_test::CapturedEntry* warning = nullptr;
  for (const zorva_test::CapturedEntry& e : log.Entries()) {
    if (e.function == "XmlSerializer::_CreateModelAndReadConfiguration") warning = &e;
  }
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->level, ML_LOG_LEVEL_WARNING);
  EXPECT_EQ(warning->code, ZORVA_ERROR_VERSION_MISMATCH);
  EXPECT_EQ(warning->message,
            "Model expects Orbelund Zorva version 3.1.230101.0b, but implementation provides version 3.1.220704.0");
  EXPECT_EQ(ComposeableObject::COC_GetComponentsByMask(&model, mlMachineLearningModel::kMaskEngine).Count(), 3u);
}

TEST(XmlSerializerRead, ModelNameOnly) {
  ScopedLeakCheck leaks;
  mlMachineLearningModel model;
  XmlSerializer* serializer = AddXmlSerializer(model);
  mlParameterTree options("IO Params");
  SetDocument(options, Edit(Golden(), "\"template_ml_model\"", "\"Some_Family\""));
  mlString name;
  EXPECT_EQ(serializer->ReadModelName(options, name), ZORVA_OK);
  EXPECT_STREQ(name.CStr(), "Some_Family");
  EXPECT_EQ(model.GetConfiguration(), nullptr);  // nothing is built
  mlParameterTree noMode("IO Params");
  EXPECT_EQ(serializer->ReadModelName(noMode, name), ZORVA_ERROR_CONFIGURATION_INVALID);
}

// --- Reading: the engines' creation parameters ---------------------------------------------

TEST(XmlSerializerRead, EnginesAreCreatedWithSuffixBatchRowsAndConcurrency) {
  RegisterProbeFamily();
  const std::string xml =
      "<Zorva_XML_File><MachineLearningModel modelName=\"xml_probe_family\">"
      "<Configuration fp64_gain=\"2.5\"><Stage int64_layers=\"2\" /></Configuration>"
      "<Parameters str_engine=\"probe_engine\" /><Parameters str_engine=\"probe_engine::b\" />"
      "</MachineLearningModel></Zorva_XML_File>";
  struct Case {
    const char* name;
    void (*set)(mlParameterTree&);
    std::vector<std::string> creations;
  };
  const Case cases[] = {
      {"no options", [](mlParameterTree&) {}, {"<none>", "name_suffix=STRING:\"b\""}},
      {"multipredict count 4",
       [](mlParameterTree& o) { SetInt(o, "multipredict_count", 4); },
       {"multipredict_count=INT64:4", "name_suffix=STRING:\"b\";multipredict_count=INT64:4"}},
      {"counts of 1 add nothing",
       [](mlParameterTree& o) {
         SetInt(o, "multipredict_count", 1);
         SetInt(o, "max_concurrency", 1);
       },
       {"<none>", "name_suffix=STRING:\"b\""}},
      {"both counts, the concurrency as INT16",
       [](mlParameterTree& o) {
         SetInt(o, "multipredict_count", 8);
         mlParameter c("max_concurrency");
         c.SetValue_int16(3);
         o.AddParameter(c, PARAM_ADD_OVERWRITE);
       },
       {"multipredict_count=INT64:8;max_concurrency=INT64:3",
        "name_suffix=STRING:\"b\";multipredict_count=INT64:8;max_concurrency=INT64:3"}},
      {"a count given as text is not a count",
       [](mlParameterTree& o) { SetText(o, "multipredict_count", "4"); },
       {"<none>", "name_suffix=STRING:\"b\""}},
      // Beyond 32 bits the count saturates instead of wrapping to 4.
      {"count beyond 32 bits",
       [](mlParameterTree& o) { SetInt(o, "max_concurrency", (int64_t{1} << 32) + 4); },
       {"max_concurrency=INT64:2147483647", "name_suffix=STRING:\"b\";max_concurrency=INT64:2147483647"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlMachineLearningModel model;
    XmlSerializer* serializer = AddXmlSerializer(model);
    mlParameterTree options("IO Params");
    SetDocument(options, xml);
    c.set(options);
    g_creations.clear();
    ASSERT_EQ(serializer->ReadModel(options), ZORVA_OK);
    EXPECT_EQ(g_creations, c.creations);
    EXPECT_EQ(g_configuration_read, "gain=FP64:2.5;Stage{layers=INT64:2}");
    EXPECT_STREQ(model.GetActiveEngineName().CStr(), "probe_engine");  // the first engine
  }
}

// --- Writing ---------------------------------------------------------------------------------

TEST(XmlSerializerWrite, OneEngineModelWithDefaultProducer) {
  RegisterProbeFamily();
  ScopedLeakCheck leaks;
  mlMachineLearningModel model;
  ASSERT_EQ(model.CreateModel(kProbeFamily), ZORVA_OK);
  ASSERT_EQ(model.AddEngine(kProbeEngine, nullptr), ZORVA_OK);
  g_write_options.clear();
  // Without a producer the library names itself.
  EXPECT_EQ(WriteXml(model),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Zorva_XML_File>\n"
            "\t<MachineLearningModel modelName=\"xml_probe_family\" defaultEngine=\"probe_engine\">\n"
            "\t\t<CustomAttributes />\n"
            "\t\t<AuxiliarySpecifications>\n"
            "\t\t\t<PTI str_producer=\"Orbelund Zorva\" str_producerVersion=\"3.1.220704.0\" "
            "str_requiredVersion=\"3.1.200902.0\" />\n"
            "\t\t</AuxiliarySpecifications>\n"
            "\t\t<Configuration fp64_gain=\"2.5\">\n"
            "\t\t\t<Stage int64_layers=\"2\" />\n"
            "\t\t</Configuration>\n"
            "\t\t<Parameters str_engine=\"probe_engine\" />\n"
            "\t</MachineLearningModel>\n"
            "</Zorva_XML_File>\n");
  // Engines write their matrices one subtree per row.
  EXPECT_EQ(g_write_options, std::vector<std::string>{"flat_matrices=BOOL:0"});
}

TEST(XmlSerializerWrite, SubsetConfigurationLeavesOutEnginesAndDistributors) {
  mlMachineLearningModel model;
  BuildGoldenModel(model);
  const std::string written = WriteXml(model, "Configuration");
  EXPECT_EQ(written.find("<Parameters"), std::string::npos);
  EXPECT_EQ(written.find("<IODistributor"), std::string::npos);
  // The rest is the golden text, without a default engine it does not hold.
  const std::string golden = Edit(Golden(), " defaultEngine=\"template_engine::b\"", "");
  const size_t from = golden.find("\t\t<Parameters"), to = golden.find("\t</MachineLearningModel>");
  EXPECT_EQ(written, golden.substr(0, from) + golden.substr(to));
  // So it reads whole, as a model without engines.
  mlMachineLearningModel back;
  EXPECT_EQ(ReadXml(back, written), ZORVA_OK);
  EXPECT_EQ(back.GetActiveEngine(), nullptr);
}

TEST(XmlSerializerWrite, Refusals) {
  struct Case {
    const char* name;
    bool withModel;
    const char* mode;
    const char* subset;
    mlReturnCode code;
    std::vector<std::string> serializer;
  };
  const Case cases[] = {
      {"invalid subset", true, "xmlstring", "engines", ZORVA_ERROR_INVALID_PARAMETERS,
       {With(ZORVA_ERROR_INVALID_PARAMETERS,
             "Invalid write subset specified, only 'all' or 'configuration' supported.")}},
      {"no identifier", false, "xmlstring", nullptr, ZORVA_ERROR_MODEL_UNKNOWN,
       {With(ZORVA_ERROR_MODEL_UNKNOWN, "Cannot retrieve identifier component of machine learning model.")}},
      {"xmlfile", true, "xmlfile", nullptr, ZORVA_ERROR_BUILD_DEACTIVATED,
       {With(ZORVA_ERROR_BUILD_DEACTIVATED, "Could not write XML to file 'model%s.xml'.")}},
      {"no mode", true, nullptr, nullptr, ZORVA_ERROR_INVALID_PARAMETERS,
       {With(ZORVA_ERROR_INVALID_PARAMETERS, "Invalid operation mode for XML serialization.")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    mlMachineLearningModel model;
    if (c.withModel) BuildGoldenModel(model);
    XmlSerializer* serializer = AddXmlSerializer(model);
    mlParameterTree options("IO Params");
    if (c.mode != nullptr) SetText(options, "mode", c.mode);
    if (c.subset != nullptr) SetText(options, "subset", c.subset);
    SetText(options, "xmlfile", "model%s.xml");
    LogCapture log;
    EXPECT_EQ(serializer->WriteModel(options), c.code);
    EXPECT_EQ(SerializerEntries(log), c.serializer);
    EXPECT_EQ(options.FindParameter("xmlstring"), nullptr);
  }
}

TEST(XmlSerializerWrite, TreesNestedTooDeeplyAreRefused) {
  ScopedLeakCheck leaks;
  for (int levels : {64, 65}) {
    SCOPED_TRACE(levels);
    mlMachineLearningModel model;
    BuildGoldenModel(model);
    mlParameterTree* tree = &model.GetCustomAttributes();
    for (int i = 0; i < levels; ++i) tree = tree->AddSubtree("L");
    ASSERT_NE(tree, nullptr);
    LogCapture log;
    const std::string written = WriteXml(model);
    if (levels == 64) {
      EXPECT_NE(written.find(std::string(66, '\t') + "<L />"), std::string::npos);
      mlMachineLearningModel back;
      EXPECT_EQ(ReadXml(back, written), ZORVA_OK);
      continue;
    }
    EXPECT_EQ(written, "<code 13>");
    EXPECT_EQ(SerializerEntries(log),
              std::vector<std::string>{
                  With(ZORVA_ERROR_INVALID_PARAMETERS,
                       "Could not write machine learning model custom attributes data to XML.")});
  }
}

TEST(XmlSerializerWrite, WrittenTextOverwritesTheOption) {
  mlMachineLearningModel model;
  BuildGoldenModel(model);
  XmlSerializer* serializer = AddXmlSerializer(model);
  mlParameterTree options("IO Params");
  SetText(options, "mode", "XMLString");
  SetText(options, "xmlstring", "old text");
  ASSERT_EQ(serializer->WriteModel(options), ZORVA_OK);
  EXPECT_EQ(WrittenText(options), Golden());
  EXPECT_EQ(options.ParameterCount(), 2u);
}

}  // namespace
