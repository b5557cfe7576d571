// vx_host_runner.cpp - runs the machine-learning module in our host layer:
// the bundled example by default, predictions with any model file, a
// model's description, a model converted between its file forms, or the
// module's classes and version.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "VxMlModuleInterfaces.h"
#include "runner/runner_forms.h"
#include "runner/runner_options.h"
#include "runner/runner_signals.h"

namespace {

// Folder of the runner's own executable ("." when it cannot be told).
std::string RunnerFolder() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
  std::string path(self);
  return path.substr(0, path.rfind('/'));
}

int Run(const vxrunner::RunnerOptions& o) {
  switch (o.form) {
    case vxrunner::Form::kVersion: return vxrunner::RunVersion(o);
    case vxrunner::Form::kList: return vxrunner::RunList(o);
    case vxrunner::Form::kPredict: return vxrunner::RunPredict(o);
    case vxrunner::Form::kInfo: return vxrunner::RunInfo(o);
    case vxrunner::Form::kConvert: return vxrunner::RunConvert(o);
    case vxrunner::Form::kExample:
    case vxrunner::Form::kHelp: break;
  }
  return vxrunner::RunExample(o);
}

}  // namespace

int main(int argc, char** argv) {
  vxrunner::RunnerOptions o;
  o.module = RunnerFolder() + "/../src/VxMachineLearningModel/" + kVxMlModuleFileName;
  o.example_root = VX_RUNNER_EXAMPLE_ROOT;
  if (!vxrunner::ParseArguments(argc, argv, &o)) return vxrunner::kExitUsage;
  if (o.form == vxrunner::Form::kHelp) {
    vxrunner::PrintUsage(stdout);
    return vxrunner::kExitOk;
  }
  // Every form below may make a temporary host root: a signal ends the run
  // only after the form has stepped its object down and removed the root.
  vxrunner::CatchStopSignals();
  const int code = Run(o);
  vxrunner::EndByStopSignal();
  // Outputs lost on a full disk must not end in success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "vx_host_runner: writing standard output failed\n");
    return code == vxrunner::kExitOk ? vxrunner::kExitFailure : code;
  }
  return code;
}
