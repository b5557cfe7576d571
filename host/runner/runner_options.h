// runner_options.h - the host runner's command line: its forms, their
// options, the usage text and the exit codes.
#ifndef HOST_RUNNER_RUNNER_OPTIONS_H
#define HOST_RUNNER_RUNNER_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace vxrunner {

// Exit codes of every form.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the module (or the library) refused or failed
constexpr int kExitUsage = 2;    // a wrong command line or a wrong input line

// What the runner does; one form a run.
enum class Form { kExample, kPredict, kInfo, kConvert, kList, kVersion, kHelp };

struct RunnerOptions {
  Form form = Form::kExample;
  std::string module;        // module file to load
  std::string root;          // host root; "" for a new temporary folder
  std::string example_root;  // the bundled example's root, copied to the host root
  bool keep_root = false;    // keep a temporary root at the end
  bool verbose = false;      // events and log entries after a failure's line
  // predict, info and convert
  std::string model_file;
  std::string password;
  // predict and info
  uint16_t multipredict = 1;
  uint16_t concurrency = 1;
  // predict
  int32_t inputs = -1;  // expected dimensions; negative: not checked
  int32_t outputs = -1;
  uint32_t concurrency_id = 0;
  bool by_reference = false;
  uint32_t engine_id = 0;
  std::string engine_ref;
  uint8_t input_type = 70;
  uint8_t output_type = 70;
  // input type 99 (runner_composite.h): the element types of a record's
  // coordinates and indices
  uint8_t point_type = 20;
  uint8_t index_type = 20;
  bool record_types_given = false;
  int32_t trace_level = 7;  // every event passes
  // convert
  std::string out_file;
  std::string new_password;
  bool compress = true;
  bool compress_given = false;  // --compress or --no-compress on the command line
};

// Fills `options` from the arguments (the defaults of module and example
// root already set). False, with one line on stderr saying what is wrong,
// for a command line the runner cannot run: the caller exits kExitUsage.
bool ParseArguments(int argc, const char* const* argv, RunnerOptions* options);

// The usage text with every form, option and exit code.
void PrintUsage(FILE* out);

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_OPTIONS_H
