// module_file_test.cpp - what the module file exports and imports: only its
// two entry points, and from outside only the C and math libraries, SLEEF,
// libsvm and the host's VxOsSys functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// Field `index` (0-based) of each non-empty line.
std::set<std::string> Column(const std::string& text, size_t index) {
  std::set<std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    for (size_t i = 0; words >> word; ++i) {
      if (i == index) values.insert(word);
    }
  }
  return values;
}

bool IsSanitizerName(const std::string& s) {
  return s.rfind("__asan", 0) == 0 || s.rfind("__ubsan", 0) == 0 || s.rfind("__sanitizer", 0) == 0 ||
         s.rfind("__lsan", 0) == 0 || s.rfind("libasan", 0) == 0 || s.rfind("libubsan", 0) == 0;
}

// In a sanitizer build the sanitizer's runtime supplies operator new and
// delete and intercepts __cxa_atexit for every module, so the module
// imports them.
bool SanitizerSuppliesAllocation(const std::string& name) {
#if defined(__SANITIZE_ADDRESS__)
  return name.rfind("_Znw", 0) == 0 || name.rfind("_Zna", 0) == 0 || name.rfind("_Zdl", 0) == 0 ||
         name.rfind("_Zda", 0) == 0 || name == "__cxa_atexit";
#else
  (void)name;
  return false;
#endif
}

TEST(ModuleFileTest, ExportsOnlyTheTwoEntryPoints) {
  const std::string path = VX_ML_MODULE_PATH;
  ASSERT_NE(path.find("/VxMachineLearningModel.qmx"), std::string::npos);
  std::set<std::string> exported;
  for (const std::string& s : Column(RunCommand("nm -D --defined-only '" + path + "'"), 2)) {
    if (!IsSanitizerName(s)) exported.insert(s);
  }
  EXPECT_EQ(exported, (std::set<std::string>{"DllGetVxCtrl", "DllMain"}));
}

TEST(ModuleFileTest, ImportsOnlyTheCLibrarySleefLibsvmAndVxOsSys) {
  const std::string path = VX_ML_MODULE_PATH;
  const std::string dynamic = RunCommand("readelf -d '" + path + "'");
  std::set<std::string> needed;
  std::istringstream lines(dynamic);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("Shared library: [");
    if (at != std::string::npos) needed.insert(line.substr(at + 17, line.find(']', at) - at - 17));
  }
  const std::set<std::string> allowed = {"libVxOsSys.so", "libc.so.6",   "libm.so.6", "libsleef.so.3",
                                         "libsvm.so.3",   "ld-linux-x86-64.so.2"};
  EXPECT_TRUE(needed.count("libVxOsSys.so"));
  for (const std::string& n : needed) EXPECT_TRUE(allowed.count(n) || IsSanitizerName(n)) << n;

  // Undefined symbols: the host's functions among the four, and nothing of
  // the C++ runtime (it is linked in). Weak references need no library.
  std::set<std::string> vx;
  std::istringstream undefined(RunCommand("nm -D --undefined-only '" + path + "'"));
  while (std::getline(undefined, line)) {
    std::istringstream words(line);
    std::string kind, name;
    words >> kind >> name;
    if (kind != "U") continue;
    const std::string base = name.substr(0, name.find('@'));
    if (base.rfind("Vx", 0) == 0 || base.rfind("Os", 0) == 0) vx.insert(base);
    const bool from_libc = name.find("@GLIBC_") != std::string::npos;  // __cxa_atexit is the C library's
    if (SanitizerSuppliesAllocation(base)) continue;
    EXPECT_FALSE(!from_libc && (base.rfind("_Z", 0) == 0 || base.rfind("__cxa", 0) == 0 ||
                                base.rfind("_Unwind", 0) == 0))
        << name;
  }
  const std::set<std::string> host = {"VxMemAllocate", "VxMemFree", "VxMemReallocate", "OsGetModuleInfo"};
  for (const std::string& s : vx) EXPECT_TRUE(host.count(s)) << s;
  EXPECT_TRUE(vx.count("VxMemAllocate"));
  EXPECT_TRUE(vx.count("VxMemFree"));
}

}  // namespace
