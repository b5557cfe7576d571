// rf_fp64_engine.h - the random-forest engine "rf_fp64_engine": forest tables, their tree form, prediction and export.
//
// FP64Engine keeps the trees of a forest as flat per-tree tables (node
// count, split values, split variables, left and right child ids) with the
// class weights and the binary-classifier settings, reads them from and
// writes them to the engine's parameter tree, and predicts one value per
// sample through a forest prediction core (forest_predictor.h) built from
// them: a class for a classifier, a sum of leaf values for a regressor. It
// is created by the random-forest configuration and owned by the model;
// its shapes (tree type, input dimension, number of trees and classes) are
// copied from the configuration when it is created.
//
// Engine tree, in the written order ("ND_i" / "TR_i": tree i from 0):
//   engine            STRING, the engine's object name
//   BinaryClassifier/ classifier with 2 classes only: "BinSet" and
//                     "WheightsPos", INT64 0 or 1
//   ClassWeights/     "LF" (leaf count), "N" (number of weights), INT64 >= 1;
//                     "Weights" FP64 array
//   SplitValues/      per tree: ND_i INT64 node count >= 1, TR_i FP64 array
//   SplitVars/        per tree: ND_i (the same count), TR_i INT64 array
//   ChildNodes/       per tree: ND_i (the same count), TR_i INT64 array of
//                     all left child ids, then all right child ids
// A node whose two child ids are 0 is a leaf; there the split value is the
// leaf's value (regressor) or weight (classifier) and the split variable
// the leaf's class key.
//
// Reading checks every table before a forest is built from it (27 with a
// message naming tree and node): tables cover the node count, child ids lie
// inside their tree, no node has exactly one child id 0, the links form a
// tree below node 0, inner nodes split on an input below the input
// dimension, and the class weights cover the export's leaf tables (leaves
// x classes for more than two classes, one per leaf for two). A read that
// fails changes nothing: the tables and the forest stay as they were.
//
// Status: fixed at construction, 0 when usable (COC_IsValid); 3 without a
// configuration. Writing, prediction, randomisation and export refuse any
// other status with 16. One concurrency id: the forest's vote map is
// rewritten by every prediction; reading and writing must not run while
// it predicts.
#ifndef ZORVA_CORE_RANDOM_FOREST_RF_FP64_ENGINE_H
#define ZORVA_CORE_RANDOM_FOREST_RF_FP64_ENGINE_H

#include <cstdint>

#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/owned_ptr.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/random_forest/forest_predictor.h"

namespace RandomForest {

class Configuration;

class FP64Engine final : public mlMachineLearningModel::Engine {
 public:
  // One tree's tables as read (node ids from 0, node 0 the root).
  struct Tree {
    uint32_t nodeCount = 0;
    mlVector<double> splitValues;
    mlVector<uint64_t> splitVariables;
    mlVector<uint64_t> leftChildIds;
    mlVector<uint64_t> rightChildIds;
  };

  // Finds the model's configuration (status 3 without), fixes it and runs
  // CreateFromConfiguration. No forest until the first successful read.
  FP64Engine(mlMachineLearningModel* model, ComposeableObject* configuration);
  ~FP64Engine() override;

  // No learner: false, and 16 with an empty message.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return status_ == ZORVA_OK; }

  // Clears the tree and writes the keys above: 16 for a bad status, 15 when
  // an add fails or a table's length differs from its node count (what was
  // written before stays).
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* writeOptions) const override;
  // Reads the tables and builds a new forest from them: 22 without a
  // configuration, 26 for a wrong "engine" or a missing or bad key, 15
  // without "BinaryClassifier" where it is needed, 13 for split-variable or
  // child-id arrays that are not INT64, 27 for tables that fail the checks.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // One tree-ensemble node (classifier or regressor) between "input" and
  // "output" (and "output_probabilities"); the graph is cleared first. 16
  // for a bad status, 27 when the leaf count differs from "LF".
  mlReturnCode ExportToComputationalGraph(mlCompGraph& graph) const override;
  // Inputs: the input dimension, fp32 or fp64 (preferred); one output: a
  // classifier int32 (preferred), int64, fp32 or fp64, a regressor fp32 or
  // fp64 (preferred). Batch rows 1, maximum concurrency 1. Always 0.
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override;
  using mlMachineLearningModel::Engine::Predict;
  // One output per sample. 16 for a bad status, 23 before the first
  // successful read, 13 for a concurrency id other than 0, counts that are
  // not a whole number of samples with one output each, input types other
  // than 60 and 70, an output type the tree type does not offer, or a
  // missing buffer: all checked before anything is written. No allocation.
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) override;
  // 16 for a bad status, else 9: a forest has no random initialisation.
  mlReturnCode RandomizeParameters(const mlParameterTree* options) override;
  // 9: there are no options.
  mlReturnCode SetOptions(const mlParameterTree& options) override;
  // 0 when both sides are none, else 9 and nothing is stored.
  mlReturnCode SetIOTransformation(const mlIOTransformation& transformation) override;
  // Same model type and name head, both usable, the same number of trees,
  // input dimension, node counts and per tree the same child ids and split
  // variables (split values, class weights, classes, tree type and binary
  // settings take no part).
  bool IsEqual(const mlMachineLearningModel::Engine& other) const override;

  // Copies the configuration's values: 16 for a bad status, the
  // configuration's refusal, 9 for an unknown tree type.
  mlReturnCode CreateFromConfiguration(const Configuration& configuration);

  // --- State ----------------------------------------------------------------------
  mlReturnCode GetStatus() const { return status_; }
  int32_t GetTreeType() const { return treeType_; }
  uint32_t GetInputDimension() const { return inputDimension_; }
  uint32_t GetNumTrees() const { return numTrees_; }
  uint32_t GetNumClasses() const { return numClasses_; }
  uint32_t GetLeafCount() const { return leafCount_; }
  bool GetBinaryMode() const { return binaryMode_; }
  bool GetPositiveWeights() const { return positiveWeights_; }
  // The trees read last (none before the first successful read).
  const mlVector<Tree>& GetTrees() const { return trees_; }
  const mlVector<double>& GetClassWeights() const { return classWeights_; }
  // Null before the first successful read.
  const ForestPredictor* GetForest() const { return forest_.Get(); }

 private:
  // Everything a read replaces, taken together when it succeeds.
  struct Tables {
    mlVector<Tree> trees;
    mlVector<double> classWeights;
    uint32_t leafCount = 0;
    bool binaryMode = false;
    bool positiveWeights = true;
  };
  mlReturnCode _ReadTables(const mlParameterTree& tree, Tables& tables) const;
  mlReturnCode _ReadTreeTables(const mlParameterTree& tree, Tables& tables) const;
  // The checks of the class weights and the new forest; 27 with a message.
  mlReturnCode _BuildForest(const Tables& tables, mlOwnedPtr<ForestPredictor>& forest) const;

  mlVector<Tree> trees_;
  mlVector<double> classWeights_;
  uint32_t inputDimension_;
  uint32_t numClasses_;
  uint32_t leafCount_;
  uint32_t numTrees_;
  bool binaryMode_;
  bool positiveWeights_;
  int32_t treeType_;
  mlOwnedPtr<ForestPredictor> forest_;
  mlReturnCode status_;
};

}  // namespace RandomForest

#endif  // ZORVA_CORE_RANDOM_FOREST_RF_FP64_ENGINE_H
