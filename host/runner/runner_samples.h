// runner_samples.h - the text form of input samples: one line of the
// predict form's standard input becomes one sample's input elements.
//
// A line holds the sample's values separated by commas or blanks; '#'
// starts a comment. Numbers are read in the "C" locale whatever the
// process locale, with at most one sign.
//
// A composite record (input type 99) is one line of its own form, read by
// runner_composite.h; SampleParser reads the numeric types.
#ifndef HOST_RUNNER_RUNNER_SAMPLES_H
#define HOST_RUNNER_RUNNER_SAMPLES_H

#include <cstdint>
#include <string>
#include <vector>

namespace vxrunner {

// True for the input data type codes a sample can be written for (the six
// numeric codes and the composite record).
bool HasSampleTextForm(uint8_t input_type);

// Appends every value of `text` (separated by commas or blanks, no
// comment) to `buffer` as elements of the numeric `type`, and their number
// to *count. False, with `buffer` as it was and the reason in `error`, at
// the first token that is not a number of the type.
bool ParseValueList(const std::string& text, uint8_t type, std::vector<uint8_t>* buffer, size_t* count,
                    std::string* error);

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
