// special_trafo_configuration.h - the special transformation family's configuration.
//
// Three unsigned counts: numTransformations (default 1), the number of
// affine transformations an engine holds, and the transformation input and
// output dimensions dimTrafoInput and dimTrafoOutput (default 3 each; the
// indexed 3-D affine engine is admitted only while both are 3). Children:
// "idx_3d_affine_fp32_engine" (mask ML_Engine) and, through the base, the
// multi-engine I/O distributor. Creating an engine fixes the configuration;
// a fixed configuration refuses ReadFromParameterTree.
//
// Tree form (Read/WriteToParameterTree):
//   numTransformations  integer (written INT64), 1 .. 2^32 - 1
//   dimTrafoInput       integer (written INT64), 1 .. 2^32 - 1
//   dimTrafoOutput      integer (written INT64), 1 .. 2^32 - 1
// A read stores nothing unless all three are good (26 with a message
// naming the first bad one).
//
// Creation parameters of the engine: the integer "max_concurrency"
// (default 1); values outside 1 .. 2^32 - 1 make the engine refuse (13).
#ifndef ZORVA_CORE_SPECIAL_TRANSFORMATION_SPECIAL_TRAFO_CONFIGURATION_H
#define ZORVA_CORE_SPECIAL_TRANSFORMATION_SPECIAL_TRAFO_CONFIGURATION_H

#include <cstdint>

#include "zorva_core/model/configuration.h"

namespace SpecialTransformation {

class Configuration final : public mlMachineLearningModel::Configuration {
 public:
  // The code-path options of the engine (keys read by its SetOptions).
  class Options {
   public:
    // Clears `options` and adds the BOOL scalars "allow_FPU" and
    // "allow_SSE3"; 15 (empty message) when an add is refused.
    static mlReturnCode Set(mlParameterTree& options, bool fpu, bool sse3);
  };

  // The defaults; allowed child "idx_3d_affine_fp32_engine" besides the
  // base's distributor.
  Configuration(mlMachineLearningModel* model, ComposeableObject* parent);
  ~Configuration() override;

  // "idx_3d_affine_fp32_engine": true with mask ML_Engine while the
  // configuration validates and both dimensions are 3, else false. Other
  // names go to the base.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // "idx_3d_affine_fp32_engine": 26 (empty message) for an invalid
  // configuration; otherwise fixes the configuration and creates the engine
  // with "max_concurrency", 0 (a null child when memory cannot be had; an
  // engine that could not be built is destroyed by the container). Other
  // names go to the base.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return true; }

  // Nothing to reset; 0.
  mlReturnCode SetDefaults() override { return ZORVA_OK; }
  // "idx_3d_affine_fp32_engine".
  void GetDefaultEngineName(mlString& name) const override;
  // "%u transformations".
  void GetDescription(mlString& text) const override;
  // 26 with a message for numTransformations = 0; else 0.
  mlReturnCode ValidateConfiguration() const override;
  // 26 when invalid; else clears the tree and writes the three counts, 15
  // (empty message) when an add is refused.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  // 16 (empty message) once fixed; 26 with a message for a missing or bad
  // count, the stored counts unchanged.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // Same model type, same name head (ASCII case ignored), both valid, the
  // same number of transformations.
  bool IsEqual(const mlMachineLearningModel::Configuration& other) const override;

  uint32_t NumTransformations() const { return numTransformations_; }
  uint32_t DimTrafoInput() const { return dimTrafoInput_; }
  uint32_t DimTrafoOutput() const { return dimTrafoOutput_; }

 private:
  uint32_t numTransformations_;
  uint32_t dimTrafoInput_;
  uint32_t dimTrafoOutput_;
};

}  // namespace SpecialTransformation

#endif  // ZORVA_CORE_SPECIAL_TRANSFORMATION_SPECIAL_TRAFO_CONFIGURATION_H
