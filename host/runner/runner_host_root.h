// runner_host_root.h - the host root folder of one run: a new temporary
// folder, removed at the end, or the folder given with --root, left as it is.
#ifndef HOST_RUNNER_RUNNER_HOST_ROOT_H
#define HOST_RUNNER_RUNNER_HOST_ROOT_H

#include <string>

namespace vxrunner {

class HostRoot {
 public:
  HostRoot() = default;
  // Finish(false) when the run did not finish the root itself.
  ~HostRoot() { Finish(false); }
  HostRoot(const HostRoot&) = delete;
  HostRoot& operator=(const HostRoot&) = delete;

  // The folder `given` (made when missing), or a new temporary folder
  // "<prefix>_XXXXXX" when `given` is empty. False, with the reason on
  // stderr, when it cannot be made.
  bool Make(const std::string& given, const char* prefix);
  const std::string& Path() const { return path_; }
  bool IsTemporary() const { return temporary_; }

  // The end of the run. A temporary root is removed unless `keep` (--keep)
  // or the run failed (MarkFailed) and its log file holds an error or a
  // warning worth reading; a temporary root that stays is named on stderr.
  // A given root stays as it is. Only the first call does anything.
  void Finish(bool keep);
  void MarkFailed() { failed_ = true; }

 private:
  std::string path_;
  bool temporary_ = false;
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_HOST_ROOT_H
