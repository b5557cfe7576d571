// root_path.h - resolving and opening paths inside a root folder, refusing
// every path that would leave it.
#ifndef HOST_VX_HOST_ROOT_PATH_H
#define HOST_VX_HOST_ROOT_PATH_H

#include <string>
#include <vector>

#include "VxCom.h"

namespace vxhost {

// A root folder held open by descriptor, so that resolution and opening work
// relative to it whatever the process's current folder is.
class RootFolder {
 public:
  RootFolder() = default;
  ~RootFolder();
  RootFolder(const RootFolder&) = delete;
  RootFolder& operator=(const RootFolder&) = delete;

  // Opens `path` (an existing folder) as the root; kVxErrNotFound otherwise.
  VxResult Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Canonical absolute path of the root ("" before Open).
  const std::string& RealPath() const { return real_; }

  // Resolves `path` relative to the folder `base` (components below the
  // root) into components below the root without ".", ".." or symbolic
  // links. Separators are '/' and '\'. Refused with kVxErrAccessDenied:
  // absolute paths (leading separator or a drive prefix such as "C:"), ".."
  // above the root, and symbolic links whose target lies outside it. A
  // symbolic link inside the root is followed (at most 40 in one path).
  // Empty path: kVxErrInvalidArg. A missing folder before the last
  // component: kVxErrNotFound.
  VxResult Resolve(const std::string& path, const std::vector<std::string>& base,
                   std::vector<std::string>* components) const;

  // Opens resolved components with open(2) `flags` (O_NOFOLLOW and
  // O_CLOEXEC added): each folder is opened without following links, so a
  // link swapped in after Resolve is refused, not followed. Only regular
  // files are opened (a folder, device or pipe gives kVxErrInvalidArg).
  VxResult OpenResolved(const std::vector<std::string>& components, int flags, int* fd) const;

 private:
  int fd_ = -1;
  std::string real_;
};

// Joins components with '/'.
std::string JoinComponents(const std::vector<std::string>& components);

}  // namespace vxhost

#endif  // HOST_VX_HOST_ROOT_PATH_H
