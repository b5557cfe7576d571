// dnn_test_model.h - DNN models built in code for the family's tests.
#ifndef TESTS_ZORVA_CORE_DNN_DNN_TEST_MODEL_H
#define TESTS_ZORVA_CORE_DNN_DNN_TEST_MODEL_H

#include <gtest/gtest.h>

#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/dnn/dnn_configuration.h"
#include "zorva_core/graph/computational_graph.h"
#include "zorva_core/graph/graph_test_support.h"
#include "zorva_core/model/machine_learning_model.h"

namespace zorva_test {
namespace dnn {

// x [1, 3] -> Relu -> y: the smallest graph a configuration accepts.
inline void BuildSmallGraph(mlCompGraph& graph) {
  graph.AddTensorEdge("x", true)->SetInitData(graph::Dims({1, 3}), PARAM_TYPE_FP32, nullptr, 0);
  graph::AddNodeTo(graph, "relu", CG_OP_RELU, {"x"}, {"y"});
}

// A configuration tree holding `build`'s graph in "ComputationalGraph".
inline void GraphConfigurationTree(void (*build)(mlCompGraph&), mlParameterTree& tree) {
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("network"));
  build(*graph);
  ASSERT_EQ(graph->WriteToParameterTree(*tree.AddSubtree("ComputationalGraph")), ZORVA_OK);
}

// The model's DNN configuration (null when the model is of another family).
inline DeepNeuralNetwork::Configuration* Config(mlMachineLearningModel& model) {
  return dynamic_cast<DeepNeuralNetwork::Configuration*>(model.GetConfiguration());
}

// A DNN model whose configuration holds `build`'s graph.
inline void BuildModel(mlMachineLearningModel& model, void (*build)(mlCompGraph&)) {
  ASSERT_EQ(model.CreateModel("deep_neural_network"), ZORVA_OK);
  ASSERT_NE(Config(model), nullptr);
  mlParameterTree tree("Configuration");
  GraphConfigurationTree(build, tree);
  ASSERT_EQ(Config(model)->ReadFromParameterTree(tree), ZORVA_OK);
}

}  // namespace dnn
}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_DNN_DNN_TEST_MODEL_H
