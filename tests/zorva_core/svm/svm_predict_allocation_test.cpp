// svm_predict_allocation_test.cpp - what a prediction takes from the C library's allocator: libsvm's own blocks only.
//
// libsvm's svm_predict takes and frees small blocks with malloc on every
// call (the decision values, and for classifiers the kernel values, class
// starts and votes). The engine's own code around it allocates nothing, so
// an engine prediction takes exactly as many blocks as a bare svm_predict
// loop on the same samples. This program counts malloc, calloc and realloc
// calls by defining them itself (on top of the C library's own entry
// points), which a sanitizer build cannot do: there the test is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "svm_test_support.h"
#include "zorva_core/svm/svm_node_conversion.h"

#if defined(__SANITIZE_ADDRESS__)
#define SVM_COUNTS_MALLOC 0
#else
#define SVM_COUNTS_MALLOC 1
#endif

namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_blocks{0};
}  // namespace

#if SVM_COUNTS_MALLOC
namespace {
void Count() {
  if (g_counting.load(std::memory_order_relaxed)) g_blocks.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  Count();
  return __libc_realloc(block, size);
}
}
#endif

namespace {

using namespace zorva_test::svm;

// Blocks taken while fn runs.
template <typename Fn>
uint64_t BlocksDuring(Fn fn) {
  g_blocks.store(0);
  g_counting.store(true);
  fn();
  g_counting.store(false);
  return g_blocks.load();
}

TEST(SvmPredictAllocation, TheEngineTakesOnlyWhatLibsvmsPredictTakes) {
  if (!SVM_COUNTS_MALLOC) GTEST_SKIP() << "a sanitizer owns malloc in this build";
  for (const char* name : {"svm_c_rbf_3class", "svm_nu_rbf_2class", "svm_one_class_rbf", "svm_eps_rbf_scaled"}) {
    SCOPED_TRACE(name);
    Cases cases;
    ASSERT_NO_FATAL_FAILURE(ReadCases(DataPath(std::string(name) + ".cases.txt"), cases));
    int32_t error = -1;
    mlSharedPtr<mlHL_Prediction> p = Load(ReadFile(DataPath(std::string(name) + ".xml")), "xml", 1, &error);
    ASSERT_EQ(error, ZORVA_OK);
    SupportVectorMachine::FP64Engine* engine = ActiveEngine(*p.Get());
    const uint32_t samples = static_cast<uint32_t>(cases.y.size());
    std::vector<double> y(samples);
    const IODataBuffers b = BuffersFP64(cases.x, y);
    ASSERT_EQ(engine->Predict(b, 0u, 0u), ZORVA_OK);  // warm-up

    // The same samples as libsvm node lists (no input transformation here:
    // the scaled fixture's is left out on both sides).
    ASSERT_EQ(engine->SetIOTransformation(mlIOTransformation()), ZORVA_OK);
    mlVector<mlVector<svm_node>> nodes;
    ASSERT_TRUE(SupportVectorMachine::DenseToSparseNodes(cases.x.data(), samples, cases.inputs, nodes));
    const svm_model* model = engine->GetSvmModel();
    double sum = 0;
    mlReturnCode rc = ZORVA_OK;
    const uint64_t bare = BlocksDuring([&] {
      for (uint32_t s = 0; s < samples; ++s) sum += svm_predict(model, nodes[s].Data());
    });
    const uint64_t ours = BlocksDuring([&] { rc = engine->Predict(b, 0u, 0u); });
    EXPECT_EQ(rc, ZORVA_OK);
    EXPECT_EQ(ours, bare);
    EXPECT_EQ(bare % samples, 0u);
    const bool classifier = model->label != nullptr;
    // libsvm 3.24: decision values; classifiers also kernel values, starts, votes.
    EXPECT_EQ(bare / samples, classifier ? 4u : 1u);
    std::printf("%s: %llu malloc calls per svm_predict call, none from the engine\n", name,
                static_cast<unsigned long long>(bare / samples));
    (void)sum;
  }
}

}  // namespace
