// io_transformation.h - per-element scaling and offset of a model's inputs and outputs.
//
// A model may transform each input value x into scalings[i] * x + offsets[i]
// before its engine sees it, and each output value the same way afterwards.
// mlIOTransformation holds the two records; the model keeps one inside its
// auxiliary specifications, reads and writes it as the "IOModification"
// subtree of the model file and hands it to the active engine, which applies
// it (or refuses it) and checks the element counts against its dimensions.
//
// Tree form, below the tree handed to Read/WriteToParameterTree:
//   IOModification/                 present only when a record is set
//     InputTransformation/          absent when the input record is none
//       type      STRING "SCALED_OFFSET" (read ignoring ASCII case)
//       offsets   FP64 array (read: any INT8..INT64, FP32, FP64; scalar = 1 element)
//       scalings  FP64 array (read: as offsets)
//     OutputTransformation/         the same for the output record
//
// Ownership: the records own their vectors (host memory). Failures are
// logged once by the function that detects them and returned as codes; a
// failed read never leaves a half-read record behind.
#ifndef ZORVA_CORE_MODEL_IO_TRANSFORMATION_H
#define ZORVA_CORE_MODEL_IO_TRANSFORMATION_H

#include <cstdint>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/return_codes.h"

class mlParameterTree;

// Transformation types of a record (the tree stores the text).
enum mlIOTransformationType : int32_t {
  IO_TRANSFORMATION_NONE = 0,
  IO_TRANSFORMATION_SCALED_OFFSET = 1,  // "SCALED_OFFSET": x' = scalings[i] * x + offsets[i]
};

class mlIOTransformation : public mlHostAllocated {
 public:
  // One side of the transformation. Engines read these fields directly.
  // Invariant: type SCALED_OFFSET only with scalings and offsets of the same
  // non-zero length; type NONE with both empty. The readers and
  // SetScaledOffset keep it; WriteToParameterTree refuses a record that
  // breaks it.
  struct Transformation {
    mlVector<double> scalings;
    mlVector<double> offsets;
    int32_t type = IO_TRANSFORMATION_NONE;

    bool IsSet() const { return type != IO_TRANSFORMATION_NONE; }
    // Number of elements the record transforms (0 when none).
    uint64_t Count() const { return offsets.Count(); }
  };

  // Which record ClearTransformation clears.
  static constexpr bool kInput = false;
  static constexpr bool kOutput = true;

  // Both records none.
  mlIOTransformation() = default;

  // Frees the record's vectors and sets its type to none (which: kInput or
  // kOutput).
  void ClearTransformation(bool which);
  // Clears the input record, then the output record.
  void Reset();

  // Replaces both records by the "IOModification" subtree of `tree`. No such
  // subtree: both none, 0. A record that cannot be read gives 13 and stays
  // none; a record read before it stays set. Logs every refusal.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree);
  // Writes "IOModification" (cleared first) below `tree` when a record is
  // set; nothing and 0 when both are none. Both records are checked before
  // the tree is touched: a record breaking the invariant gives 16; a failed
  // add to the tree gives 15.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const;

  // Makes `record` a SCALED_OFFSET record of n elements (copies of the
  // arrays). n = 0 or a null array: 13 and the record is unchanged. For
  // callers building a transformation in code (tests, learners).
  static mlReturnCode SetScaledOffset(Transformation& record, const double* scalings, const double* offsets,
                                      uint64_t n);

  // True when either record is set.
  bool IsSet() const { return input.IsSet() || output.IsSet(); }

  Transformation input;
  Transformation output;
};

#endif  // ZORVA_CORE_MODEL_IO_TRANSFORMATION_H
