// clustering_sklearn_prediction_test.cpp - clustering models read from XML documents (and from what the library
// writes of them, XML and ZRQ) answer scikit-learn's KMeans labels, and DenStream models answer, sample by sample,
// what the reference stream answered, with their potential micro-clusters labelled as scikit-learn's DBSCAN labels them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "clustering_test_model.h"
#include "zorva_core/clustering/den_stream.h"
#include "zorva_core/files/xml_serializer.h"
#include "zorva_core/files/zrq_serializer.h"
#include "zorva_core/model/hl_prediction.h"

namespace {

using namespace zorva_test;
using ClusteringUnsupervised::FP64Engine;

// The byte count goes along with the pointer, so the length does not depend on where the first
// zero byte of a ZRQ container lies. The check is an EXPECT because gtest's ASSERT macros need a
// function returning void; a failed load therefore still returns, and callers test the handle with
// NotNull before they use it.
mlSharedPtr<mlHL_Prediction> Load(const std::string& bytes, const char* format) {
  int32_t code = -1;
  mlSharedPtr<mlHL_Prediction> h = mlHL_Prediction::LoadModelFromString(mlString(bytes.data(), bytes.size()), format,
                                                                         "", -1, -1, "", 1, 1, &code);
  EXPECT_EQ(code, ZORVA_OK) << format;
  return h;
}

// The model as the library writes it: an XML text or a ZRQ container.
std::string Written(mlHL_Prediction& h, const char* serializer, const char* mode) {
  mlMachineLearningModel* model = h.GetModel();
  EXPECT_EQ(model->AddSerializer(serializer, nullptr), ZORVA_OK);
  // The lookup uses the name just registered, so AddSerializer has to run first.
  auto* s = static_cast<mlMachineLearningModel::Serializer*>(
      ComposeableObject::COC_FindComponentByName(model, mlMachineLearningModel::kTypeSerializer, serializer));
  mlParameterTree options("IO Params");
  options.AddParameter(mlParameter("mode", mode), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(s->WriteModel(options), ZORVA_OK);
  // The mode string has two roles: it is the value of the "mode" option and also the key under
  // which the serializer leaves its result in the same tree. With "zrqstring" the bytes are read
  // back from the parameter "zrqstring".
  const mlParameter* written = options.FindParameter(mode);
  // Count gives the length, so zero bytes inside a ZRQ result do not cut it short. A missing
  // result becomes an empty string.
  return written != nullptr && written->GetString() != nullptr ? std::string(written->GetString(), written->Count())
                                                               : std::string();
}

// Null when the active engine is not an FP64Engine.
FP64Engine* EngineOf(mlHL_Prediction& h) { return dynamic_cast<FP64Engine*>(h.GetModel()->GetActiveEngine()); }

// The counts are in values, not samples: 3 samples of 2 coordinates give inputCount 6 and
// outputCount 3. The samples lie one after another in x, and out needs room for n labels. The code
// is returned unchecked because the stream test expects some calls to fail.
mlReturnCode Predict(mlHL_Prediction& h, const double* x, uint32_t n, uint32_t d, int32_t* out) {
  IODataBuffers b;
  b.input = x;
  b.inputCount = n * d;
  b.inputType = IO_TYPE_FP64;
  b.output = out;
  b.outputCount = n;
  b.outputType = IO_TYPE_INT32;
  return h.Predict(b, 0u, 0u);
}

class KMeansFixture : public testing::TestWithParam<const char*> {};

TEST_P(KMeansFixture, LabelsOfScikitLearnFromTheDocumentAndFromWhatTheLibraryWrites) {
  const std::string name = std::string("kmeans_") + GetParam();
  KMeansCases cases;
  // An ASSERT inside the reader only leaves the reader; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(ReadKMeansCases(name + ".cases.txt", cases));
  const uint32_t d = cases.inputs;
  const uint32_t n = uint32_t(cases.x.size());
  // The rows are joined into one array, so sample s starts at x.data() + s * d.
  std::vector<double> x;
  for (const auto& row : cases.x) x.insert(x.end(), row.begin(), row.end());

  mlSharedPtr<mlHL_Prediction> original = Load(ReadFixture(name + ".xml"), "xml");
  ASSERT_TRUE(original.NotNull());
  EXPECT_EQ(original->GetInputDim(), d);
  EXPECT_EQ(original->GetOutputDim(), 1u);
  const std::string xml = Written(*original, "xml_serializer", "xmlstring");
  const std::string zrq = Written(*original, "zrq_serializer", "zrqstring");
  mlSharedPtr<mlHL_Prediction> fromXml = Load(xml, "xml");
  mlSharedPtr<mlHL_Prediction> fromZrq = Load(zrq, "zrq");
  ASSERT_TRUE(fromXml.NotNull() && fromZrq.NotNull());
  // The XML copy is compared as a whole engine. For the ZRQ copy the number of centre values is
  // compared here and the values themselves at the end.
  EXPECT_TRUE(EngineOf(*original)->IsEqual(*EngineOf(*fromXml)));
  EXPECT_EQ(EngineOf(*fromZrq)->GetClusterCenters().Count(), EngineOf(*original)->GetClusterCenters().Count());
  for (mlHL_Prediction* h : {original.Get(), fromXml.Get(), fromZrq.Get()}) {
    // The filler -9 is no KMeans label, so an output the engine leaves unwritten shows up as a
    // mismatch.
    std::vector<int32_t> all(n, -9), one(1, -9);
    ASSERT_EQ(Predict(*h, x.data(), n, d, all.data()), ZORVA_OK);
    for (uint32_t s = 0; s < n; ++s) {
      // Each sample is also predicted alone, which would expose a label that depends on the
      // sample's place in the batch.
      ASSERT_EQ(Predict(*h, x.data() + s * d, 1, d, one.data()), ZORVA_OK);
      EXPECT_EQ(all[s], cases.labels[s]) << "sample " << s;
      EXPECT_EQ(one[0], cases.labels[s]) << "sample " << s;
    }
  }
  // The centres travel exactly.
  const mlVector<double>& a = EngineOf(*original)->GetClusterCenters();
  const mlVector<double>& b = EngineOf(*fromZrq)->GetClusterCenters();
  for (uint64_t v = 0; v < a.Count(); ++v) ASSERT_EQ(a[v], b[v]);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, KMeansFixture,
                         testing::Values("blobs_2d_k3", "blobs_16d_k8", "gauss_5d_k6", "single_1d_k1"));

class DenStreamFixture : public testing::TestWithParam<const char*> {};

TEST_P(DenStreamFixture, EverySampleAnswersAsTheReferenceStream) {
  const std::string name = std::string("denstream_") + GetParam();
  StreamFixture fixture;
  ASSERT_NO_FATAL_FAILURE(ReadStream(name + ".stream.txt", fixture));
  mlSharedPtr<mlHL_Prediction> h = Load(ReadFixture(name + ".xml"), "xml");
  ASSERT_TRUE(h.NotNull());
  FP64Engine* engine = EngineOf(*h);
  ASSERT_NE(engine, nullptr);
  const FP64Engine::DenStream& stream = *engine->GetStream();
  const uint32_t d = fixture.params.dim;
  size_t checkpoint = 0;
  uint32_t overflows = 0, compared = 0;
  // Prediction also feeds the stream, so the samples go in one at a time and in file order; a
  // batch would hide the counts after each step.
  for (size_t i = 0; i < fixture.samples.size(); ++i) {
    const StreamSample& s = fixture.samples[i];
    int32_t label = -9;
    // The expected code comes from the fixture, so a failing call is correct where the reference
    // failed too. Its label is then not compared, but the three counts still are.
    ASSERT_EQ(Predict(*h, s.x.data(), 1, d, &label), s.rc) << "sample " << i;
    if (s.rc == ZORVA_OK) {
      ASSERT_EQ(label, s.label) << "sample " << i;
    }
    overflows += s.rc != ZORVA_OK;
    ASSERT_EQ(engine->GetClusterCount(), s.clusters) << "sample " << i;
    ASSERT_EQ(engine->GetPotentialCount(), s.potential) << "sample " << i;
    ASSERT_EQ(engine->GetOutlierCount(), s.outliers) << "sample " << i;
    // `after` counts samples from 1: a checkpoint after 100 is checked once index 99 has been fed.
    // Only the next checkpoint is looked at, so they must be stored in ascending order.
    if (checkpoint < fixture.checkpoints.size() && fixture.checkpoints[checkpoint].after == i + 1) {
      SCOPED_TRACE("checkpoint after " + std::to_string(i + 1));
      const StreamCheckpoint& c = fixture.checkpoints[checkpoint++];
      ASSERT_EQ(stream.GetPotentialCount(), c.centres.size());
      for (uint32_t k = 0; k < c.centres.size(); ++k) {
        // The list holds slot numbers, so position k is first turned into a slot. The fixture
        // stores list order, hence the order of the list is tested too.
        const FP64Engine::potentialMicroCluster& mc =
            stream.GetPotentialMicroClusters()[stream.GetPotentialList()[k]];
        for (uint32_t j = 0; j < d; ++j) {
          // The tolerance is absolute near zero and relative for large values: a centre at 0 may
          // differ by 1e-12, one at 99 by 1e-10.
          EXPECT_NEAR(mc.centre[j], c.centres[k][j], 1e-12 * (1 + std::fabs(c.centres[k][j])));
        }
        EXPECT_NEAR(mc.weight, c.weights[k], 1e-12 * c.weights[k]);
        EXPECT_EQ(mc.label, c.labels[k]) << "micro-cluster " << k;
        // Every micro-cluster scikit-learn puts in a cluster was reached by
        // the stream's last run, so it holds the same number; one that
        // scikit-learn calls noise keeps an older label or -1.
        if (c.sklearnLabels[k] >= 0) {
          EXPECT_EQ(mc.label, c.sklearnLabels[k]) << "micro-cluster " << k;
          ++compared;
        }
      }
    }
  }
  // A checkpoint that was passed over would block all later ones and leave this index short.
  EXPECT_EQ(checkpoint, fixture.checkpoints.size());
  // Guards against a fixture in which scikit-learn calls everything noise, where the label
  // comparison would pass without ever running.
  EXPECT_GT(compared, 0u);
  // Works both ways: the overflow fixture must overflow, and the others must not.
  EXPECT_EQ(overflows > 0, std::string(GetParam()) == "overflow_3d");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DenStreamFixture, testing::Values("drift_2d", "overflow_3d", "blobs_2d"));

}  // namespace
