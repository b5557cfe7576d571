// layering_test.cpp - the library's folders include only what lies below
// them, so a new family never makes the model layer depend on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Library includes of every source under src/zorva_core/<folder> that name a
// folder outside `allowed`.
std::vector<std::string> ForeignIncludes(const std::string& folder, const std::vector<std::string>& allowed) {
  std::vector<std::string> found;
  // Plain string matching: GCC 12's std::regex trips -Wmaybe-uninitialized
  // in sanitizer builds.
  const std::string prefix = "#include \"zorva_core/";
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(ZORVA_SOURCE_DIR) / "src/zorva_core" / folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      const size_t slash = line.find('/', prefix.size());
      if (slash == std::string::npos) continue;  // a file directly below zorva_core/
      const std::string included = line.substr(prefix.size(), slash - prefix.size());
      bool ok = false;
      for (const auto& a : allowed) ok = ok || included == a;
      if (!ok) found.push_back(entry.path().filename().string() + ": " + line);
    }
  }
  return found;
}

TEST(LayeringTest, EachFolderIncludesOnlyTheLayersBelowIt) {
  struct Case {
    const char* folder;
    std::vector<std::string> allowed;
  };
  const Case cases[] = {
      {"core", {"core"}},
      {"model", {"core", "model"}},
      {"graph", {"core", "model", "graph"}},
      {"mlp", {"core", "model", "graph", "mlp"}},
      {"dnn", {"core", "model", "graph", "dnn"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(ForeignIncludes(c.folder, c.allowed), std::vector<std::string>{});
  }
}

}  // namespace
