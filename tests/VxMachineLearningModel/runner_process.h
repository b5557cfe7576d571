// runner_process.h - the host runner run as a user runs it: a process with
// arguments and standard input, its exit code and both outputs captured.
#ifndef TESTS_VXMACHINELEARNINGMODEL_RUNNER_PROCESS_H
#define TESTS_VXMACHINELEARNINGMODEL_RUNNER_PROCESS_H

#include <dirent.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/vx_host/test_root.h"
#include "support/run_command.h"

namespace vxml_test {

struct RunResult {
  int exit_code = -1;
  std::string out, err;
};

// Runs the runner with `arguments` (shell words) and `input` on its standard
// input, with TMPDIR in `root`, so that its temporary host roots can be
// counted there. The module built beside it is named with --module, except
// for the convert form, which loads no module.
inline RunResult RunRunner(const vxhost_test::TestRoot& root, const std::string& arguments,
                           const std::string& input = "") {
  root.WriteFile("stdin.txt", input);
  const bool loads_module = arguments.compare(0, 8, "convert ") != 0;
  const std::string command = std::string("TMPDIR='") + root.Path() + "' '" + VX_HOST_RUNNER_PATH + "' " + arguments +
                              (loads_module ? std::string(" --module '") + VX_ML_MODULE_PATH + "'" : "") + " < '" +
                              root.At("stdin.txt") + "' 2> '" + root.At("stderr.txt") + "'";
  const CommandResult run = RunCommand(command);
  RunResult r;
  r.exit_code = run.exit_code;
  r.out = run.out;
  r.err = root.ReadFile("stderr.txt");
  return r;
}

// The lines of a text.
inline std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// An XML model document without its engines ("Parameters" elements) and
// default engine: it reads, but cannot predict.
inline std::string WithoutEngines(std::string xml) {
  const size_t first = xml.find("\t\t<Parameters");
  const size_t end = xml.rfind("</Parameters>");
  if (first == std::string::npos || end == std::string::npos) return xml;
  xml.erase(first, end + std::string("</Parameters>\n").size() - first);
  const size_t attribute = xml.find(" defaultEngine=\"");
  if (attribute != std::string::npos) xml.erase(attribute, xml.find('"', attribute + 16) + 1 - attribute);
  return xml;
}

// The runner's temporary host roots left in `root` (TMPDIR of RunRunner).
inline std::vector<std::string> HostRootsLeft(const vxhost_test::TestRoot& root) {
  std::vector<std::string> left;
  if (DIR* d = opendir(root.Path().c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name).rfind("vx_host_", 0) == 0) left.push_back(e->d_name);
    }
    closedir(d);
  }
  return left;
}

}  // namespace vxml_test

#endif  // TESTS_VXMACHINELEARNINGMODEL_RUNNER_PROCESS_H
