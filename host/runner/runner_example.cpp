// runner_example.cpp - the runner's bundled example: an iris classifier
// served by the prediction-interface class to a few control-program calls,
// and by the cyclic class on its data areas for a number of task cycles.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VxMlModuleInterfaces.h"
#include "VxObject.h"
#include "runner/runner_forms.h"
#include "runner/runner_host_root.h"
#include "runner/runner_report.h"
#include "runner/runner_support.h"
#include "vx_host/init_para_list.h"
#include "vx_host/text_format.h"
#include "vx_host/vx_ref.h"

namespace vxrunner {

namespace {

// Runs the module from start to unload: makes a host root with the example's files, starts the
// host, and creates one object for direct calls and one for the cyclic task. Each object must be
// created and stepped up before it is used. All steps report through Check into one failure
// counter owned by RunExample, and a failure in one object's part does not stop the other's. Both
// objects are stepped down and released before the module is unloaded; events, traces and the
// log's tail are printed after that. The counter decides the exit code and whether the root is
// marked failed.
constexpr uint32_t kPredictorId = 0x03020001;
constexpr uint32_t kCyclicId = 0x03020002;
constexpr const char* kModelPath = "[%VXMLFUNCDIR%]Models/iris_classifier.xml";
constexpr uint32_t kInputs = 4;
constexpr uint32_t kOutputs = 3;
constexpr uint64_t kFreeCycles = 1000;
constexpr size_t kLogTail = 8;

// Sepal length, sepal width, petal length, petal width (cm).
const double kSamples[][kInputs] = {
    {5.1, 3.5, 1.4, 0.2},
    {6.4, 3.2, 4.5, 1.5},
    {6.3, 3.3, 6.0, 2.5},
    {5.9, 3.0, 5.1, 1.8},
};
// Indexed by the position of the largest output, so the order must follow the model's outputs.
const char* const kSpecies[kOutputs] = {"setosa", "versicolor", "virginica"};

std::string Numbers(const double* values, uint32_t count) {
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0) text += ", ";
    text += vxhost::FormatText("%.6f", values[i]);
  }
  return text;
}

// The strict comparison keeps the first of equal values: {0.2, 0.5, 0.5} gives 1. A count of 0
// also gives 0.
uint32_t Largest(const double* values, uint32_t count) {
  uint32_t best = 0;
  for (uint32_t i = 1; i < count; ++i) {
    if (values[i] > values[best]) best = i;
  }
  return best;
}

// Only negative results are failures; zero and positive ones pass. The return value lets callers
// chain steps with && and ||, so a step that depends on a failed one is skipped and not counted.
bool Check(const char* what, VxResult r, int* failures) {
  if (r >= 0) return true;
  std::printf("  %s failed: %s\n", what, DescribeHostResult(r).c_str());
  ++*failures;
  return false;
}

void ServePredictions(RunnerHost& host, IVxObject* object, int* failures) {
  vxhost::VxRef<IVxMlPrediction> p = vxhost::QueryAs<IVxMlPrediction>(object, kVxIidMlPrediction);
  if (!p) {
    // No call failed with a code here, so one is supplied to have the missing interface printed
    // and counted like other failures.
    Check("asking for the prediction interface", kVxErrNoInterface, failures);
    return;
  }
  char name[64] = {};
  uint32_t length = 0, inputs = 0, outputs = 0, concurrency = 0;
  bool fp64 = false, fp32 = false;
  // The chain ends at the first failed query, so at most one failure is counted here.
  if (!Check("GetModelName", p->GetModelName(name, sizeof(name), &length), failures) ||
      !Check("GetInputDim", p->GetInputDim(&inputs), failures) ||
      !Check("GetOutputDim", p->GetOutputDim(&outputs), failures) ||
      !Check("GetMaxConcurrency", p->GetMaxConcurrency(&concurrency), failures) ||
      !Check("CheckSupportedIODataTypes", p->CheckSupportedIODataTypes(70, 70, &fp64), failures) ||
      !Check("CheckSupportedIODataTypes", p->CheckSupportedIODataTypes(60, 60, &fp32), failures)) {
    return;
  }
  std::printf("  model type %s, %u inputs, %u outputs, maximum concurrency %u, fp64 %s, fp32 %s\n", name, inputs,
              outputs, concurrency, fp64 ? "yes" : "no", fp32 ? "yes" : "no");
  char classes[128] = {};
  int64_t class_count = 0;
  // Not passed through Check: a model without these attributes just prints no line and counts no
  // failure.
  if (p->GetCustomAttribute_str("classNames", classes, sizeof(classes), &length) >= 0 &&
      p->GetCustomAttribute_int64("classCount", &class_count) >= 0) {
    std::printf("  custom attributes: classNames '%s', classCount %lld\n", classes,
                static_cast<long long>(class_count));
  }

  for (uint32_t s = 0; s < sizeof(kSamples) / sizeof(kSamples[0]); ++s) {
    double out[kOutputs] = {};
    // Two concurrency ids: each has its own working buffers in the engine.
    if (!Check("Predict", p->Predict(kSamples[s], kInputs, 70, out, kOutputs, 70, 0, s % 2), failures)) return;
    std::printf("  Predict [%s] -> [%s]: %s\n", Numbers(kSamples[s], kInputs).c_str(), Numbers(out, kOutputs).c_str(),
                kSpecies[Largest(out, kOutputs)]);
  }
  float in32[kInputs];
  float out32[kOutputs] = {};
  // The second sample again, as floats for data type 60, so the printed result can be compared
  // with the fp64 line above.
  for (uint32_t i = 0; i < kInputs; ++i) in32[i] = static_cast<float>(kSamples[1][i]);
  if (Check("Predict fp32", p->Predict(in32, kInputs, 60, out32, kOutputs, 60, 0, 0), failures)) {
    std::printf("  Predict in fp32 -> [%.6f, %.6f, %.6f]\n", out32[0], out32[1], out32[2]);
  }

  // A call with a sample of three values: refused, outputs zeroed, events.
  const size_t events_before = host.Platform().Events().Events().size();
  // Filled with ones so that zeroing by the refused call shows in the printout.
  double out[kOutputs] = {1, 1, 1};
  // The refusal is the expected outcome, so the result is printed and not given to Check, which
  // would count it as a failure.
  const VxResult r = p->Predict(kSamples[0], 3, 70, out, kOutputs, 70, 0, 0);
  std::printf("  Predict with 3 inputs -> %s, outputs [%s], %zu events\n", DescribeHostResult(r).c_str(),
              Numbers(out, kOutputs).c_str(), host.Platform().Events().Events().size() - events_before);
}

// Works on mapped memory: area 0 takes the inputs, 4 * 8 = 32 bytes, and area 1 gives the outputs,
// 3 * 8 = 24 bytes. Both are unmapped before the caller steps the object down.
void RunCycles(RunnerHost& host, IVxObject* object, int* failures) {
  void* in = nullptr;
  void* out = nullptr;
  if (!Check("mapping the input area", host.Framework().MapDataArea(object, 0, 0, kInputs * 8, &in), failures)) {
    return;
  }
  if (Check("mapping the output area", host.Framework().MapDataArea(object, 1, 0, kOutputs * 8, &out), failures)) {
    for (uint32_t s = 0; s < sizeof(kSamples) / sizeof(kSamples[0]); ++s) {
      // The input must be in the area before the cycle runs, and the output is copied out only
      // after it.
      std::memcpy(in, kSamples[s], sizeof(kSamples[s]));
      // Leaves the loop rather than the function, so the areas are still unmapped below.
      if (!Check("a task cycle", host.Task()->RunCycles(1), failures)) break;
      double result[kOutputs];
      std::memcpy(result, out, sizeof(result));
      std::printf("  cycle %llu: input area [%s] -> output area [%s]: %s\n",
                  static_cast<unsigned long long>(host.Task()->CyclesRun()), Numbers(kSamples[s], kInputs).c_str(),
                  Numbers(result, kOutputs).c_str(), kSpecies[Largest(result, kOutputs)]);
    }
    // The task's counter keeps running, so the difference gives the failures of the free cycles
    // alone.
    const uint64_t failed_before = host.Task()->FailedCalls();
    // Nothing writes the input area in between, so these cycles work on the sample copied last.
    Check("the task cycles", host.Task()->RunCycles(kFreeCycles), failures);
    std::printf("  %llu more cycles on the last input, %llu failed\n", static_cast<unsigned long long>(kFreeCycles),
                static_cast<unsigned long long>(host.Task()->FailedCalls() - failed_before));
    host.Framework().UnmapDataArea(object, 1, out);
  }
  // Reached also when mapping the output area failed, since the input area is mapped by then.
  host.Framework().UnmapDataArea(object, 0, in);
}

}  // namespace

int RunExample(const RunnerOptions& o) {
  HostRoot root;
  // The root must exist before the tree is copied into it. On a failure the root's destructor
  // finishes it.
  if (!root.Make(o.root, "vx_host_example") || !CopyTree(o.example_root, root.Path())) return kExitFailure;
  std::printf("host root %s (a copy of %s)\n", root.Path().c_str(), o.example_root.c_str());

  int failures = 0;
  {
    // The inner block ends the host's life before root.Finish below may remove the folder it works
    // in.
    RunnerHost host;
    if (!host.Start(root.Path(), o.module)) return kExitFailure;
    std::printf("module %s\n", host.ModuleVersionText().c_str());
    for (const auto& c : host.Library().Classes()) {
      std::printf("class %s %s\n", vxhost::GuidToText(c.classId).c_str(), c.name.c_str());
    }

    std::printf("\nprediction-interface class, object 'Predictor' with model %s\n", kModelPath);
    vxhost::VxRef<IVxObject> predictor;
    vxhost::InitParaListBuilder plist;
    plist.AddText(0x10, kModelPath, 256)
        .AddI32(0x21, kInputs)
        .AddI32(0x22, kOutputs)
        .AddU16(0x31, 1)
        .AddU16(0x32, 2)
        .AddI32(kVxParaTraceLevel, 7);
    // Stepping is tried only on an object that was created. If either step fails, the predictions
    // are skipped and the run goes on to the cyclic class.
    if (Check("creating the object",
              host.Framework().CreateObject(host.Library(), kVxClsidMlModel, kPredictorId, "Predictor", kParentId,
                                            &predictor),
              &failures) &&
        Check("stepping it to state 8", host.Framework().StepTo(predictor.Get(), kVxStateO, plist.List()), &failures)) {
      ServePredictions(host, predictor.Get(), &failures);
    }

    std::printf("\ncyclic class on raw data areas, object 'Cyclic' on task 0x%08X\n", kTaskId);
    vxhost::VxRef<IVxObject> cyclic;
    vxhost::InitParaListBuilder clist;
    // Both data types are 70, matching the doubles that RunCycles copies in and out of the areas.
    clist.AddU64(0x1, kInputs)
        .AddU64(0x2, kOutputs)
        .AddU8(0x3, 70)
        .AddU8(0x4, 70)
        .AddText(0x10, kModelPath, 256)
        .AddU32(kVxParaTaskObjectId, kTaskId)
        .AddI32(kVxParaTraceLevel, 4);
    if (Check("creating the object",
              host.Framework().CreateObject(host.Library(), kVxClsidMlModelCycal, kCyclicId, "Cyclic", kParentId,
                                            &cyclic),
              &failures) &&
        Check("stepping it to state 8", host.Framework().StepTo(cyclic.Get(), kVxStateO, clist.List()), &failures)) {
      RunCycles(host, cyclic.Get(), &failures);
    }

    std::printf("\nstepping both objects down to state 1\n");
    // The reference is empty when creation failed. An object that was created is stepped down even
    // if stepping it up failed.
    if (cyclic) Check("stepping 'Cyclic' down", host.Framework().StepTo(cyclic.Get(), kVxStateI, nullptr), &failures);
    if (predictor) {
      Check("stepping 'Predictor' down", host.Framework().StepTo(predictor.Get(), kVxStateI, nullptr), &failures);
    }
    // The references go before the unload, because releasing an object runs code of the module.
    cyclic.Reset();
    predictor.Reset();
    host.UnloadModule();

    std::printf("\nhost events:\n");
    PrintEvents(stdout, host.Platform().Events().Events());
    std::printf("traces:\n");
    for (const auto& t : host.Platform().Server().Traces()) std::printf("  [0x%02X] %s\n", t.level, t.text.c_str());
    std::printf("\nlog file %s, last entries:\n", host.LogFilePath().c_str());
    const std::vector<LogEntry> entries = ReadLogEntries(host.LogFilePath());
    // Sizes are compared before subtracting because size_t would wrap below zero: 20 entries start
    // at 12, 5 entries start at 0.
    for (size_t i = entries.size() > kLogTail ? entries.size() - kLogTail : 0; i < entries.size(); ++i) {
      std::printf("  %s\n", entries[i].line.c_str());
    }
    if (root.IsTemporary() && !o.keep_root) {
      std::printf("(the temporary host root is removed at the end; --keep keeps it)\n");
    }
  }
  if (failures != 0) {
    std::printf("\n%d step(s) failed\n", failures);
    // Must come before Finish, which looks at the mark when it decides whether to keep a temporary
    // root.
    root.MarkFailed();
  }
  root.Finish(o.keep_root);
  return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace vxrunner
