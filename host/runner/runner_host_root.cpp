// runner_host_root.cpp - making and removing the host root of a run.
#include "runner/runner_host_root.h"

#include <cstdio>

#include "runner/runner_report.h"
#include "runner/runner_support.h"

namespace vxrunner {

bool HostRoot::Make(const std::string& given, const char* prefix) {
  temporary_ = given.empty();
  path_ = temporary_ ? MakeTemporaryFolder(prefix) : AbsolutePath(given);
  if (path_.empty() || !MakeFolders(path_)) {
    std::fprintf(stderr, "vx_host_runner: cannot make the host root folder '%s'\n",
                 temporary_ ? prefix : path_.c_str());
    finished_ = true;
    return false;
  }
  return true;
}

void HostRoot::Finish(bool keep) {
  if (finished_ || path_.empty()) return;
  finished_ = true;
  if (!temporary_) return;
  if (keep) {
    std::fprintf(stderr, "vx_host_runner: host root kept: %s\n", path_.c_str());
  } else if (failed_ && LogWorthReading(path_ + "/" + kLogFileInRoot)) {
    std::fprintf(stderr, "vx_host_runner: host root kept for its log file: %s/%s\n", path_.c_str(), kLogFileInRoot);
  } else {
    RemoveTree(path_);
  }
}

}  // namespace vxrunner
