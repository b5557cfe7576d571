// vx_host_runner.cpp - loads a module into our host layer and lists its
// classes; driving the module's objects comes together with the module.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "VxMlModuleInterfaces.h"
#include "vx_host/host_platform.h"
#include "vx_host/module_library.h"
#include "vx_host/text_format.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: vx_host_runner [--root DIR] [--module FILE]\n"
               "  --root DIR     host root folder (files resolve below DIR/Boot); default vx_host_root beside the runner\n"
               "  --module FILE  module library to load; default the module built beside the runner\n");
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

}  // namespace

int main(int argc, char** argv) {
  // Defaults inside the build tree: the root beside the runner, the module
  // where the module's build puts it.
  std::string root = RunnerFolder() + "/vx_host_root";
  std::string module = RunnerFolder() + "/../src/VxMachineLearningModel/" + kVxMlModuleFileName;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--root") == 0 && has_value) {
      root = argv[++i];
    } else if (std::strcmp(argv[i], "--module") == 0 && has_value) {
      module = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }

  vxhost::HostPlatform platform;
  VxResult r = platform.Start(root);
  if (r < 0) {
    std::fprintf(stderr, "cannot start the host at root '%s' (0x%08X)\n", root.c_str(), static_cast<uint32_t>(r));
    return 1;
  }
  std::unique_ptr<vxhost::ModuleLibrary> library;
  std::string error;
  r = vxhost::ModuleLibrary::Load(module, &library, &error);
  if (r < 0) {
    std::fprintf(stderr, "cannot load module '%s' (0x%08X): %s\n", module.c_str(), static_cast<uint32_t>(r),
                 error.c_str());
    return 1;
  }
  VxModuleVersion version{};
  library->Control()->GetModuleVersion(&version);
  std::printf("module %s %u.%u.%u.%u\n", library->Control()->GetModuleFileName(), version.major, version.minor,
              version.build, version.revision);
  for (const auto& c : library->Classes()) {
    std::printf("class %s %s\n", vxhost::GuidToText(c.classId).c_str(), c.name.c_str());
  }
  library.reset();
  return 0;
}
