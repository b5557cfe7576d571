// runner_predict.cpp - the runner's predict form: any model file, samples
// from standard input, one line of outputs per sample on standard output.
//
// The model file is copied into the boot folder of a temporary host root,
// so that the module reaches it through "[%VXBOOTDIR%]" inside the file
// service's root; the log file goes to the same root.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "VxMlModuleInterfaces.h"
#include "VxObject.h"
#include "runner/runner_support.h"
#include "vx_host/init_para_list.h"
#include "vx_host/vx_ref.h"

namespace vxrunner {

namespace {

constexpr uint32_t kPredictorId = 0x03020001;

// Prints what went wrong with everything that tells why, and gives the exit
// code of a failed run.
int Fail(RunnerHost& host, const char* what, VxResult r) {
  std::fprintf(stderr, "vx_host_runner: %s failed with host result %s\n", what, ResultText(r).c_str());
  const auto events = host.Platform().Events().Events();
  std::fprintf(stderr, "host events:%s\n", events.empty() ? " none" : "");
  PrintEvents(stderr, events);
  std::fprintf(stderr, "last entries of the log file %s:\n", host.LogFilePath().c_str());
  PrintLogTail(stderr, host.LogFilePath(), 12);
  return 1;
}

// Predicts the samples collected so far and prints one line per sample.
VxResult PredictBatch(IVxMlPrediction* predictor, const RunnerOptions& o, const std::vector<double>& samples,
                      uint32_t inputs, uint32_t outputs) {
  const size_t count = samples.size() / inputs;
  std::vector<uint8_t> in(samples.size() * ElementSize(o.input_type));
  for (size_t i = 0; i < samples.size(); ++i) StoreElement(in, o.input_type, i, samples[i]);
  std::vector<uint8_t> out(count * outputs * ElementSize(o.output_type));
  const uint32_t in_count = static_cast<uint32_t>(samples.size());
  const uint32_t out_count = static_cast<uint32_t>(count * outputs);
  const VxResult r =
      o.by_reference
          ? predictor->PredictRef(in.data(), in_count, o.input_type, out.data(), out_count, o.output_type,
                                  o.engine_ref.c_str(), o.concurrency_id)
          : predictor->Predict(in.data(), in_count, o.input_type, out.data(), out_count, o.output_type, o.engine_id,
                               o.concurrency_id);
  if (r < 0) return r;
  std::string line;
  for (size_t s = 0; s < count; ++s) {
    line.clear();
    for (uint32_t k = 0; k < outputs; ++k) {
      if (k != 0) line += ' ';
      line += FormatNumber(LoadElement(out, o.output_type, s * outputs + k));
    }
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  return r;
}

int Predict(RunnerHost& host, const RunnerOptions& o, const std::string& boot_path) {
  vxhost::VxRef<IVxObject> object;
  VxResult r = host.Framework().CreateObject(host.Library(), kVxClsidMlModel, kPredictorId, "Predictor", kParentId,
                                             &object);
  if (r < 0) return Fail(host, "creating the prediction-interface object", r);

  vxhost::InitParaListBuilder list;
  list.AddText(0x10, boot_path, 256)
      .AddText(0x11, o.password, 64)
      .AddI32(0x21, o.inputs)
      .AddI32(0x22, o.outputs)
      .AddU16(0x31, o.multipredict)
      .AddU16(0x32, o.concurrency)
      .AddI32(kVxParaTraceLevel, o.trace_level);
  r = host.Framework().StepTo(object.Get(), kVxStateO, list.List());
  if (r < 0) {
    const int code = Fail(host, "loading the model", r);
    host.Framework().StepTo(object.Get(), kVxStateI, nullptr);
    return code;
  }

  int code = 0;
  vxhost::VxRef<IVxMlPrediction> predictor = vxhost::QueryAs<IVxMlPrediction>(object.Get(), kVxIidMlPrediction, &r);
  uint32_t inputs = 0;
  uint32_t outputs = 0;
  if (!predictor) {
    code = Fail(host, "asking for the prediction interface", r);
  } else if ((r = predictor->GetInputDim(&inputs)) < 0 || (r = predictor->GetOutputDim(&outputs)) < 0) {
    code = Fail(host, "asking for the model's dimensions", r);
  } else {
    std::vector<double> batch;
    std::vector<double> values;
    std::string line;
    std::string bad;
    uint64_t line_number = 0;
    while (code == 0 && std::getline(std::cin, line)) {
      ++line_number;
      const size_t comment = line.find('#');
      if (comment != std::string::npos) line.erase(comment);
      if (line.find_first_not_of(" \t\r,") == std::string::npos) continue;  // blank lines and comments
      if (!ParseNumbers(line, &values, &bad)) {
        std::fprintf(stderr, "vx_host_runner: line %llu: '%s' is not a number\n",
                     static_cast<unsigned long long>(line_number), bad.c_str());
        code = 2;
        break;
      }
      if (values.size() != inputs) {
        std::fprintf(stderr, "vx_host_runner: line %llu holds %zu values, the model takes %u inputs\n",
                     static_cast<unsigned long long>(line_number), values.size(), inputs);
        code = 2;
        break;
      }
      for (size_t i = 0; i < values.size(); ++i) {
        std::vector<uint8_t> probe(8);
        if (!StoreElement(probe, o.input_type, 0, values[i])) {
          std::fprintf(stderr, "vx_host_runner: line %llu: %s does not fit input type %u\n",
                       static_cast<unsigned long long>(line_number), FormatNumber(values[i]).c_str(), o.input_type);
          code = 2;
          break;
        }
      }
      if (code != 0) break;
      batch.insert(batch.end(), values.begin(), values.end());
      if (batch.size() / inputs >= o.multipredict) {
        if ((r = PredictBatch(predictor.Get(), o, batch, inputs, outputs)) < 0) code = Fail(host, "a prediction", r);
        batch.clear();
      }
    }
    if (code == 0 && !batch.empty() && (r = PredictBatch(predictor.Get(), o, batch, inputs, outputs)) < 0) {
      code = Fail(host, "a prediction", r);
    }
  }
  predictor.Reset();
  r = host.Framework().StepTo(object.Get(), kVxStateI, nullptr);
  if (r < 0 && code == 0) code = Fail(host, "stepping the object down", r);
  return code;
}

}  // namespace

int RunPredict(const RunnerOptions& o) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_regular_file(o.model_file, error)) {
    std::fprintf(stderr, "vx_host_runner: '%s' is not a model file\n", o.model_file.c_str());
    return 2;
  }
  if (ElementSize(o.input_type) == 0 || ElementSize(o.output_type) == 0) {
    std::fprintf(stderr, "vx_host_runner: the data type codes must be 10, 20, 30, 40, 60 or 70\n");
    return 2;
  }
  const bool temporary = o.root.empty();
  const std::string root = temporary ? MakeTemporaryFolder("vx_host_predict") : AbsolutePath(o.root);
  if (root.empty() || !MakeFolders(root + "/Boot") || !MakeFolders(root + "/Functions/RK52xx-Machine-Learning/Logs")) {
    std::fprintf(stderr, "vx_host_runner: cannot make the host root folders\n");
    return 1;
  }
  const std::string name = fs::path(o.model_file).filename().string();
  int code = 1;
  if (CopyFile(o.model_file, root + "/Boot/" + name)) {
    RunnerHost host;
    if (host.Start(root, o.module)) code = Predict(host, o, "[%VXBOOTDIR%]" + name);
    if (code == 1 || o.keep_root) std::fprintf(stderr, "host root: %s\n", root.c_str());
  }
  // A failure of the module keeps the root for its log file.
  if (temporary && !o.keep_root && code != 1) RemoveTree(root);
  return code;
}

}  // namespace vxrunner
