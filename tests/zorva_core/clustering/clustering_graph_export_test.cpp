// clustering_graph_export_test.cpp - the k-means export: its edges and nodes, the argmin the reference evaluator
// computes from the exported tensors against the engine's own answers, its tree form, and the refused DenStream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "clustering_test_model.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/graph/computational_graph.h"
#include "zorva_core/graph/reference_evaluator.h"
#include "zorva_core/model/hl_prediction.h"

namespace {

using namespace zorva_test;
using ClusteringUnsupervised::FP64Engine;
using zorva_test::graph::ReferenceEvaluator;
using zorva_test::graph::Tensor;

// Copies the dimensions into a plain vector so EXPECT_EQ can compare them with a literal list. The
// looked-up edge is dereferenced unchecked, so it must exist in the graph.
std::vector<int32_t> DimsOf(const mlCompGraph& graph, const char* edge) {
  const mlTensorDims& d = graph.FindTensorEdge(edge)->Dims();
  return std::vector<int32_t>(d.begin(), d.end());
}

// Keeps the graph's own node order, so comparing two results checks the sequence as well as the
// set of names.
std::vector<std::string> NodeNames(const mlCompGraph& graph) {
  std::vector<std::string> names;
  for (const auto& node : graph.Nodes()) names.push_back(node.Name().CStr());
  return names;
}

TEST(ClusteringGraphExport, EdgesAndNodesOfThreeCentresInTwoDimensions) {
  // Declared first so that it is destroyed last, after the tree, the model and both graphs have
  // gone.
  ScopedLeakCheck leaks;
  mlParameterTree config("Configuration");
  KMeansTree(config, 3, 2);
  ClusteringTestModel m(config);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("kmeans"));
  ASSERT_EQ(m.Engine()->ExportToComputationalGraph(*graph), ZORVA_OK);
  EXPECT_EQ(NodeNames(*graph), (std::vector<std::string>{"Re_ReduceSumSquare", "Ge_Gemm", "Add", "ArgMin"}));
  // The -1 leaves the number of samples open; 2 is the input dimension. The Gemm constant below
  // holds one row per centre, 3 x 2, and the Add constant one value per centre.
  EXPECT_EQ(DimsOf(*graph, "input"), (std::vector<int32_t>{-1, 2}));
  EXPECT_EQ(DimsOf(*graph, "Ge_Gemmcst"), (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(DimsOf(*graph, "Ad_Addcst"), (std::vector<int32_t>{3}));
  EXPECT_EQ(DimsOf(*graph, "label"), (std::vector<int32_t>{-1}));
  EXPECT_EQ(graph->FindTensorEdge("label")->ElementType(), PARAM_TYPE_INT64);
  EXPECT_EQ(graph->FindTensorEdge("Ge_Gemmcst")->ElementType(), PARAM_TYPE_FP32);
  EXPECT_TRUE(graph->HasInputsAndOutputs());
  const auto& gemm = *graph->FindNode("Ge_Gemm");
  ASSERT_EQ(gemm.Inputs().Count(), 3u);
  // Gemm adds its third input to the matrix product, so this is where the reduced sum of squares
  // of the sample joins the distance; the Add node then brings in the per-centre constant.
  EXPECT_STREQ(gemm.Inputs()[2]->Name().CStr(), "Re_reduced0");
  // A second export replaces the first.
  ASSERT_EQ(m.Engine()->ExportToComputationalGraph(*graph), ZORVA_OK);
  // An export that appended to the graph would leave 8 nodes here.
  EXPECT_EQ(graph->Nodes().Size(), 4u);
  // The tree form holds it.
  mlParameterTree tree("Graph");
  EXPECT_EQ(graph->WriteToParameterTree(tree), ZORVA_OK);
  mlOwnedPtr<mlCompGraph> read(CreateComputationalGraph("read"));
  EXPECT_EQ(read->ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(NodeNames(*read), NodeNames(*graph));
}

class KMeansExport : public testing::TestWithParam<const char*> {};

// Sends the same samples through Predict and through the exported graph, then checks the graph's
// distances against ones computed here from the engine's fp64 centres, and its labels against
// Predict's answers.
TEST_P(KMeansExport, ArgminOfTheExportedTensorsIsTheEnginesAnswer) {
  const std::string name = std::string("kmeans_") + GetParam();
  KMeansCases cases;
  // A fatal assertion inside a helper returns from that helper alone; this wrapper makes it stop
  // the test too.
  ASSERT_NO_FATAL_FAILURE(ReadKMeansCases(name + ".cases.txt", cases));
  const std::string xml = ReadFixture(name + ".xml");
  int32_t code = -1;
  mlSharedPtr<mlHL_Prediction> h =
      mlHL_Prediction::LoadModelFromString(mlString(xml.data(), xml.size()), "xml", "", -1, -1, "", 1, 1, &code);
  ASSERT_TRUE(h.NotNull());
  // The engine belongs to the model behind h, so h has to stay in scope as long as engine and the
  // centre pointer c are used.
  FP64Engine* engine = dynamic_cast<FP64Engine*>(h->GetModel()->GetActiveEngine());
  ASSERT_NE(engine, nullptr);
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("kmeans"));
  ASSERT_EQ(engine->ExportToComputationalGraph(*graph), ZORVA_OK);

  const uint32_t d = cases.inputs;
  const uint32_t n = uint32_t(cases.x.size());
  const uint32_t k = engine->GetClusterCount();
  // Starts with the dimensions and no values; the rows are appended one after another, giving a
  // row-major n x d block. Predict reads this same storage, so both paths see identical doubles.
  Tensor x({int64_t(n), int64_t(d)}, {});
  for (const auto& row : cases.x) x.values.insert(x.values.end(), row.begin(), row.end());
  std::vector<int32_t> answers(n);
  IODataBuffers b{x.values.data(), n * d, IO_TYPE_FP64, answers.data(), n, IO_TYPE_INT32};
  ASSERT_EQ(h->Predict(b, 0u, 0u), ZORVA_OK);

  ReferenceEvaluator evaluator;
  std::map<std::string, Tensor> values;
  std::string error;
  ASSERT_TRUE(evaluator.Run(*graph, {{"input", x}}, &values, &error)) << error;
  const Tensor* label = ReferenceEvaluator::Find(values, "label");
  const Tensor* distances = ReferenceEvaluator::Find(values, "Ad_C0");
  ASSERT_TRUE(label != nullptr && distances != nullptr);
  ASSERT_EQ(label->dims, (std::vector<int64_t>{int64_t(n)}));
  ASSERT_EQ(distances->dims, (std::vector<int64_t>{int64_t(n), int64_t(k)}));
  // The graph's centres are fp32 and it forms the distances as
  // ||x||^2 - 2 x.c + ||c||^2: the rounding is relative to those terms.
  // Labels are compared where the nearest two centres are farther apart
  // than that rounding can move them.
  const double* c = engine->GetClusterCenters().Data();
  uint32_t compared = 0;
  for (uint32_t s = 0; s < n; ++s) {
    std::vector<double> d2(k);
    // Holds the largest rounding bound over the centres for this sample.
    double margin = 0.0;
    for (uint32_t i = 0; i < k; ++i) {
      double xx = 0.0, cc = 0.0;
      for (uint32_t j = 0; j < d; ++j) {
        d2[i] += (cases.x[s][j] - c[i * d + j]) * (cases.x[s][j] - c[i * d + j]);
        xx += cases.x[s][j] * cases.x[s][j];
        cc += c[i * d + j] * c[i * d + j];
      }
      // The 1 keeps the bound above zero when sample and centre are both at the origin. With xx =
      // 25 and cc = 9 it is 1e-6 * 35 = 3.5e-5.
      const double rounding = 1e-6 * (1 + xx + cc);
      margin = std::max(margin, rounding);
      EXPECT_NEAR(distances->values[s * k + i], d2[i], rounding) << "sample " << s << " centre " << i;
    }
    std::vector<double> sorted = d2;
    std::sort(sorted.begin(), sorted.end());
    // Two distances can each move by margin, so a gap up to twice that may flip the label: with a
    // margin of 3.5e-5, gaps up to 7e-5 are skipped. A single centre has no sorted[1], hence the
    // test on k first.
    if (k > 1 && sorted[1] - sorted[0] <= 2 * margin) continue;
    EXPECT_EQ(int32_t(label->values[s]), answers[s]) << "sample " << s;
    ++compared;
  }
  // Keeps the skip above from hollowing out the test. The division is integral: 10 samples need 30
  // / 4 = 7 comparisons.
  EXPECT_GE(compared, n * 3 / 4);
}

// Each value is prefixed with "kmeans_" and names a pair of fixtures, such as
// kmeans_blobs_2d_k3.xml and kmeans_blobs_2d_k3.cases.txt.
INSTANTIATE_TEST_SUITE_P(Fixtures, KMeansExport, testing::Values("blobs_2d_k3", "blobs_16d_k8", "gauss_5d_k6", "single_1d_k1"));

TEST(ClusteringGraphExport, DenStreamIsRefused) {
  mlParameterTree config("Configuration");
  DBSCANTree(config, DenStreamParams());
  ClusteringTestModel m(config);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("g"));
  // Planted so that the zero edge count at the end proves the refused export still empties the
  // graph.
  graph->AddTensorEdge("stale", true);
  // Starts after the engine is set up, so entry 0 is the export's own message.
  LogCapture log;
  EXPECT_EQ(m.Engine()->ExportToComputationalGraph(*graph), ZORVA_ERROR_NOT_IMPLEMENTED);
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries()[0].message, "The Clustering operation type is incompatible with ONNX export.");
  EXPECT_EQ(log.Entries()[0].function, "ClusteringUnsupervised::FP64Engine::ExportToComputationalGraph");
  EXPECT_EQ(graph->Edges().Size(), 0u);
}

}  // namespace
