// runner_description.h - what the info form says about a model: gathered
// from the library's reading of the document, then, where the model loads
// for prediction, from the module's own queries, and printed.
#ifndef HOST_RUNNER_RUNNER_DESCRIPTION_H
#define HOST_RUNNER_RUNNER_DESCRIPTION_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class IVxMlPrediction;
class mlMachineLearningModel;

namespace vxrunner {

// One custom attribute: its path in the custom attributes tree ("Limits/max").
struct AttributeDescription {
  std::string path;
  int32_t type = 0;  // parameter type code (1 STRING ... 8 FP64)
  bool array = false;
  uint32_t count = 0;
  std::string value;  // "'text'", "3", "0.5,1.25,-2", "true"
};

struct ModelDescription {
  std::string model_type;
  std::string configuration;  // the configuration's one-line description
  std::string model_description;
  std::string producer;
  bool has_io = false;  // the dimensions and types below are known
  uint32_t inputs = 0;
  uint32_t outputs = 0;
  uint32_t max_concurrency = 0;
  std::vector<uint8_t> supported_inputs, supported_outputs, preferred_inputs, preferred_outputs;
  std::vector<std::string> engines;  // "name", with " (active)" and " (distributor)" where they apply
  // A model whose configuration is a computational graph (deep neural
  // networks): its node count and its graph inputs and outputs, "x [1, 3]".
  bool has_graph = false;
  uint64_t graph_nodes = 0;
  std::vector<std::string> graph_inputs, graph_outputs;
  std::vector<AttributeDescription> attributes;
};

// Everything the model read from a document holds (its active engine's
// specification when there is one).
ModelDescription DescribeDocument(const mlMachineLearningModel& model);
// Replaces model type, dimensions, data types, concurrency and the values
// of the custom attributes by the module's answers; an attribute the
// module does not answer for keeps the document's value.
void AddModuleAnswers(IVxMlPrediction* predictor, ModelDescription* description);
void PrintDescription(FILE* out, const ModelDescription& description);

// The data type codes the module's model takes as inputs and gives as
// outputs (its supported types, or with `preferred` its preferred ones).
void ModuleDataTypes(IVxMlPrediction* predictor, bool preferred, std::vector<uint8_t>* inputs,
                     std::vector<uint8_t>* outputs);
// "60 fp32, 70 fp64"; "none" for no codes.
std::string DataTypeCodesText(const std::vector<uint8_t>& codes);

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_DESCRIPTION_H
