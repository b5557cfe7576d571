// runner_samples.h - the text form of input samples: one line of the
// predict form's standard input becomes one sample's input elements.
//
// A line holds the sample's values separated by commas or blanks; '#'
// starts a comment. Numbers are read in the "C" locale whatever the
// process locale, with at most one sign.
//
// Only the numeric input types have a text form so far. An input type
// whose sample is a record (the composite code 99) gets its own branch in
// HasSampleTextForm, SampleParser::Parse and SampleParser::ElementsPerSample.
#ifndef HOST_RUNNER_RUNNER_SAMPLES_H
#define HOST_RUNNER_RUNNER_SAMPLES_H

#include <cstdint>
#include <string>
#include <vector>

namespace vxrunner {

// True for the input data type codes a sample can be written for.
bool HasSampleTextForm(uint8_t input_type);

// The first 40 characters of a token, with "..." when it was longer, so
// that an error line stays one line.
std::string EchoToken(const std::string& token);

class SampleParser {
 public:
  enum class Line {
    kBlank,   // nothing but blanks and a comment: no sample
    kSample,  // one sample appended
    kError,   // not a sample of this model; the error says why
  };

  // Samples of a model with `inputs` values per sample, given as
  // `input_type` (a code HasSampleTextForm accepts).
  SampleParser(uint8_t input_type, uint32_t inputs) : type_(input_type), inputs_(inputs) {}

  // Appends the sample of `line` to `buffer` (kSample), or leaves `buffer`
  // as it was and puts the reason, without a line number, into `error`.
  Line Parse(const std::string& line, std::vector<uint8_t>* buffer, std::string* error) const;

  // Elements one sample adds to the input count of a prediction call.
  uint32_t ElementsPerSample() const { return inputs_; }
  // What a line must hold, for the hint shown at a terminal ("4 values").
  std::string Shape() const;

 private:
  uint8_t type_;
  uint32_t inputs_;
};

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_SAMPLES_H
