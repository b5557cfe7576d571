// predict_with_zorva.cpp - the Zorva library used from C++, without the host
// module: load a model file with mlHL_Prediction and predict one sample.
//
//   zorva_predict_example MODEL_FILE VALUE...
//
// Prints the model's outputs for the sample and, for a classifier whose
// custom attribute "classNames" names its classes, the most probable one.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/model/hl_prediction.h"

// The message of the first error entry in the library's log.
static std::string FirstError() {
  mlVector<mlString> errors;
  if (mlLog_GetMessages(errors, ML_LOG_LEVEL_ERROR, false) != ZORVA_OK || errors.Empty()) return "";
  return errors[0].CStr();
}

static int Predict(const std::string& path, const std::vector<double>& sample) {
  // A folder opens as a stream too, and then fails (throws) when read.
  std::error_code error;
  std::ifstream file(path, std::ios::binary);
  if (!std::filesystem::is_regular_file(path, error) || !file) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The format is the file's extension: "xml" or "zrq".
  const std::string format = path.substr(path.rfind('.') + 1);

  // No expected dimensions (-1), no model name, no password, multipredict
  // count 1 and maximum concurrency 1.
  int32_t code = 0;
  mlSharedPtr<mlHL_Prediction> model = mlHL_Prediction::LoadModelFromString(
      mlString(bytes.data(), bytes.size()), format.c_str(), "", -1, -1, "", 1, 1, &code);
  if (model.IsNull()) {
    std::fprintf(stderr, "cannot load %s: %s (%s)\n", path.c_str(), mlReturnCodeName(code), FirstError().c_str());
    return 1;
  }
  if (sample.size() != model->GetInputDim()) {
    std::fprintf(stderr, "the model takes %u inputs\n", model->GetInputDim());
    return 2;
  }

  // One sample in, one sample out, both fp64; engine 0, concurrency id 0.
  std::vector<double> outputs(model->GetOutputDim());
  IODataBuffers buffers;
  buffers.input = sample.data();
  buffers.inputCount = static_cast<uint32_t>(sample.size());
  buffers.inputType = IO_TYPE_FP64;
  buffers.output = outputs.data();
  buffers.outputCount = static_cast<uint32_t>(outputs.size());
  buffers.outputType = IO_TYPE_FP64;
  code = model->Predict(buffers, 0, 0);
  if (code != ZORVA_OK) {
    std::fprintf(stderr, "prediction failed: %s (%s)\n", mlReturnCodeName(code), FirstError().c_str());
    return 1;
  }
  size_t best = 0;
  for (size_t k = 0; k < outputs.size(); ++k) {
    std::printf("%s%.17g", k == 0 ? "outputs: " : " ", outputs[k]);
    if (outputs[k] > outputs[best]) best = k;
  }
  std::printf("\n");

  // A classifier's outputs are one probability per class, in the order of
  // its classes.
  const char* names = model->GetCustomAttributes()->GetString("classNames");
  if (names != nullptr) {
    std::string rest = names;
    for (size_t k = 0; k < best && rest.find(',') != std::string::npos; ++k) rest.erase(0, rest.find(',') + 1);
    std::printf("class: %s (probability %.3f)\n", rest.substr(0, rest.find(',')).c_str(), outputs[best]);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zorva_predict_example MODEL_FILE VALUE...\n");
    return 2;
  }
  std::vector<double> sample;
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    sample.push_back(std::strtod(argv[i], &end));
    if (end == argv[i] || *end != '\0') {
      std::fprintf(stderr, "'%s' is not a number\n", argv[i]);
      return 2;
    }
  }
  // The library logs into a message log of the process; without one its
  // refusals say nothing.
  mlLog_CreateLogger();
  const int code = Predict(argv[1], sample);
  mlLog_DestroyLogger();
  return code;
}
