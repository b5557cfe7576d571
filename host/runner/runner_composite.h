// runner_composite.h - the predict form for composite input records (input type 99): one record a line.
//
// A record line holds the coordinates of the record's points (x, y, z of
// point 0, then of point 1, ...), a ';', then the indices, one per output
// point; values are separated by commas or blanks and '#' starts a
// comment, as in sample lines. Coordinates are read as --point-type (data
// type codes 10 to 70), indices as --index-type (10 to 40). Each record is
// one prediction call (input count 42, input type 99) whose record points
// at the line's two arrays; its outputs, 3 a point in --output-type, are
// printed on one line. The runner's output buffer starts zeroed, so an
// output the model leaves alone (the indexed affine engine's negative
// indices) prints as 0 0 0.
#ifndef HOST_RUNNER_RUNNER_COMPOSITE_H
#define HOST_RUNNER_RUNNER_COMPOSITE_H

#include <cstdint>
#include <string>
#include <vector>

#include "runner/runner_options.h"
#include "runner/runner_session.h"

namespace vxrunner {

// The input data type code of a composite record.
constexpr uint8_t kCompositeType = 99;

class CompositeRecordParser {
 public:
  enum class Line {
    kBlank,   // nothing but blanks and a comment: no record
    kRecord,  // the record's arrays are held until the next Parse
    kError,   // not a record line; the error says why
  };

  CompositeRecordParser(uint8_t point_type, uint8_t index_type) : point_type_(point_type), index_type_(index_type) {}

  // Reads one line; on kError the reason, without a line number, is in
  // `error`.
  Line Parse(const std::string& line, std::string* error);

  // The 42 bytes of the record of the last kRecord line, pointing at the
  // arrays this parser holds.
  void WriteRecord(uint8_t* bytes) const;
  // Output elements of that record's call: 3 a point.
  uint32_t OutputCount() const { return 3 * index_count_; }

 private:
  uint8_t point_type_;
  uint8_t index_type_;
  std::vector<uint8_t> points_;
  std::vector<uint8_t> indices_;
  uint32_t coordinate_count_ = 0;
  uint32_t index_count_ = 0;
};

// True when the model takes composite records with the options' output
// type but not the options' (numeric) input type: the user must say
// --input-type 99.
bool TakesOnlyCompositeRecords(IVxMlPrediction* predictor, const RunnerOptions& options);

// Reads record lines from standard input and predicts each with the
// session's predictor (options' output type, engine and concurrency id).
// The exit code.
int ServeCompositeRecords(PredictorSession& session, const RunnerOptions& options);

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_COMPOSITE_H
