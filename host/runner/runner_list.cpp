// runner_list.cpp - what the module file is: the list form (its classes)
// and --version (its version and the library's).
#include <cstdio>

#include "runner/runner_forms.h"
#include "runner/runner_host_root.h"
#include "runner/runner_support.h"
#include "vx_host/text_format.h"
#include "zorva_core/core/library_version.h"

namespace vxrunner {

namespace {

// Loads the module into our host at a root of its own and prints its
// version line, then what `more` prints. The exit code.
int WithModule(const RunnerOptions& o, const char* prefix, void (*more)(const RunnerHost& host)) {
  HostRoot root;
  if (!root.Make(o.root, prefix)) return kExitFailure;
  RunnerHost host;
  if (!host.Start(root.Path(), o.module)) return kExitFailure;
  std::printf("module %s\n", host.ModuleVersionText().c_str());
  more(host);
  return kExitOk;
}

}  // namespace

int RunList(const RunnerOptions& o) {
  return WithModule(o, "vx_host_list", [](const RunnerHost& host) {
    for (const auto& c : host.Library().Classes()) {
      std::printf("class %s %s\n", vxhost::GuidToText(c.classId).c_str(), c.name.c_str());
    }
  });
}

int RunVersion(const RunnerOptions& o) {
  return WithModule(o, "vx_host_version", [](const RunnerHost&) {
    std::printf("library %s %s\n", kLibraryProductText, GetLibraryVersion().GetText());
  });
}

}  // namespace vxrunner
