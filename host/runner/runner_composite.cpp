// runner_composite.cpp - record lines of the predict form as composite input records.
#include "runner/runner_composite.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "runner/runner_diagnosis.h"
#include "runner/runner_report.h"
#include "runner/runner_samples.h"
#include "runner/runner_signals.h"
#include "runner/runner_values.h"
#include "zorva_core/special_transformation/indexed_affine_input_record.h"

namespace vxrunner {

namespace {

// A record's counts are 32-bit, and its outputs (3 a point) must fit one
// call's output count.
constexpr size_t kMostIndices = UINT32_MAX / 3;

// The carriage return counts as blank because getline leaves it on lines that end in CR LF.
bool IsBlankOnly(const std::string& text) { return text.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

// Builds the new arrays in locals and swaps them in only after the last check, so a blank or bad
// line leaves the previous record as it was. The line "0,0,0,1,0,0;1" gives 6 coordinates and 1
// index, and OutputCount then gives 3.
CompositeRecordParser::Line CompositeRecordParser::Parse(const std::string& line, std::string* error) {
  // Without a '#' find gives npos and substr keeps the whole line. Cutting the comment first means
  // a ';' inside it is not counted.
  const std::string text = line.substr(0, line.find('#'));
  if (IsBlankOnly(text)) return Line::kBlank;
  const size_t semicolon = text.find(';');
  if (semicolon == std::string::npos || text.find(';', semicolon + 1) != std::string::npos) {
    *error = "a record line holds the coordinates, one ';' and the indices";
    return Line::kError;
  }
  std::vector<uint8_t> points, indices;
  size_t coordinates = 0, count = 0;
  if (!ParseValueList(text.substr(0, semicolon), point_type_, &points, &coordinates, error) ||
      !ParseValueList(text.substr(semicolon + 1), index_type_, &indices, &count, error)) {
    return Line::kError;
  }
  if (coordinates % 3 != 0) {
    *error = std::to_string(coordinates) + " coordinates, but each point takes 3 (x y z)";
    return Line::kError;
  }
  // These limits keep the 32-bit casts below exact and OutputCount from wrapping: at most
  // 1431655765 indices pass, and three times that is 4294967295.
  if (coordinates > UINT32_MAX || count > kMostIndices) {
    *error = "more values than one record holds";
    return Line::kError;
  }
  points_.swap(points);
  indices_.swap(indices);
  coordinate_count_ = static_cast<uint32_t>(coordinates);
  index_count_ = static_cast<uint32_t>(count);
  return Line::kRecord;
}

// The record refers to points_ and indices_ without owning them, so this parser must outlive the
// call that uses it. The caller's buffer needs room for kIdx3dAffineInputRecordSize bytes.
void CompositeRecordParser::WriteRecord(uint8_t* bytes) const {
  SpecialTransformation::WriteIdx3dAffineInputRecord(
      SpecialTransformation::MakeIdx3dAffineInputRecord(points_.data(), coordinate_count_, point_type_,
                                                        indices_.data(), index_count_, index_type_),
      bytes);
}

// A query that fails counts against a yes, so an error gives false. The composite type is asked
// about only after the model has turned down the given input type.
bool TakesOnlyCompositeRecords(IVxMlPrediction* predictor, const RunnerOptions& o) {
  bool given = false, records = false;
  return predictor->CheckSupportedIODataTypes(o.input_type, o.output_type, &given) >= 0 && !given &&
         predictor->CheckSupportedIODataTypes(kCompositeType, o.output_type, &records) >= 0 && records;
}

// Finishes one line, output included, before it reads the next. The first bad line or failed
// prediction ends the run, but the results already printed stand.
int ServeCompositeRecords(PredictorSession& session, const RunnerOptions& o) {
  IVxMlPrediction* predictor = session.Predictor();
  CompositeRecordParser parser(o.point_type, o.index_type);
  if (isatty(STDIN_FILENO)) {
    std::fprintf(stderr,
                 "vx_host_runner: one record a line: the coordinates (x y z of each point), ';', the indices; "
                 "end-of-file (Ctrl-D) ends the input\n");
  }
  const uint32_t size = ElementSize(o.output_type);
  std::string line, error, printed;
  uint64_t line_number = 0;
  while (KeepReading() && std::getline(std::cin, line)) {
    // Blank and comment lines are counted too, so the number in a message matches the line's place
    // in the input.
    ++line_number;
    const CompositeRecordParser::Line kind = parser.Parse(line, &error);
    if (kind == CompositeRecordParser::Line::kBlank) continue;
    if (kind == CompositeRecordParser::Line::kError) {
      std::fprintf(stderr, "vx_host_runner: line %llu: %s\n", static_cast<unsigned long long>(line_number),
                   error.c_str());
      return kExitUsage;
    }
    uint8_t record[SpecialTransformation::kIdx3dAffineInputRecordSize];
    parser.WriteRecord(record);
    const uint32_t out_count = parser.OutputCount();
    // The multiplication is done in size_t because the byte count can pass 32 bits. The extra byte
    // keeps the vector from being empty, so data() can be passed even for 0 outputs.
    std::vector<uint8_t> out(static_cast<size_t>(out_count) * size + 1, 0);
    // The mark is set before the call because the failure branch takes its log entries from it.
    const StepMark mark(session.Host(), false);
    const VxResult r =
        o.by_reference
            ? predictor->PredictRef(record, sizeof(record), kCompositeType, out.data(), out_count, o.output_type,
                                    o.engine_ref.c_str(), o.concurrency_id)
            : predictor->Predict(record, sizeof(record), kCompositeType, out.data(), out_count, o.output_type,
                                 o.engine_id, o.concurrency_id);
    if (r < 0) {
      const std::vector<LogEntry> entries = mark.LogEntries();
      std::string hint = ExplainPredictFailure(entries);
      // The indexed affine engine refuses a record without a message; a
      // refusal that says why (an engine reference, an engine id) needs no
      // guess.
      if (hint.empty() && FirstErrorMessage(entries).empty()) {
        hint = "the model refused the record (an index at or beyond its points or transformations, or an element "
               "type it does not take)";
      }
      ReportFailure(mark, {"the prediction of line " + std::to_string(line_number), r, hint}, o.verbose);
      return kExitFailure;
    }
    printed.clear();
    for (uint32_t k = 0; k < out_count; ++k) {
      if (k != 0) printed += ' ';
      printed += FormatElement(o.output_type, out.data() + static_cast<size_t>(k) * size);
    }
    printed += '\n';
    std::fputs(printed.c_str(), stdout);
    // Flushing after each record lets a program at the other end of a pipe read this answer before
    // it sends the next line.
    std::fflush(stdout);
  }
  return kExitOk;
}

}  // namespace vxrunner
