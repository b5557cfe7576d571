// vx_host_runner.cpp - runs the machine-learning module in our host layer:
// the bundled example by default, or predictions with any model file.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "VxMlModuleInterfaces.h"
#include "runner/runner_support.h"
#include "vx_host/host_platform.h"
#include "vx_host/module_library.h"
#include "vx_host/text_format.h"

namespace {

void Usage() {
  std::fprintf(
      stderr,
      "usage: vx_host_runner [--module FILE] [--root DIR] [--example DIR] [--keep]\n"
      "         runs the bundled example: a copy of the example's host root, the prediction-interface\n"
      "         class answering a few predictions and the cyclic class running task cycles\n"
      "       vx_host_runner [--module FILE] predict MODEL_FILE [options] < samples\n"
      "         one sample a line on standard input (values separated by commas or blanks),\n"
      "         one line of outputs a sample on standard output\n"
      "       vx_host_runner [--module FILE] list\n"
      "         lists the module's classes\n"
      "  --module FILE        module file; default the module built beside the runner\n"
      "  --root DIR           host root to use instead of a new temporary folder\n"
      "  --example DIR        the example's host root to copy; default examples/host_root of the source tree\n"
      "  --keep               keep a temporary host root\n"
      "predict options:\n"
      "  --password TEXT      password of an encrypted ZRQ container\n"
      "  --inputs N           expected number of inputs (default: not checked)\n"
      "  --outputs N          expected number of outputs (default: not checked)\n"
      "  --multipredict N     multipredict count, also the samples handed over a call (default 1)\n"
      "  --concurrency N      maximum concurrency (default 1)\n"
      "  --concurrency-id N   concurrency id of the predictions (default 0)\n"
      "  --engine ID          engine id of the predictions (default 0)\n"
      "  --engine-ref TEXT    predict by engine reference instead\n"
      "  --input-type CODE    input data type code: 10, 20, 30, 40, 60, 70 (default 70)\n"
      "  --output-type CODE   output data type code (default 70)\n"
      "  --trace-level N      the object's trace level (default 7: every event)\n");
}

// Folder of the runner's own executable ("." when it cannot be told).
std::string RunnerFolder() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
  std::string path(self);
  return path.substr(0, path.rfind('/'));
}

template <typename T>
bool ParseInteger(const char* text, T* value) {
  const char* end = text + std::strlen(text);
  long long v = 0;
  const auto r = std::from_chars(text, end, v);
  if (r.ec != std::errc() || r.ptr != end || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
      v > static_cast<long long>(std::numeric_limits<T>::max())) {
    std::fprintf(stderr, "vx_host_runner: '%s' is not a valid number here\n", text);
    return false;
  }
  *value = static_cast<T>(v);
  return true;
}

int ListClasses(const vxrunner::RunnerOptions& o) {
  const std::string root = o.root.empty() ? vxrunner::MakeTemporaryFolder("vx_host_list") : o.root;
  int code = 1;
  {
    vxrunner::RunnerHost host;
    if (host.Start(root, o.module)) {
      VxModuleVersion version{};
      host.Library().Control()->GetModuleVersion(&version);
      std::printf("module %s %u.%u.%u.%u\n", host.Library().Control()->GetModuleFileName(), version.major,
                  version.minor, version.build, version.revision);
      for (const auto& c : host.Library().Classes()) {
        std::printf("class %s %s\n", vxhost::GuidToText(c.classId).c_str(), c.name.c_str());
      }
      code = 0;
    }
  }
  if (o.root.empty()) vxrunner::RemoveTree(root);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  vxrunner::RunnerOptions o;
  o.module = RunnerFolder() + "/../src/VxMachineLearningModel/" + kVxMlModuleFileName;
  o.example_root = VX_RUNNER_EXAMPLE_ROOT;
  std::string command;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    bool takes_value = true;
    if (std::strcmp(a, "--module") == 0 && v != nullptr) {
      o.module = v;
    } else if (std::strcmp(a, "--root") == 0 && v != nullptr) {
      o.root = v;
    } else if (std::strcmp(a, "--example") == 0 && v != nullptr) {
      o.example_root = v;
    } else if (std::strcmp(a, "--password") == 0 && v != nullptr) {
      o.password = v;
    } else if (std::strcmp(a, "--inputs") == 0 && v != nullptr) {
      ok = ParseInteger(v, &o.inputs);
    } else if (std::strcmp(a, "--outputs") == 0 && v != nullptr) {
      ok = ParseInteger(v, &o.outputs);
    } else if (std::strcmp(a, "--multipredict") == 0 && v != nullptr) {
      ok = ParseInteger(v, &o.multipredict);
    } else if (std::strcmp(a, "--concurrency") == 0 && v != nullptr) {
      ok = ParseInteger(v, &o.concurrency);
    } else if (std::strcmp(a, "--concurrency-id") == 0 && v != nullptr) {
      ok = ParseInteger(v, &o.concurrency_id);
    } else if (std::strcmp(a, "--engine") == 0 && v != nullptr) {
      ok = ParseInteger(v, &o.engine_id);
    } else if (std::strcmp(a, "--engine-ref") == 0 && v != nullptr) {
      o.engine_ref = v;
      o.by_reference = true;
    } else if (std::strcmp(a, "--input-type") == 0 && v != nullptr) {
      ok = ParseInteger(v, &o.input_type);
    } else if (std::strcmp(a, "--output-type") == 0 && v != nullptr) {
      ok = ParseInteger(v, &o.output_type);
    } else if (std::strcmp(a, "--trace-level") == 0 && v != nullptr) {
      ok = ParseInteger(v, &o.trace_level);
    } else {
      takes_value = false;
      if (std::strcmp(a, "--keep") == 0) {
        o.keep_root = true;
      } else if (command.empty() && std::strcmp(a, "predict") == 0 && v != nullptr) {
        command = a;
        o.model_file = v;
        ++i;
      } else if (command.empty() && std::strcmp(a, "list") == 0) {
        command = a;
      } else {
        if (std::strcmp(a, "--help") != 0 && std::strcmp(a, "-h") != 0) {
          std::fprintf(stderr, "vx_host_runner: unexpected argument '%s'\n", a);
        }
        Usage();
        return 2;
      }
    }
    if (!ok) return 2;
    if (takes_value) ++i;
  }
  if (command == "predict") return vxrunner::RunPredict(o);
  if (command == "list") return ListClasses(o);
  return vxrunner::RunExample(o);
}
