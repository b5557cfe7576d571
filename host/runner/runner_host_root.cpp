// runner_host_root.cpp - making and removing the host root of a run.
#include "runner/runner_host_root.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "runner/runner_report.h"
#include "runner/runner_support.h"

namespace vxrunner {

// Makes the folder a run works in and settles at the end whether it stays. An empty given path
// selects a temporary folder, and Finish later removes only such a folder. After a failed Make the
// path is cleared and the root counts as finished, so the destructor's Finish does nothing.
bool HostRoot::Make(const std::string& given, const char* prefix) {
  temporary_ = given.empty();
  std::error_code error;
  if (temporary_) {
    path_ = MakeTemporaryFolder(prefix);
    if (path_.empty()) error = std::error_code(errno, std::generic_category());
  } else {
    path_ = AbsolutePath(given);
    std::filesystem::create_directories(path_, error);
  }
  if (error) {
    if (temporary_) {
      std::fprintf(stderr, "vx_host_runner: cannot make a temporary host root folder in '%s' (TMPDIR): %s\n",
                   TemporaryFolderParent().c_str(), error.message().c_str());
    } else {
      std::fprintf(stderr, "vx_host_runner: cannot make the host root folder '%s': %s\n", path_.c_str(),
                   error.message().c_str());
    }
    path_.clear();
    finished_ = true;
    return false;
  }
  return true;
}

void HostRoot::Finish(bool keep) {
  // The destructor calls Finish again after an explicit call, and this check makes that second
  // call harmless.
  if (finished_ || path_.empty()) return;
  finished_ = true;
  if (!temporary_) return;
  if (keep) {
    // An explicit keep comes first, so the log is examined only for failed runs without it.
    std::fprintf(stderr, "vx_host_runner: host root kept: %s\n", path_.c_str());
  } else if (failed_ && LogWorthReading(path_ + "/" + kLogFileInRoot)) {
    std::fprintf(stderr, "vx_host_runner: host root kept for its log file: %s/%s\n", path_.c_str(), kLogFileInRoot);
  } else {
    RemoveTree(path_);
  }
}

}  // namespace vxrunner
