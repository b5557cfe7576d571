// runner_support.h - what the host runner's two forms share: folders, a
// host with the module loaded, events, the log file and typed buffers.
#ifndef HOST_RUNNER_RUNNER_SUPPORT_H
#define HOST_RUNNER_RUNNER_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "VxCom.h"
#include "vx_host/event_logger.h"
#include "vx_host/host_platform.h"
#include "vx_host/module_library.h"

namespace vxrunner {

// The module's log file below a host root.
constexpr const char* kLogFileInRoot = "Functions/RK52xx-Machine-Learning/Logs/zorva.log";
// Ids the runner gives its host objects.
constexpr uint32_t kParentId = 0x03010001;
constexpr uint32_t kTaskId = 0x02010010;

struct RunnerOptions {
  std::string module;        // module file to load
  std::string root;          // host root; "" for a new temporary folder
  std::string example_root;  // the bundled example's root, copied to the host root
  bool keep_root = false;    // keep a temporary root at the end
  // predict form
  std::string model_file;
  std::string password;
  int32_t inputs = -1;   // expected dimensions; negative: not checked
  int32_t outputs = -1;
  uint16_t multipredict = 1;
  uint16_t concurrency = 1;
  uint32_t concurrency_id = 0;
  bool by_reference = false;
  uint32_t engine_id = 0;
  std::string engine_ref;
  uint8_t input_type = 70;
  uint8_t output_type = 70;
  int32_t trace_level = 7;  // every event passes
};

// A folder made for this run under TMPDIR (or /tmp), "" when that failed.
std::string MakeTemporaryFolder(const char* prefix);
// Copies the folder tree `from` into `to` (created); false with a message
// on stderr when that fails.
bool CopyTree(const std::string& from, const std::string& to);
bool CopyFile(const std::string& from, const std::string& to);
void RemoveTree(const std::string& path);
// Makes `path` and every folder above it.
bool MakeFolders(const std::string& path);
std::string AbsolutePath(const std::string& path);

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

 private:
  std::string root_;
  vxhost::HostPlatform platform_;
  vxhost::TaskObject* task_ = nullptr;
  std::unique_ptr<vxhost::ModuleLibrary> library_;
};

// "0x98110705"
std::string ResultText(VxResult r);
void PrintEvents(FILE* out, const std::vector<vxhost::EventRecord>& events);
// The last `count` lines of the log file (they start with a line break).
void PrintLogTail(FILE* out, const std::string& path, size_t count);

// Values of prediction buffers by data type code (10 to 70).
uint32_t ElementSize(uint8_t type);
// Stores `value` as element `index` of `buffer`; false for a value the type
// cannot hold (integers must be whole and in range).
bool StoreElement(std::vector<uint8_t>& buffer, uint8_t type, size_t index, double value);
double LoadElement(const std::vector<uint8_t>& buffer, uint8_t type, size_t index);
// The numbers of one text line, separated by commas or blanks, read
// without regard to the process locale; false with the bad token.
bool ParseNumbers(const std::string& line, std::vector<double>* values, std::string* bad);
// "%.17g" in the "C" locale.
std::string FormatNumber(double value);

int RunExample(const RunnerOptions& options);
int RunPredict(const RunnerOptions& options);

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_SUPPORT_H
