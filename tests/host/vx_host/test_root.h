// test_root.h - a fresh temporary host root folder per test.
#ifndef TESTS_HOST_VX_HOST_TEST_ROOT_H
#define TESTS_HOST_VX_HOST_TEST_ROOT_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace vxhost_test {

// Made under TMPDIR (or /tmp) and removed with everything in it.
class TestRoot {
 public:
  // mkdtemp writes the final name over the six X characters, so it needs a writable, null-ended
  // buffer; a string literal would not do.
  TestRoot() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/vx_host_test_XXXXXX";
    char* made = mkdtemp(&pattern[0]);
    // An empty path_ records that mkdtemp failed, and the destructor then removes nothing.
    path_ = made != nullptr ? made : "";
  }
  ~TestRoot() {
    // The single quotes keep a TMPDIR with spaces one argument for the shell.
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  const std::string& Path() const { return path_; }
  std::string At(const std::string& relative) const { return path_ + "/" + relative; }

  // Makes every folder of `relative` below the root.
  void MakeFolders(const std::string& relative) const {
    std::string at;
    // The index runs one past the end so that the last folder is made too: "a/b" makes "a" at
    // index 1 and "a/b" at index 3.
    for (size_t i = 0; i <= relative.size(); ++i) {
      if (i == relative.size() || relative[i] == '/') {
        // The result is ignored, so a folder that already exists is no error.
        mkdir(At(at).c_str(), 0755);
      }
      if (i < relative.size()) at.push_back(relative[i]);
    }
  }
  void WriteFile(const std::string& relative, const std::string& content) const {
    const size_t slash = relative.rfind('/');
    if (slash != std::string::npos) MakeFolders(relative.substr(0, slash));
    // The temporary stream closes at the end of this statement, so a read after it sees the whole
    // content.
    std::ofstream(At(relative), std::ios::binary) << content;
  }
  std::string ReadFile(const std::string& relative) const {
    std::ifstream in(At(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

}  // namespace vxhost_test

#endif  // TESTS_HOST_VX_HOST_TEST_ROOT_H
