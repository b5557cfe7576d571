// runner_options.cpp - the host runner's command line: one table of options
// gives both the parser and the usage text, so the two never disagree.
#include "runner/runner_options.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "runner/runner_samples.h"
#include "runner/runner_values.h"

namespace vxrunner {

namespace {

// Turns the command line into a checked RunnerOptions and prints the usage text, both from the one
// table kOptions. ParseArguments looks for help first, then collects plain words and hands each
// option with its value to Apply, which stores it or refuses it. The form is settled after that,
// and the checks that depend on it or on several options together come last, so options may stand
// before or after the form's word. A refusal prints one line through UsageError and ends the parse
// with false; fields stored up to then stay changed.
constexpr size_t kLongestPassword = 63;

// Forms an option belongs to.
enum : unsigned {
  // One bit a form, so a table row can name several forms in one mask. FormBit maps a Form to its
  // bit and must grow together with this list.
  kInExample = 1u << 0,
  kInPredict = 1u << 1,
  kInInfo = 1u << 2,
  kInConvert = 1u << 3,
  kInList = 1u << 4,
  kInVersion = 1u << 5,
};

// Ties a row of kOptions to its case in Apply. A new option needs an enumerator here, a row there
// and a case in Apply; parsing, the form check and the usage text then follow from the row.
enum class OptionId {
  kModule,
  kRoot,
  kExample,
  kKeep,
  kVerbose,
  kPassword,
  kMultipredict,
  kConcurrency,
  kInputs,
  kOutputs,
  kConcurrencyId,
  kEngine,
  kEngineRef,
  kInputType,
  kOutputType,
  kPointType,
  kIndexType,
  kTraceLevel,
  kNewPassword,
  kCompress,
  kNoCompress,
};

// One row of the table. A non-null value does two jobs: it is printed after the name in the usage
// text, and it tells the parser to take the next argument as the option's value.
struct OptionSpec {
  OptionId id;
  // Compared whole with the argument, dashes included.
  const char* name;
  const char* value;  // the value's name in the usage text; null for a flag
  // Mask of the kIn bits; ParseArguments refuses the option for a form whose bit is not set.
  unsigned forms;
  const char* help;
};

// In the order of the usage text.
const OptionSpec kOptions[] = {
    {OptionId::kModule, "--module", "FILE", kInExample | kInPredict | kInInfo | kInList | kInVersion,
     "module file; default the module built beside the runner"},
    {OptionId::kRoot, "--root", "DIR", kInExample | kInPredict | kInInfo | kInList | kInVersion,
     "host root to use instead of a new temporary folder (never removed)"},
    {OptionId::kKeep, "--keep", nullptr, kInExample | kInPredict | kInInfo,
     "keep the temporary host root (else removed, unless a failure left a log worth reading)"},
    {OptionId::kExample, "--example", "DIR", kInExample,
     "the example's host root to copy; default examples/host_root of the source tree"},
    {OptionId::kVerbose, "--verbose", nullptr, kInPredict | kInInfo | kInConvert,
     "after a failure's line, the events and log entries of the failed step"},
    {OptionId::kPassword, "--password", "TEXT", kInPredict | kInInfo | kInConvert,
     "password of an encrypted ZRQ container (at most 63 characters)"},
    {OptionId::kMultipredict, "--multipredict", "N", kInPredict | kInInfo,
     "multipredict count: samples a call (1 to 65535, default 1)"},
    {OptionId::kConcurrency, "--concurrency", "N", kInPredict | kInInfo, "maximum concurrency (1 to 65535, default 1)"},
    {OptionId::kInputs, "--inputs", "N", kInPredict, "expected number of inputs (default: not checked)"},
    {OptionId::kOutputs, "--outputs", "N", kInPredict, "expected number of outputs (default: not checked)"},
    {OptionId::kConcurrencyId, "--concurrency-id", "N", kInPredict, "concurrency id of the predictions (default 0)"},
    {OptionId::kEngine, "--engine", "ID", kInPredict,
     "engine id of the predictions (default 0; read by a multi-engine distributor)"},
    {OptionId::kEngineRef, "--engine-ref", "TEXT", kInPredict,
     "predict by engine reference instead (the active engine must be a multi-engine distributor)"},
    {OptionId::kInputType, "--input-type", "CODE", kInPredict,
     "input data type code (default 70; 99: composite records, see the forms above)"},
    {OptionId::kOutputType, "--output-type", "CODE", kInPredict, "output data type code (default 70)"},
    {OptionId::kPointType, "--point-type", "CODE", kInPredict,
     "with --input-type 99: data type code of the coordinates, 10 to 70 (default 20)"},
    {OptionId::kIndexType, "--index-type", "CODE", kInPredict,
     "with --input-type 99: data type code of the indices, 10 to 40 (default 20)"},
    {OptionId::kTraceLevel, "--trace-level", "N", kInPredict, "the object's trace level (default 7: every event)"},
    {OptionId::kNewPassword, "--new-password", "TEXT", kInConvert,
     "encrypt the ZRQ container written with this password (at most 63 characters)"},
    {OptionId::kCompress, "--compress", nullptr, kInConvert, "compress the ZRQ container written (the default)"},
    {OptionId::kNoCompress, "--no-compress", nullptr, kInConvert, "do not compress the ZRQ container written"},
};

// Options that cannot both be meant.
const char* const kContradictions[][2] = {
    {"--engine", "--engine-ref"},
    {"--compress", "--no-compress"},
};

// Help has no bit and gives 0, which would make every option foreign to it; ParseArguments returns
// for help before it asks.
unsigned FormBit(Form form) {
  switch (form) {
    case Form::kExample: return kInExample;
    case Form::kPredict: return kInPredict;
    case Form::kInfo: return kInInfo;
    case Form::kConvert: return kInConvert;
    case Form::kList: return kInList;
    case Form::kVersion: return kInVersion;
    case Form::kHelp: break;
  }
  return 0;
}

// The form as messages and usage headings name it. The example is chosen by giving no word at all,
// so it gets a description instead of a word to type.
const char* FormWord(Form form) {
  switch (form) {
    case Form::kExample: return "the example";
    case Form::kPredict: return "predict";
    case Form::kInfo: return "info";
    case Form::kConvert: return "convert";
    case Form::kList: return "list";
    case Form::kVersion: return "--version";
    case Form::kHelp: break;
  }
  return "";
}

// The text is passed as an argument of %s, so a percent sign in a quoted user argument prints as
// it stands.
void UsageError(const std::string& text) {
  std::fprintf(stderr, "vx_host_runner: %s (vx_host_runner --help lists the forms and options)\n", text.c_str());
}

// Reads into a long long first, which holds the limits of the 16 and 32 bit fields used here, and
// narrows after the range check. With a uint16_t field and low 1, 70000 is refused instead of
// wrapping to 4464. The target keeps its old value on failure.
template <typename T>
bool ParseNumber(const OptionSpec& spec, const char* text, long long low, T* value) {
  const long long high = static_cast<long long>(std::numeric_limits<T>::max());
  const char* end = text + std::strlen(text);
  long long v = 0;
  const std::from_chars_result r = std::from_chars(text, end, v);
  // The end test refuses trailing text such as 12x, which from_chars alone would accept as 12.
  // Leading blanks and a plus sign are refused by from_chars itself.
  if (r.ec != std::errc() || r.ptr != end || *text == '\0' || v < low || v > high) {
    UsageError(std::string(spec.name) + " takes a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + ", not '" + text + "'");
    return false;
  }
  *value = static_cast<T>(v);
  return true;
}

// Takes the lowest value of the field's type as the lower limit: 0 for the unsigned ids, while the
// int32_t fields accept negative numbers. That is how --inputs -1 can ask for the unchecked
// default.
template <typename T>
bool ParseNumber(const OptionSpec& spec, const char* text, T* value) {
  return ParseNumber(spec, text, static_cast<long long>(std::numeric_limits<T>::min()), value);
}

// "10 (int8), 20 (int16), ..." for the codes the runner reads samples in
// (input) or prints outputs in.
std::string DataTypeCodeList(bool input) {
  std::string text;
  for (uint8_t code : kDataTypeCodes) {
    // Input and output have separate tests, so an error message lists just the codes that
    // ParseTypeCode accepts for the same direction.
    if (!(input ? HasSampleTextForm(code) : HasOutputTextForm(code))) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(code) + " (" + DataTypeName(code) + ")";
  }
  return text;
}

// Accepts a code if the runner can read samples in it (input) or print outputs in it (output).
// Whether the model takes the type is a separate question that needs the loaded model.
bool ParseTypeCode(const OptionSpec& spec, const char* text, bool input, uint8_t* code) {
  const char* end = text + std::strlen(text);
  unsigned v = 0;
  const std::from_chars_result r = std::from_chars(text, end, v);
  // The test against 255 must stand before the casts: 326 would otherwise narrow to 70 and pass as
  // a valid code.
  if (r.ec != std::errc() || r.ptr != end || *text == '\0' || v > 255 ||
      !(input ? HasSampleTextForm(static_cast<uint8_t>(v)) : HasOutputTextForm(static_cast<uint8_t>(v)))) {
    UsageError(std::string(spec.name) + " takes one of the data type codes " + DataTypeCodeList(input) + ", not '" +
               text + "'");
    return false;
  }
  *code = static_cast<uint8_t>(v);
  return true;
}

// The element type of a composite record's coordinates (a numeric code) or
// indices (an integer code).
bool ParseRecordTypeCode(const OptionSpec& spec, const char* text, bool points, uint8_t* code) {
  const char* end = text + std::strlen(text);
  unsigned v = 0;
  const std::from_chars_result r = std::from_chars(text, end, v);
  // The cast may cut a large number, 276 to 20 for instance, but c is looked at after v > 255 has
  // been ruled out.
  const uint8_t c = static_cast<uint8_t>(v);
  if (r.ec != std::errc() || r.ptr != end || *text == '\0' || v > 255 ||
      !(points ? ElementSize(c) != 0 : IsIntegerType(c))) {
    UsageError(std::string(spec.name) + " takes one of the data type codes " +
               (points ? "10, 20, 30, 40, 60, 70" : "10, 20, 30, 40") + ", not '" + text + "'");
    return false;
  }
  *code = c;
  return true;
}

// Stores one option's value. The value is null for a flag, so the flag cases must not read it. An
// option given twice overwrites its earlier value. False means that a number or code was refused
// and the message already printed.
bool Apply(const OptionSpec& spec, const char* value, RunnerOptions* o) {
  switch (spec.id) {
    case OptionId::kModule: o->module = value; return true;
    case OptionId::kRoot: o->root = value; return true;
    case OptionId::kExample: o->example_root = value; return true;
    case OptionId::kKeep: o->keep_root = true; return true;
    case OptionId::kVerbose: o->verbose = true; return true;
    case OptionId::kPassword: o->password = value; return true;
    case OptionId::kMultipredict: return ParseNumber(spec, value, 1, &o->multipredict);
    case OptionId::kConcurrency: return ParseNumber(spec, value, 1, &o->concurrency);
    case OptionId::kInputs: return ParseNumber(spec, value, &o->inputs);
    case OptionId::kOutputs: return ParseNumber(spec, value, &o->outputs);
    case OptionId::kConcurrencyId: return ParseNumber(spec, value, &o->concurrency_id);
    case OptionId::kEngine: return ParseNumber(spec, value, &o->engine_id);
    case OptionId::kEngineRef:
      o->engine_ref = value;
      // Kept apart from the text because PredictBatch chooses between PredictRef and Predict by
      // this flag, not by looking at the reference.
      o->by_reference = true;
      return true;
    case OptionId::kInputType: return ParseTypeCode(spec, value, true, &o->input_type);
    case OptionId::kOutputType: return ParseTypeCode(spec, value, false, &o->output_type);
    case OptionId::kPointType:
    case OptionId::kIndexType: {
      const bool points = spec.id == OptionId::kPointType;
      // Noted even when the code given equals the default 20, so that ParseArguments can refuse
      // the option without input type 99.
      o->record_types_given = true;
      return ParseRecordTypeCode(spec, value, points, points ? &o->point_type : &o->index_type);
    }
    case OptionId::kTraceLevel: return ParseNumber(spec, value, &o->trace_level);
    case OptionId::kNewPassword: o->new_password = value; return true;
    case OptionId::kCompress:
    case OptionId::kNoCompress:
      // Both options write the same field, so the last one would win; ParseArguments refuses the
      // pair afterwards.
      o->compress = spec.id == OptionId::kCompress;
      o->compress_given = true;
      return true;
  }
  // Each enumerator returns from its own case above; this serves an id outside the enumeration.
  return false;
}

// Returns a pointer into the constant table, or null for an unknown name. One name gives the same
// pointer each time, which lets ParseArguments compare options by address.
const OptionSpec* FindOption(const char* name) {
  for (const OptionSpec& spec : kOptions) {
    if (std::strcmp(spec.name, name) == 0) return &spec;
  }
  return nullptr;
}

}  // namespace

bool ParseArguments(int argc, const char* const* argv, RunnerOptions* o) {
  // Rows of the options met, kept because the form and the contradictions can be judged only after
  // the whole line is read.
  std::vector<const OptionSpec*> given;
  std::vector<std::string> words;
  bool version = false;
  // Help wins over everything else on the line, mistakes included.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      o->form = Form::kHelp;
      return true;
    }
    const OptionSpec* spec = FindOption(argv[i]);
    // Steps over the value, so that in --password --help the second word is a password and no call
    // for help. An index pushed past the end simply ends the loop.
    if (spec != nullptr && spec->value != nullptr) ++i;
  }
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--version") == 0) {
      version = true;
      continue;
    }
    // A lone dash counts as a word, not as an option.
    if (a[0] != '-' || a[1] == '\0') {
      words.push_back(a);
      continue;
    }
    const OptionSpec* spec = FindOption(a);
    if (spec == nullptr) {
      UsageError(std::string("unknown option '") + a + "'");
      return false;
    }
    const char* value = nullptr;
    if (spec->value != nullptr) {
      if (i + 1 >= argc) {
        UsageError(std::string(a) + " needs a value (" + spec->value + ")");
        return false;
      }
      // The next argument is taken whatever it looks like, so values may begin with a dash, as in
      // --inputs -1.
      value = argv[++i];
    }
    if (!Apply(*spec, value, o)) return false;
    given.push_back(spec);
  }

  // Index of the first word not used yet; what is left over after the form has taken its words is
  // an error. With --version no word is used, so --version list is refused.
  size_t word = 0;
  if (version) {
    // With neither --version nor a word, the form stays as the caller set it, by default the
    // example.
    o->form = Form::kVersion;
  } else if (!words.empty()) {
    const std::string& w = words[word++];
    const char* needs = nullptr;
    if (w == "predict") {
      o->form = Form::kPredict;
      needs = "predict needs a model file: vx_host_runner predict MODEL_FILE [options] < samples";
    } else if (w == "info") {
      o->form = Form::kInfo;
      needs = "info needs a model file: vx_host_runner info MODEL_FILE [options]";
    } else if (w == "convert") {
      o->form = Form::kConvert;
      needs = "convert needs a model file and the file to write: vx_host_runner convert MODEL_FILE OUT_FILE [options]";
    } else if (w == "list") {
      o->form = Form::kList;
    } else {
      UsageError("unknown form '" + w + "'");
      return false;
    }
    if (needs != nullptr) {
      // The form's word is already counted in word. For convert a.xml that gives 2 words against 1
      // + 2 needed, so the usage error appears before any word is read out of range.
      const size_t count = o->form == Form::kConvert ? 2 : 1;
      if (words.size() < word + count) {
        UsageError(needs);
        return false;
      }
      o->model_file = words[word++];
      if (o->form == Form::kConvert) o->out_file = words[word++];
    }
  }
  // For predict a.xml b.xml the form has used 2 of 3 words, and b.xml is reported.
  if (word < words.size()) {
    UsageError("unexpected argument '" + words[word] + "'");
    return false;
  }
  for (const OptionSpec* spec : given) {
    // Refuses an option that the form would ignore, such as --module with convert, rather than
    // dropping it silently.
    if ((spec->forms & FormBit(o->form)) == 0) {
      UsageError(std::string(spec->name) + " is no option of " + FormWord(o->form));
      return false;
    }
  }
  for (const auto& pair : kContradictions) {
    // The names in kContradictions must match the table exactly: an unknown name gives null, which
    // is never in given, and the pair would go unnoticed.
    const bool first = std::find(given.begin(), given.end(), FindOption(pair[0])) != given.end();
    const bool second = std::find(given.begin(), given.end(), FindOption(pair[1])) != given.end();
    if (first && second) {
      UsageError(std::string(pair[0]) + " and " + pair[1] + " contradict each other: give one");
      return false;
    }
  }
  // Tested after the whole line is read, so --point-type may stand before --input-type.
  if (o->record_types_given && o->input_type != 99) {
    UsageError("--point-type and --index-type go with --input-type 99");
    return false;
  }
  // The module's password parameter holds 63 characters; a longer one would
  // be cut and then fail as a wrong password, and a container written with
  // one could never be loaded by the module.
  for (const std::string* password : {&o->password, &o->new_password}) {
    if (password->size() > kLongestPassword) {
      // The address tells which of the two fields is being checked, and so which option to name.
      UsageError(std::string(password == &o->password ? "--password" : "--new-password") +
                 ": the module takes passwords of at most " + std::to_string(kLongestPassword) + " characters");
      return false;
    }
  }
  return true;
}

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: vx_host_runner [options]\n"
               "         runs the bundled example: a copy of the example's host root, the prediction-interface\n"
               "         class answering a few predictions and the cyclic class running task cycles\n"
               "       vx_host_runner predict MODEL_FILE [options] < samples\n"
               "         one sample a line on standard input (values separated by commas or blanks, '#' starts\n"
               "         a comment), one line of outputs a sample on standard output\n"
               "       vx_host_runner predict MODEL_FILE --input-type 99 [options] < records\n"
               "         one composite record a line: the coordinates (x y z of each point, --point-type), ';',\n"
               "         then the indices (--index-type); one line of outputs a record, 3 values an index\n"
               "       vx_host_runner info MODEL_FILE [options]\n"
               "         describes a model: type, dimensions, data types, engines, concurrency, custom attributes\n"
               "       vx_host_runner convert MODEL_FILE OUT_FILE [options]\n"
               "         writes the model as an XML document (OUT_FILE *.xml) or a ZRQ container (*.zrq)\n"
               "       vx_host_runner list\n"
               "         lists the module's classes\n"
               "       vx_host_runner --version | --help | -h\n"
               "\n"
               "MODEL_FILE is an XML model document (*.xml) or a ZRQ container (*.zrq).\n");
  unsigned section = 0;
  for (const OptionSpec& spec : kOptions) {
    // A heading is printed whenever the mask differs from the row before. Rows with equal masks
    // must therefore stand together in kOptions, or their heading appears twice.
    if (spec.forms != section) {
      section = spec.forms;
      std::string forms;
      std::vector<const char*> words;
      for (Form form : {Form::kExample, Form::kPredict, Form::kInfo, Form::kConvert, Form::kList, Form::kVersion}) {
        if ((spec.forms & FormBit(form)) != 0) words.push_back(FormWord(form));
      }
      for (size_t i = 0; i < words.size(); ++i) {
        // Joins the names as a sentence would: two give "predict and info", three give "predict,
        // info and convert".
        forms += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + std::string(words[i]);
      }
      std::fprintf(out, "options of %s:\n", forms.c_str());
    }
    const std::string head = std::string(spec.name) + (spec.value != nullptr ? std::string(" ") + spec.value : "");
    // Pads name and value to 20 characters to line up the help. The widest now is --new-password
    // TEXT with 19; a longer one would push its own help to the right.
    std::fprintf(out, "  %-20s %s\n", head.c_str(), spec.help);
  }
  std::fprintf(out,
               "data type codes: %s\n"
               "\n"
               "exit codes:\n"
               "  0  success\n"
               "  1  the module or the library refused or failed (the reason is the first line on standard error)\n"
               "  2  a wrong command line or a wrong input line\n",
               DataTypeCodeList(true).c_str());
}

}  // namespace vxrunner
