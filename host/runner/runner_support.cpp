// runner_support.cpp - folders, files and host start-up of the host runner.
#include "runner/runner_support.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runner/runner_report.h"
#include "vx_host/text_format.h"

namespace vxrunner {

namespace fs = std::filesystem;

std::string TemporaryFolderParent() {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; used as it is, it would put the temporary folders directly
  // under "/".
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string MakeTemporaryFolder(const char* prefix) {
  // mkdtemp overwrites the six X in place, so the pattern must be a writable string that ends with
  // them: prefix "vx_host_predict" without TMPDIR gives "/tmp/vx_host_predict_XXXXXX".
  std::string pattern = TemporaryFolderParent() + "/" + prefix + "_XXXXXX";
  const char* made = mkdtemp(&pattern[0]);
  return made != nullptr ? std::string(made) : std::string();
}

bool CopyTree(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::create_directories(to, error);
  // This merges: files of the same name are replaced, files found only in `to` stay.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "vx_host_runner: cannot copy '%s' to '%s': %s\n", from.c_str(), to.c_str(),
                 error.message().c_str());
    return false;
  }
  return true;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  // copy_file makes no folders, so the target's folder must exist; PredictorSession::Open makes
  // "Boot" before it copies the model there.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "vx_host_runner: cannot copy '%s' to '%s': %s\n", from.c_str(), to.c_str(),
                 error.message().c_str());
    return false;
  }
  return true;
}

void RemoveTree(const std::string& path) {
  std::error_code error;
  // MakeTemporaryFolder answers "" on failure, and such a path is skipped here. Errors are
  // dropped, so removal is best effort.
  if (!path.empty()) fs::remove_all(path, error);
}

bool MakeFolders(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  // create_directories returns false for a folder that already exists, so success is read from the
  // error code instead.
  return !error;
}

bool CheckModelFile(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::is_regular_file(status)) return true;
  const char* what = "it is no regular file";
  // The type is tested before `error`, so a missing path gets the plain words; the system's own
  // message is left for other failures, such as a folder that may not be searched.
  if (status.type() == fs::file_type::not_found) {
    what = "it does not exist";
  } else if (fs::is_directory(status)) {
    what = "it is a folder";
  } else if (error) {
    what = nullptr;
  }
  std::fprintf(stderr, "vx_host_runner: '%s' is not a model file: %s\n", path.c_str(),
               what != nullptr ? what : error.message().c_str());
  return false;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  // Cleared first, so that the message below cannot name an error left by an earlier call.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (in) bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // An empty file is a success with empty `bytes`; a file that does not open leaves `bytes`
  // untouched.
  if (!in.is_open() || in.bad()) {
    std::fprintf(stderr, "vx_host_runner: cannot read '%s'%s%s\n", path.c_str(), errno != 0 ? ": " : "",
                 errno != 0 ? std::strerror(errno) : "");
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  errno = 0;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The flush hands buffered bytes to the system before success is reported, so a full disk can
    // still be noticed here. On failure the block's end closes the stream before the file is
    // removed.
    if (out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) && out.flush()) return true;
  }
  const int why = errno;
  std::fprintf(stderr, "vx_host_runner: cannot write '%s'%s%s\n", path.c_str(), why != 0 ? ": " : "",
               why != 0 ? std::strerror(why) : "");
  std::error_code error;
  fs::remove(path, error);
  return false;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const fs::path p = fs::absolute(path, error);
  // Normalizing works on the text alone: "/w/a/../b" becomes "/w/b" without looking at links, and
  // the path need not exist.
  return error ? path : p.lexically_normal().string();
}

bool RunnerHost::Start(const std::string& root, const std::string& module) {
  root_ = root;
  VxResult r = platform_.Start(root);
  if (r < 0) {
    std::fprintf(stderr, "vx_host_runner: cannot start the host at root '%s' (%s)\n", root.c_str(),
                 DescribeHostResult(r).c_str());
    return false;
  }
  platform_.AddParent(kParentId, "Machine learning");
  // A borrowed pointer: it stays null when the platform did not start.
  task_ = platform_.AddTask(kTaskId, "Task 1");
  std::string error;
  r = vxhost::ModuleLibrary::Load(module, &library_, &error);
  if (r < 0) {
    std::fprintf(stderr, "vx_host_runner: cannot load module '%s' (%s): %s\n", module.c_str(),
                 DescribeHostResult(r).c_str(), error.c_str());
    return false;
  }
  return true;
}

std::string RunnerHost::ModuleVersionText() const {
  VxModuleVersion version{};
  // Needs a loaded library: valid only after Start returned true and before UnloadModule.
  library_->Control()->GetModuleVersion(&version);
  return vxhost::FormatText("%s %u.%u.%u.%u", library_->Control()->GetModuleFileName(), version.major, version.minor,
                            version.build, version.revision);
}

}  // namespace vxrunner
