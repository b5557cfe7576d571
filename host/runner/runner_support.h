// runner_support.h - what the host runner's forms share: folders and files,
// and our host with the module loaded.
#ifndef HOST_RUNNER_RUNNER_SUPPORT_H
#define HOST_RUNNER_RUNNER_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>

#include "VxCom.h"
#include "vx_host/host_platform.h"
#include "vx_host/module_library.h"

namespace vxrunner {

// The module's log file below a host root.
constexpr const char* kLogFileInRoot = "Functions/RK52xx-Machine-Learning/Logs/zorva.log";
// Ids the runner gives its host objects.
constexpr uint32_t kParentId = 0x03010001;
constexpr uint32_t kTaskId = 0x02010010;

// Where temporary folders are made: TMPDIR, or /tmp without it.
std::string TemporaryFolderParent();
// A folder made for this run under TemporaryFolderParent(), "" when that
// failed (errno says why).
std::string MakeTemporaryFolder(const char* prefix);
// Copies the folder tree `from` into `to` (created); false with a message
// on stderr when that fails.
bool CopyTree(const std::string& from, const std::string& to);
bool CopyFile(const std::string& from, const std::string& to);
void RemoveTree(const std::string& path);
// Makes `path` and every folder above it.
bool MakeFolders(const std::string& path);
std::string AbsolutePath(const std::string& path);
// True when `path` names a file (links followed); otherwise false with one
// line on stderr: "'<path>' is not a model file" and what it is instead.
bool CheckModelFile(const std::string& path);
// The whole file; false with a message on stderr when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes);
// Writes the file anew; false with a message on stderr (and no file left)
// when that fails.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

// Our host at a root with a parent and a task, and the module loaded.
class RunnerHost {
 public:
  // False, with the reason on stderr, when the host or the module cannot
  // be started.
  bool Start(const std::string& root, const std::string& module);
  // Releases the module library; every object must be released before.
  void UnloadModule() { library_.reset(); }

  vxhost::HostPlatform& Platform() { return platform_; }
  vxhost::ModuleFramework& Framework() { return platform_.Framework(); }
  const vxhost::ModuleLibrary& Library() const { return *library_; }
  vxhost::TaskObject* Task() { return task_; }
  const std::string& Root() const { return root_; }
  std::string LogFilePath() const { return root_ + "/" + kLogFileInRoot; }
  // "VxMachineLearningModel.qmx 22.6.8.0"
  std::string ModuleVersionText() const;

 private:
  std::string root_;
  vxhost::HostPlatform platform_;
  vxhost::TaskObject* task_ = nullptr;
  std::unique_ptr<vxhost::ModuleLibrary> library_;
};

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_SUPPORT_H
