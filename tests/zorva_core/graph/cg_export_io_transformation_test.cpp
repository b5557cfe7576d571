// cg_export_io_transformation_test.cpp - I/O transformations exported as
// Scaler nodes: edges, dimensions, Scaler values (checked by evaluating the
// graph) and refusals.
#include "zorva_core/graph/cg_export_io_transformation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/graph/cg_op_element_wise_fns.h"
#include "zorva_core/graph/graph_test_support.h"
#include "zorva_core/graph/reference_evaluator.h"
#include "zorva_core/model/io_transformation.h"

namespace {

using namespace Zorva::_impl::CG::Export;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;
using zorva_test::graph::Names;
using zorva_test::graph::ReferenceEvaluator;
using zorva_test::graph::Tensor;

// Exports I/O transformations around a one-node engine and inspects the resulting graph.
// ExportAround runs the sequence: the input export returns an edge and its name, the Relu node
// reads that name and writes engine_out, and the output export continues from there. The tests
// then check edges and nodes, with DimsOf turning an edge's dimensions into a comparable vector;
// it dereferences the lookup, so the edge must exist. One test also evaluates the finished graph
// with numbers, and Refusals calls the input export directly.
std::vector<int32_t> DimsOf(const mlCompGraph& graph, const char* edge) {
  const mlTensorDims& d = graph.FindTensorEdge(edge)->Dims();
  return std::vector<int32_t>(d.begin(), d.end());
}

// The engine's part between the two exports: one Relu node.
void ExportAround(mlCompGraph& graph, const mlIOTransformation& trafo, uint32_t n, uint32_t m, bool batch,
                  bool presetLast = false) {
  // The pair current and name is how the exports hand over the open end of the graph: each
  // describes the same edge, once by pointer and once by name. A failed ASSERT in this helper ends
  // the helper, not the test that called it.
  mlCompGraph::TensorEdge* current = nullptr;
  FixedText64 name;
  ASSERT_EQ(ExportInputIOtrafoToComputationalGraph(graph, trafo, n, &current, name, batch), ZORVA_OK);
  // The two must agree, because the engine node below is connected by name alone.
  ASSERT_EQ(current, graph.FindTensorEdge(name.CStr()));
  mlCompGraph::TensorEdge* last = graph.AddTensorEdge("engine_out", true);
  if (presetLast) {
    // The size 7 matches neither dimension the caller passes, so an export that overwrote it would
    // be noticed.
    ASSERT_EQ(last->SetInitData(zorva_test::graph::Dims({7}), 0, nullptr, 0), ZORVA_OK);
  }
  ASSERT_NE(graph.AddNode("engine", CG_OP_RELU, Names({name.CStr()}), Names({"engine_out"}), nullptr), nullptr);
  // Points both values at the engine's output before the output export, which otherwise would
  // continue from the input side.
  current = last;
  name = "engine_out";
  ASSERT_EQ(ExportOutputIOtrafoToComputationalGraph(graph, trafo, m, &current, name, batch), ZORVA_OK);
  EXPECT_EQ(current, graph.FindTensorEdge(name.CStr()));
}

TEST(ExportIOTransformation, WithoutTransformation) {
  ScopedLeakCheck leaks;
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("g"));
  mlIOTransformation none;
  ExportAround(*graph, none, 4, 4, true);
  // Just the input edge and engine_out: no Scaler is inserted, and the output dimensions go
  // directly onto the engine's own edge.
  EXPECT_EQ(graph->Edges().Size(), 2u);
  // With batch set, a leading 1 is put before the dimension 4.
  EXPECT_EQ(DimsOf(*graph, "input"), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(graph->FindTensorEdge("input")->ElementType(), PARAM_TYPE_FP32);
  EXPECT_EQ(DimsOf(*graph, "engine_out"), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(graph->Nodes().Size(), 1u);
}

TEST(ExportIOTransformation, ScalersComputeTheTransformation) {
  ScopedLeakCheck leaks;
  mlIOTransformation trafo;
  const double inScalings[] = {2, 4};
  const double inOffsets[] = {1, -2};
  const double outScalings[] = {0.5, -3};
  const double outOffsets[] = {10, 0};
  // Given as a * x + b, here 2x + 1 and 4x - 2.
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.input, inScalings, inOffsets, 2), ZORVA_OK);
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.output, outScalings, outOffsets, 2), ZORVA_OK);
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("g"));
  ExportAround(*graph, trafo, 2, 2, true);

  const auto* inputScaler = static_cast<const mlCGOperator_Scaler*>(graph->FindNode("input_scaler")->Operator());
  EXPECT_EQ(std::vector<double>(inputScaler->GetScalings().begin(), inputScaler->GetScalings().end()),
            (std::vector<double>{2, 4}));
  // The Scaler subtracts its offset before scaling, so a * x + b becomes a * (x + b / a) and the
  // offset is -b / a: -1 / 2 = -0.5 and 2 / 4 = 0.5.
  EXPECT_EQ(std::vector<double>(inputScaler->GetOffsets().begin(), inputScaler->GetOffsets().end()),
            (std::vector<double>{-0.5, 0.5}));
  // The engine reads the scaled edge, not the raw input, because ExportAround connects it by the
  // name the input export returned.
  EXPECT_STREQ(graph->FindNode("engine")->Inputs()[0]->Name().CStr(), "scaled_input");
  EXPECT_EQ(DimsOf(*graph, "scaled_output"), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(graph->FindTensorEdge("engine_out")->Dims().Count() == 0) << "the engine's edge keeps what it had";
  EXPECT_TRUE(graph->FindTensorEdge("scaled_input")->Dims().Count() == 0) << "left to dimension inference";
  // Runs after the two checks for empty dimensions, since inference is the step meant to fill
  // them.
  EXPECT_TRUE(graph->ComputeTensorDimensions());
  EXPECT_TRUE(graph->HasInputsAndOutputs());

  // out = b' + a' * relu(a * x + b)
  ReferenceEvaluator evaluator;
  std::map<std::string, Tensor> values;
  std::string error;
  // The input 3 gives 2 * 3 + 1 = 7, which Relu passes, and the output side makes 0.5 * 7 + 10 =
  // 13.5. The input 0.25 gives -1, which Relu turns into 0.
  ASSERT_TRUE(evaluator.Run(*graph, {{"input", Tensor({1, 2}, {3, 0.25})}}, &values, &error)) << error;
  const Tensor* out = ReferenceEvaluator::Find(values, "scaled_output");
  ASSERT_NE(out, nullptr);
  EXPECT_DOUBLE_EQ(out->values[0], 0.5 * (2 * 3 + 1) + 10);
  EXPECT_DOUBLE_EQ(out->values[1], -3 * 0.0 + 0);  // relu(4 * 0.25 - 2) = 0
}

TEST(ExportIOTransformation, ShapesWithoutBatchAndPresetEdges) {
  ScopedLeakCheck leaks;
  mlIOTransformation trafo;
  const double one[] = {1, 1, 1};
  // Only the output side is set. The input width 5 and output width 3 differ, so a mix-up of the
  // two would show in the dimensions.
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.output, one, one, 3), ZORVA_OK);
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("g"));
  ExportAround(*graph, trafo, 5, 3, false, true);
  // Without batch the shapes have rank 1, with no leading 1.
  EXPECT_EQ(DimsOf(*graph, "input"), (std::vector<int32_t>{5}));
  EXPECT_EQ(DimsOf(*graph, "scaled_output"), (std::vector<int32_t>{3}));
  // The preset shape survives; the 3 goes to scaled_output, the edge behind the Scaler.
  EXPECT_EQ(DimsOf(*graph, "engine_out"), (std::vector<int32_t>{7}));
}

TEST(ExportIOTransformation, Refusals) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlIOTransformation none;
  mlCompGraph::TensorEdge* current = nullptr;
  FixedText64 name;
  {
    mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("g"));
    // Occupies the name the export needs for its own edge. The existing edge is not reused: the
    // export reports that it could not allocate one.
    graph->AddTensorEdge("input", true);
    EXPECT_EQ(ExportInputIOtrafoToComputationalGraph(*graph, none, 4, &current, name, true),
              ZORVA_ERROR_INTERNAL_ALLOCATION);
    EXPECT_EQ(log.Entries().back().message, "Could not allocate input edge.");
  }
  {
    // A scaling of 0 has no Scaler offset (-b / 0).
    mlIOTransformation trafo;
    // The second element is the one that cannot be converted: its offset is 1 and its scaling 0.
    const double scalings[] = {1, 0};
    const double offsets[] = {0, 1};
    ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.input, scalings, offsets, 2), ZORVA_OK);
    mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("g"));
    EXPECT_EQ(ExportInputIOtrafoToComputationalGraph(*graph, trafo, 2, &current, name, true),
              ZORVA_ERROR_INVALID_PARAMETERS);
    // The refusal leaves no Scaler node behind.
    EXPECT_EQ(graph->FindNode("input_scaler"), nullptr);
    // Fewer elements than the dimension are not read past their end.
    mlOwnedPtr<mlCompGraph> wider(CreateComputationalGraph("g"));
    EXPECT_EQ(ExportInputIOtrafoToComputationalGraph(*wider, trafo, 3, &current, name, true),
              ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Entries().back().message, "The I/O transformation holds 2 elements, 3 are needed.");
  }
  {
    mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("g"));
    // The transformation is empty, which leaves the dimension 0 as the reason for the refusal.
    EXPECT_EQ(ExportInputIOtrafoToComputationalGraph(*graph, none, 0, &current, name, true),
              ZORVA_ERROR_INVALID_PARAMETERS)
        << "a zero dimension";
  }
}

}  // namespace
