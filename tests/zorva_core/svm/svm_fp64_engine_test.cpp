// svm_fp64_engine_test.cpp - the SVM engine: reading (every refusal), writing, prediction, transformation, comparison.
//
// Two small documents written here by hand: a three-class linear C
// classifier and a one-vector linear epsilon regression whose value is its
// first input (f(x) = 1 * x0 - 0), so conversions can be checked exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/host_allocator_guard.h"
#include "svm_test_support.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/svm/svm_configuration.h"
#include "zorva_core/svm/svm_fp64_engine.h"

namespace {

using namespace zorva_test::svm;
using SupportVectorMachine::FP64Engine;

// The counts in this text depend on each other. With k = 3 classes and l = 4 support vectors there
// are k * (k - 1) / 2 = 3 rho constants, the per-class counts 1 + 1 + 2 add up to l, the support
// vectors form an l x 3 matrix and the coefficients a (k - 1) x l = 2 x 4 matrix. The tests change
// it by replacing exact pieces of text, so a change in spacing or attribute order here must be
// carried into their search strings.
const char kClassifier[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Zorva_XML_File>
	<MachineLearningModel modelName="support_vector_machine" defaultEngine="svm_fp64_engine">
		<Configuration str_operationType="SVM_TYPE_C_CLASSIFIER" fp64_cost="1" str_kernelFunction="KERNEL_FN_LINEAR" int64_numInputAttributes="3" />
		<Parameters str_engine="svm_fp64_engine">
			<ModelInfo int64_numClasses="3" int64_numSVs="4" arrint32_classLabels="10,20,30" arrint32_numSVsPerClass="1,1,2" />
			<ProbabilityInfo arrfp64_rhoConstants="0.5,-0.25,0.125" bool_hasPairwiseProbabilities="false" />
			<SupportVectors str_type="fp64" int64_rows="4" int64_columns="3">
				<Row1 arrfp64_vals="1,0,0" />
				<Row2 arrfp64_vals="0,1,0" />
				<Row3 arrfp64_vals="0,0,1" />
				<Row4 arrfp64_vals="1,1,0" />
			</SupportVectors>
			<SupportVectorClassCoefficients str_type="fp64" int64_rows="2" int64_columns="4">
				<Row1 arrfp64_vals="1,-1,0.5,-0.5" />
				<Row2 arrfp64_vals="0.25,0.75,-1,-0.25" />
			</SupportVectorClassCoefficients>
		</Parameters>
	</MachineLearningModel>
</Zorva_XML_File>
)";

// Two classes is the count the reader demands for regression, which gives 2 * 1 / 2 = 1 rho
// constant. The single rho and the single coefficient are written as plain fp64 values instead of
// arrays, so loading this text also covers the one-value form. ModelInfo has no labels or
// per-class counts, which a regression model does not carry.
const char kRegression[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Zorva_XML_File>
	<MachineLearningModel modelName="support_vector_machine" defaultEngine="svm_fp64_engine">
		<Configuration str_operationType="SVM_TYPE_EPSILON_REGRESSION" fp64_cost="1" fp64_epsilon="0.1" str_kernelFunction="KERNEL_FN_LINEAR" int64_numInputAttributes="3" />
		<Parameters str_engine="svm_fp64_engine">
			<ModelInfo int64_numClasses="2" int64_numSVs="1" />
			<ProbabilityInfo fp64_rhoConstants="0" bool_hasPairwiseProbabilities="false" />
			<SupportVectors str_type="fp64" int64_rows="1" int64_columns="3">
				<Row1 arrfp64_vals="1,0,0" />
			</SupportVectors>
			<SupportVectorClassCoefficients str_type="fp64" int64_rows="1" int64_columns="1">
				<Row1 fp64_vals="1" />
			</SupportVectorClassCoefficients>
		</Parameters>
	</MachineLearningModel>
</Zorva_XML_File>
)";

// A helper that returns a value cannot use the ASSERT macros, so a failed load is only recorded
// here and the calling test goes on with whatever pointer came back. The concurrency is the number
// of ids the engine accepts: with 2, the ids 0 and 1 are valid.
mlSharedPtr<mlHL_Prediction> LoadText(const std::string& text, uint32_t concurrency = 1) {
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> p = Load(text, "xml", concurrency, &error);
  EXPECT_EQ(error, ZORVA_OK);
  return p;
}

// The engine's tree written into a fresh tree.
void WriteEngineTree(const FP64Engine& engine, mlParameterTree& tree) {
  // ASSERT leaves only this helper. After a failed write the calling test still continues, with
  // the tree as the write left it.
  ASSERT_EQ(engine.WriteToParameterTree(tree, nullptr), ZORVA_OK);
}

// The counts are numbers of values over the whole batch, not numbers of samples. With three inputs
// and one output per sample, inCount = 6 goes with outCount = 2.
mlReturnCode PredictTyped(FP64Engine& e, const void* in, uint32_t inCount, uint8_t inType, void* out, uint32_t outCount,
                          uint8_t outType, uint32_t id = 0) {
  return e.Predict(Buffers(in, inCount, inType, out, outCount, outType), 0u, id);
}

// ---- reading -----------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  // Search and replacement pairs, applied in order to a fresh copy of the classifier text. Some
  // cases need several edits so that the checks which would otherwise refuse the document first
  // still pass.
  std::vector<std::pair<std::string, std::string>> edits;
  mlReturnCode code;
  // Compared in full, so any change of wording in the engine, including its odd spellings, has to
  // be repeated in the table.
  const char* message;
};

// Each case must end in a null model, the expected error code and a log entry that carries both
// that code and that message. Checking the message as well matters because many cases share the
// codes 26 and 27, so the code alone would not show which check refused the document.
TEST(SvmEngineRead, RefusesEveryInconsistentDocumentWithItsMessage) {
  // Several cases are built to get past a neighbouring check. The per-class counts -1, 3, 2 still
  // add up to 4, so only the test for negative counts can catch them. For the coefficient columns,
  // the vector count, the matrix rows and the per-class counts are all lowered to 3, which leaves
  // the 4 coefficient columns as the one disagreement. A count that is absent or has the wrong
  // type is reported as -1. Declaring 3 rows while 4 are present gets through the matrix reader
  // and fails only against the vector count.
  const ReadCase cases[] = {
      {"one class", {{"int64_numClasses=\"3\"", "int64_numClasses=\"1\""}}, 26,
       "Invalid number '1' of SVM classes specified, expected positive value."},
      {"class count as FP64", {{"int64_numClasses=\"3\"", "fp64_numClasses=\"3\""}}, 26,
       "Invalid number '-1' of SVM classes specified, expected positive value."},
      {"no support vectors", {{"int64_numSVs=\"4\"", "int64_numSVs=\"0\""}}, 26,
       "Invalid number '0' of SVM support vectors specified, expected positive value."},
      {"no support-vector count", {{" int64_numSVs=\"4\"", ""}}, 26,
       "Invalid number '-1' of SVM support vectors specified, expected positive value."},
      {"class count beyond the bound", {{"int64_numClasses=\"3\"", "int64_numClasses=\"4000000000\""}}, 27,
       "Invalid number '4000000000' of SVM classes specified, at most 46341 are supported."},
      {"support-vector count beyond the bound", {{"int64_numSVs=\"4\"", "int64_numSVs=\"3000000000\""}}, 27,
       "Invalid number '3000000000' of SVM support vectors specified, at most 2147483647 are supported."},
      {"regression with three classes",
       {{"str_operationType=\"SVM_TYPE_C_CLASSIFIER\"",
         "str_operationType=\"SVM_TYPE_EPSILON_REGRESSION\" fp64_epsilon=\"0.1\""}},
       26, "Invalid number '3' of SVM classes specified, expected 2 for regression operation mode."},
      {"one class with three classes",
       {{"str_operationType=\"SVM_TYPE_C_CLASSIFIER\"", "str_operationType=\"SVM_TYPE_ONE_CLASS\" fp64_nu=\"0.5\""}},
       26, "Invalid number '3' of SVM classes specified, expected 2 for 1-class operation mode."},
      // The operation type's own refusals come before the bounds.
      {"regression with a class count beyond the bound",
       {{"str_operationType=\"SVM_TYPE_C_CLASSIFIER\"",
         "str_operationType=\"SVM_TYPE_NU_REGRESSION\" fp64_nu=\"0.5\""},
        {"int64_numClasses=\"3\"", "int64_numClasses=\"4000000000\""}},
       26, "Invalid number '4000000000' of SVM classes specified, expected 2 for regression operation mode."},
      {"one class with counts beyond the bounds",
       {{"str_operationType=\"SVM_TYPE_C_CLASSIFIER\"", "str_operationType=\"SVM_TYPE_ONE_CLASS\" fp64_nu=\"0.5\""},
        {"int64_numClasses=\"3\"", "int64_numClasses=\"50000\""},
        {"int64_numSVs=\"4\"", "int64_numSVs=\"3000000000\""}},
       26, "Invalid number '50000' of SVM classes specified, expected 2 for 1-class operation mode."},
      {"no model info", {{"<ModelInfo ", "<ModelInfos "}}, 26, "Could not retrieve the SVM model info tag 'ModelInfo'."},
      {"no probability info", {{"<ProbabilityInfo ", "<ProbabilityInfos "}}, 26,
       "Could not retrieve the SVM probability information."},
      {"two rho constants for three classes", {{"0.5,-0.25,0.125", "0.5,-0.25"}}, 27,
       "Could not read length-3 array of SVM rho constants."},
      {"rho constants as FP32", {{"arrfp64_rhoConstants", "arrfp32_rhoConstants"}}, 27,
       "Could not read length-3 array of SVM rho constants."},
      {"no probability flag", {{" bool_hasPairwiseProbabilities=\"false\"", ""}}, 26,
       "Could not read SVM pairwise probabilities parameter."},
      {"probability flag as INT64", {{"bool_hasPairwiseProbabilities=\"false\"", "int64_hasPairwiseProbabilities=\"0\""}},
       26, "Could not read SVM pairwise probabilities parameter."},
      {"probabilities announced, none given", {{"bool_hasPairwiseProbabilities=\"false\"", "bool_hasPairwiseProbabilities=\"true\""}},
       26, "Could not read length-3 array of SVM A-probabilities."},
      {"B-probabilities missing",
       {{"bool_hasPairwiseProbabilities=\"false\"",
         "bool_hasPairwiseProbabilities=\"true\" arrfp64_probabilitiesA=\"1,2,3\" arrfp64_probabilitiesB=\"1,2\""}},
       26, "Could not read length-3 array of SVM B-probabilities."},
      {"no support vectors subtree", {{"SupportVectors ", "SupportVectorz "}, {"</SupportVectors>", "</SupportVectorz>"}},
       26, "Could not retrieve the SVM support vectors."},
      {"support vector rows missing", {{"<Row4 arrfp64_vals=\"1,1,0\" />", ""}}, 26,
       "Could not read the SVM support vectors."},
      {"a support vector row shorter than the columns", {{"<Row2 arrfp64_vals=\"0,1,0\" />", "<Row2 arrfp64_vals=\"0,1\" />"}},
       26, "Could not read the SVM support vectors."},
      {"flat support vectors one value short",
       {{"int64_rows=\"4\" int64_columns=\"3\">", "int64_rows=\"4\" int64_columns=\"3\" arrfp64_flatdata=\"1,0,0,0,1,0,0,0,1,1,1\">"},
        {"<Row4 arrfp64_vals=\"1,1,0\" />", ""}},
       26, "Could not read the SVM support vectors."},
      {"support vectors of another element type", {{"str_type=\"fp64\" int64_rows=\"4\"", "str_type=\"fp32\" int64_rows=\"4\""}},
       26, "Could not read the SVM support vectors."},
      {"no coefficients subtree",
       {{"SupportVectorClassCoefficients ", "SupportVectorClassCoefficientz "},
        {"</SupportVectorClassCoefficients>", "</SupportVectorClassCoefficientz>"}},
       26, "Could not retrieve the SVM support vector coefficients."},
      {"a huge declared matrix without its rows",
       {{"int64_rows=\"4\" int64_columns=\"3\"", "int64_rows=\"100000000\" int64_columns=\"3\""}}, 26,
       "Could not read the SVM support vectors."},
      {"coefficients missing", {{"<Row2 arrfp64_vals=\"0.25,0.75,-1,-0.25\" />", ""}}, 26,
       "Could not read the SVM support vector coefficients."},
      {"support vector rows and count disagree", {{"int64_rows=\"4\" int64_columns=\"3\"", "int64_rows=\"3\" int64_columns=\"3\""}},
       27, "Number of SVM support vectors and labels does not agree."},
      {"support vector columns and input dimension disagree",
       {{"int64_numInputAttributes=\"3\"", "int64_numInputAttributes=\"4\""}}, 27,
       "SVM support vector dimension and model input dimension does not agree."},
      {"coefficient rows and classes disagree", {{"int64_rows=\"2\" int64_columns=\"4\"", "int64_rows=\"1\" int64_columns=\"4\""}},
       27, "Number of SVM support vector coeffients and number of classes does not agree."},
      {"coefficient columns and support vectors disagree",
       {{"int64_numSVs=\"4\"", "int64_numSVs=\"3\""},
        {"int64_rows=\"4\" int64_columns=\"3\"", "int64_rows=\"3\" int64_columns=\"3\""},
        {"arrint32_numSVsPerClass=\"1,1,2\"", "arrint32_numSVsPerClass=\"1,1,1\""}},
       27, "Dimension of SVM support vector coefficients and number of support vectors does not agree."},
      {"two class labels for three classes", {{"arrint32_classLabels=\"10,20,30\"", "arrint32_classLabels=\"10,20\""}}, 27,
       "Could not read length-3 array of SVM class labels."},
      {"class labels as INT64", {{"arrint32_classLabels", "arrint64_classLabels"}}, 27,
       "Could not read length-3 array of SVM class labels."},
      {"no per-class counts", {{" arrint32_numSVsPerClass=\"1,1,2\"", ""}}, 27,
       "Could not read length-3 array of SVM support vectors per class."},
      {"per-class counts summing to l - 1", {{"arrint32_numSVsPerClass=\"1,1,2\"", "arrint32_numSVsPerClass=\"1,1,1\""}},
       27,
       "The sum '3' of the array of number of SVM support vectors per class does not agree with the number of support "
       "vectors '4'."},
      {"a negative per-class count with the right sum",
       {{"arrint32_numSVsPerClass=\"1,1,2\"", "arrint32_numSVsPerClass=\"-1,3,2\""}}, 27,
       "Invalid negative number '-1' of SVM support vectors specified for class 0."},
      {"RBF kernel without gamma", {{"KERNEL_FN_LINEAR", "KERNEL_FN_RBF"}}, 27,
       "SVM has RBF kernel, but no 'gamma' parameter was specified."},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = kClassifier;
    for (const auto& edit : c.edits) text = Replace(text, edit.first, edit.second);
    // Created inside the loop so that each case is judged by the entries of its own load.
    zorva_test::LogCapture log;
    int32_t error = -1;
    mlSharedPtr<mlHL_Prediction> p = Load(text, "xml", 1, &error);
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(error, c.code);
    bool found = false;
    // All entries are searched instead of just the last one, because the load passes through other
    // layers that may log as well. Code and message have to match in the same entry.
    for (const auto& e : log.Entries()) found = found || (e.code == c.code && e.message == c.message);
    EXPECT_TRUE(found) << testing::PrintToString(log.Summary());
  }
}

// Follows one engine through its states: holding a model, released, refused twice, and finally
// filled again. The order matters, since a read is accepted only after the previous model has been
// released.
TEST(SvmEngineRead, RefusesASecondModelAndAnotherEngineNameAndKeepsNoModelAfterAFailure) {
  mlSharedPtr<mlHL_Prediction> p = LoadText(kClassifier);
  FP64Engine* e = ActiveEngine(*p.Get());
  ASSERT_NE(e, nullptr);
  mlParameterTree tree("Parameters");
  WriteEngineTree(*e, tree);
  zorva_test::LogCapture log;
  // The tree came from this very engine and is valid, so the refusal can only be due to the model
  // that is still held.
  EXPECT_EQ(e->ReadFromParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(log.Entries().back().message, "Internal SVM object is not initialized.");

  // Without this release the following reads would stop at the state check and never reach the
  // engine name.
  e->ReleaseSvmModel();
  // The written tree already has an engine parameter, so it must be overwritten for the wrong name
  // to take effect.
  tree.AddParameter(mlParameter("engine", "svm_fp64_engine::other"), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(e->ReadFromParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_EQ(log.Entries().back().message,
            "Invalid SVM engine name 'svm_fp64_engine::other' specified, expected 'svm_fp64_engine'.");
  // An engine name that is no text is named as the empty one.
  mlParameter number("engine");
  number.SetValue_int64(7);
  tree.AddParameter(number, PARAM_ADD_OVERWRITE);
  EXPECT_EQ(e->ReadFromParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_EQ(log.Entries().back().message, "Invalid SVM engine name '' specified, expected 'svm_fp64_engine'.");
  // The refused reads must leave the engine empty, not holding a partly built model. A prediction
  // in that state reports that there is no engine model.
  EXPECT_EQ(e->GetSvmModel(), nullptr);
  double x[3] = {1, 2, 3}, y = 0;
  EXPECT_EQ(PredictTyped(*e, x, 3, IO_TYPE_FP64, &y, 1, IO_TYPE_FP64), ZORVA_ERROR_MODEL_HAS_NO_ENGINE);

  // The upper-case name is accepted, so the engine name is compared without regard to case. This
  // read also shows that the earlier refusals did not block the engine for good.
  tree.AddParameter(mlParameter("engine", "SVM_FP64_ENGINE"), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(e->ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(PredictTyped(*e, x, 3, IO_TYPE_FP64, &y, 1, IO_TYPE_FP64), ZORVA_OK);
}

TEST(SvmEngineRead, AnInputDimensionBeyondTheMemoryLimitIsRefusedBeforeAllocating) {
  // The limit is 1 MiB. With 65536 inputs, a single array of one double per input already takes
  // 65536 * 8 = 524288 bytes, half of it.
  SupportVectorMachine::SetEngineMemoryLimit(uint64_t(1) << 20);
  zorva_test::LogCapture log;
  int32_t error = 0;
  mlSharedPtr<mlHL_Prediction> p =
      Load(Replace(kClassifier, "int64_numInputAttributes=\"3\"", "int64_numInputAttributes=\"65536\""), "xml", 1, &error);
  // The limit is set by a free function and not on one engine, so it would carry over into later
  // tests. It is put back right after the load, before any check.
  SupportVectorMachine::SetEngineMemoryLimit(0);
  EXPECT_TRUE(p.IsNull());
  EXPECT_NE(error, ZORVA_OK);
  bool found = false;
  // The edited document would be refused in any case, because its support vectors still have 3
  // columns against 65536 inputs. Only this message proves that the memory check was the one that
  // stopped it.
  for (const auto& e : log.Entries()) found = found || e.message == "The model needs more memory than an engine may take.";
  EXPECT_TRUE(found);
}

// ---- writing -----------------------------------------------------------------------------

std::vector<std::string> ParameterNames(const mlParameterTree& tree) {
  // Collects the names of the direct parameters in tree order. Comparing the whole list therefore
  // checks the order and also that nothing extra was written.
  std::vector<std::string> names;
  for (const mlParameter* p : tree.Parameters()) names.push_back(p->NameCStr());
  return names;
}
// Does the same for the direct subtrees, without descending into them.
std::vector<std::string> SubtreeNames(const mlParameterTree& tree) {
  std::vector<std::string> names;
  for (const mlParameterTree* t : tree.Subtrees()) names.push_back(t->Name().CStr());
  return names;
}

// Pins down the written layout, not just the values: names, their order, element types and matrix
// sizes. Documents that were already saved rely on this form, so a failure here means the format
// has changed.
TEST(SvmEngineWrite, WritesTheTreeFormInItsOrderWithTheModelsValues) {
  mlSharedPtr<mlHL_Prediction> p = LoadText(kClassifier);
  FP64Engine* e = ActiveEngine(*p.Get());
  mlParameterTree tree("Parameters");
  WriteEngineTree(*e, tree);
  // The engine name is the only parameter at the top level. Everything else sits in the four
  // subtrees.
  EXPECT_EQ(ParameterNames(tree), std::vector<std::string>{"engine"});
  EXPECT_STREQ(tree.GetString("engine"), "svm_fp64_engine");
  EXPECT_EQ(SubtreeNames(tree), (std::vector<std::string>{"ModelInfo", "ProbabilityInfo", "SupportVectors",
                                                           "SupportVectorClassCoefficients"}));
  const mlParameterTree& info = *tree.FindSubtree("ModelInfo");
  EXPECT_EQ(ParameterNames(info), (std::vector<std::string>{"numClasses", "numSVs", "classLabels", "numSVsPerClass"}));
  EXPECT_EQ(info.FindParameter("numClasses")->Type(), PARAM_TYPE_INT64);
  // The element type and the length are both part of the request, so this also checks that the
  // labels were written as three INT32 values. The pointer is checked before it is indexed.
  const int32_t* labels = static_cast<const int32_t*>(info.FindParameter("classLabels")->GetDataPointer(PARAM_TYPE_INT32, 3));
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels[2], 30);
  const mlParameterTree& prob = *tree.FindSubtree("ProbabilityInfo");
  EXPECT_EQ(ParameterNames(prob), (std::vector<std::string>{"rhoConstants", "hasPairwiseProbabilities"}));
  const double* rho = static_cast<const double*>(prob.FindParameter("rhoConstants")->GetDataPointer(PARAM_TYPE_FP64, 3));
  ASSERT_NE(rho, nullptr);
  // Exact comparison works because -0.25 has an exact binary form and passes through no arithmetic
  // on the way.
  EXPECT_EQ(rho[1], -0.25);
  EXPECT_EQ(tree.GetValue_int64("SupportVectors/rows", 0, nullptr), 4);
  EXPECT_EQ(tree.GetValue_int64("SupportVectors/columns", 0, nullptr), 3);
  const double* row4 =
      static_cast<const double*>(tree.FindParameter("SupportVectors/Row4/vals")->GetDataPointer(PARAM_TYPE_FP64, 3));
  ASSERT_NE(row4, nullptr);
  EXPECT_EQ(row4[0], 1.0);
  // The zero at the end of row 4 must be written out. The rows in the tree are dense, with one
  // value per input, even though prediction leaves zeros out.
  EXPECT_EQ(row4[2], 0.0);
  // One row fewer than there are classes and one column per support vector: 3 - 1 = 2 rows and 4
  // columns.
  EXPECT_EQ(tree.GetValue_int64("SupportVectorClassCoefficients/rows", 0, nullptr), 2);
  EXPECT_EQ(tree.GetValue_int64("SupportVectorClassCoefficients/columns", 0, nullptr), 4);

  // A regression model has neither labels nor per-class counts.
  mlSharedPtr<mlHL_Prediction> r = LoadText(kRegression);
  mlParameterTree regression("Parameters");
  WriteEngineTree(*ActiveEngine(*r.Get()), regression);
  EXPECT_EQ(ParameterNames(*regression.FindSubtree("ModelInfo")), (std::vector<std::string>{"numClasses", "numSVs"}));
}

// Takes both model kinds through write and read, then checks that the comparison notices small
// differences in the coefficients and in the input transformation.
TEST(SvmEngineWrite, AWrittenEngineReadsBackEqualAndADifferentOneDoesNot) {
  for (const char* text : {kClassifier, kRegression}) {
    mlSharedPtr<mlHL_Prediction> a = LoadText(text);
    mlSharedPtr<mlHL_Prediction> b = LoadText(text);
    FP64Engine* ea = ActiveEngine(*a.Get());
    FP64Engine* eb = ActiveEngine(*b.Get());
    mlParameterTree tree("Parameters");
    WriteEngineTree(*ea, tree);
    // The engine already holds a model from its own load, and reading into it would be refused.
    // After the release, all it holds comes from the tree written by the other engine.
    eb->ReleaseSvmModel();
    ASSERT_EQ(eb->ReadFromParameterTree(tree), ZORVA_OK);
    EXPECT_TRUE(ea->IsEqual(*eb));
    // Asked from both sides, since the comparison has to be symmetric.
    EXPECT_TRUE(eb->IsEqual(*ea));
  }
  // A coefficient 0.01 away, an input scaling 0.01 away.
  mlSharedPtr<mlHL_Prediction> a = LoadText(kClassifier);
  mlSharedPtr<mlHL_Prediction> b = LoadText(Replace(kClassifier, "0.25,0.75,-1,-0.25", "0.25,0.76,-1,-0.25"));
  EXPECT_FALSE(ActiveEngine(*a.Get())->IsEqual(*ActiveEngine(*b.Get())));
  mlSharedPtr<mlHL_Prediction> c = LoadText(kClassifier);
  mlIOTransformation t;
  // Only the second scaling differs from the identity. The support vectors and coefficients of
  // both engines are the same, so inequality can come only from the transformation.
  const double s[] = {1, 1.01, 1}, o[] = {0, 0, 0};
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(t.input, s, o, 3), ZORVA_OK);
  ASSERT_EQ(ActiveEngine(*c.Get())->SetIOTransformation(t), ZORVA_OK);
  EXPECT_FALSE(ActiveEngine(*a.Get())->IsEqual(*ActiveEngine(*c.Get())));
  // Another kind of model never.
  mlSharedPtr<mlHL_Prediction> r = LoadText(kRegression);
  EXPECT_FALSE(ActiveEngine(*a.Get())->IsEqual(*ActiveEngine(*r.Get())));
}

TEST(SvmEngineWrite, PrepareEngineParameterRefusesInconsistentArrays) {
  // The consistent base has l = 2 support vectors, k = 2 classes and 3 inputs. That calls for a 2
  // x 3 vector matrix, a (k - 1) x l = 1 x 2 coefficient matrix and k * (k - 1) / 2 = 1 rho
  // constant.
  RowMajorMatrixFP64Packed sv, coef;
  ASSERT_TRUE(sv.Allocate(2, 3));
  ASSERT_TRUE(coef.Allocate(1, 2));
  const mlVector<double> rho(1, 0.5), two(2, 0.5), none;
  // The values 1, 1 can serve as labels and also as per-class counts, since as counts they add up
  // to l = 2. The loop below passes the same vector for both.
  const mlVector<int32_t> labels(2, 1), three(3, 1);
  // A null pointer stands for an argument that is left out. The two probability arrays belong
  // together: both null, both empty and both of length 1 are accepted, while one without the other
  // or a different length is refused.
  struct Case {
    const char* name;
    uint32_t l, k;
    const mlVector<double>* rho;
    const mlVector<int32_t>* labels;
    const mlVector<double>* probA;
    const mlVector<double>* probB;
    mlReturnCode code;
  } cases[] = {
      {"consistent", 2, 2, &rho, &labels, nullptr, nullptr, ZORVA_OK},
      {"with probabilities", 2, 2, &rho, &labels, &rho, &rho, ZORVA_OK},
      {"empty probabilities", 2, 2, &rho, &labels, &none, &none, ZORVA_OK},
      {"one class", 2, 1, &rho, nullptr, nullptr, nullptr, 27},
      {"no support vectors", 0, 2, &rho, nullptr, nullptr, nullptr, 27},
      {"two rho values", 2, 2, &two, nullptr, nullptr, nullptr, 27},
      {"three labels", 2, 2, &rho, &three, nullptr, nullptr, 27},
      {"probA without probB", 2, 2, &rho, nullptr, &rho, nullptr, 27},
      {"probabilities of unequal length", 2, 2, &rho, nullptr, &rho, &none, 27},
      {"probabilities of the wrong length", 2, 2, &rho, nullptr, &two, &two, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree tree("Parameters");
    // Each case gets a new tree, so nothing written by an accepted case can affect the next one.
    EXPECT_EQ(FP64Engine::PrepareEngineParameter(tree, 3, c.l, c.k, sv, coef, *c.rho, c.labels, c.labels,
                                                 c.probA, c.probB),
              c.code);
  }
  // Matrices of other shapes.
  mlParameterTree tree("Parameters");
  // Here the scalar arguments are at odds with the matrices: first 4 inputs against 3 columns,
  // then a 2 x 3 matrix where the 1 x 2 coefficients belong.
  EXPECT_EQ(FP64Engine::PrepareEngineParameter(tree, 4, 2, 2, sv, coef, rho, nullptr, nullptr, nullptr, nullptr), 27);
  EXPECT_EQ(FP64Engine::PrepareEngineParameter(tree, 3, 2, 2, sv, sv, rho, nullptr, nullptr, nullptr, nullptr), 27);
}

// ---- prediction ----------------------------------------------------------------------------

TEST(SvmEnginePredict, ChecksCountsConcurrencyAndTypesBeforeWritingAnything) {
  mlSharedPtr<mlHL_Prediction> p = LoadText(kRegression, 2);
  FP64Engine* e = ActiveEngine(*p.Get());
  // The outputs start at -1, a value the model does not give for these inputs, so that a write by
  // a refused call or past the last sample can be seen.
  double x[7] = {1, 2, 3, 4, 5, 6, 7}, y[3] = {-1, -1, -1};
  // Seven values are no whole number of three-input samples. In the next call, six values make two
  // samples but three outputs are offered, and after that id 2 is just past the valid ids 0 and 1.
  EXPECT_EQ(PredictTyped(*e, x, 7, IO_TYPE_FP64, y, 2, IO_TYPE_FP64), 13);
  EXPECT_EQ(PredictTyped(*e, x, 6, IO_TYPE_FP64, y, 3, IO_TYPE_FP64), 13);
  EXPECT_EQ(PredictTyped(*e, x, 6, IO_TYPE_FP64, y, 2, IO_TYPE_FP64, 2), 13);
  EXPECT_EQ(PredictTyped(*e, x, 6, IO_TYPE_COMPOSITE, y, 2, IO_TYPE_FP64), 13);
  EXPECT_EQ(PredictTyped(*e, x, 6, IO_TYPE_FP64, y, 2, 50), 13);
  EXPECT_EQ(PredictTyped(*e, x, 6, IO_TYPE_FP64, y, 2, IO_TYPE_COMPOSITE), 13);
  EXPECT_EQ(y[0], -1.0);
  // Without samples the types are not looked at.
  EXPECT_EQ(PredictTyped(*e, x, 0, 99, y, 0, 99), ZORVA_OK);
  // Uses the highest valid id. The samples are (1, 2, 3) and (4, 5, 6), so the results are their
  // first values, 1 and 4, and y[2] keeps its -1.
  EXPECT_EQ(PredictTyped(*e, x, 6, IO_TYPE_FP64, y, 2, IO_TYPE_FP64, 1), ZORVA_OK);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 4.0);
  EXPECT_EQ(y[2], -1.0);
  EXPECT_EQ(e->RandomizeParameters(nullptr), ZORVA_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(e->SetOptions(mlParameterTree("Options")), ZORVA_ERROR_NOT_IMPLEMENTED);
}

// Checks the input and output conversions separately: first each input type with an FP64 output,
// then the output types one by one.
TEST(SvmEnginePredict, ConvertsEveryInputAndOutputType) {
  mlSharedPtr<mlHL_Prediction> p = LoadText(kRegression);
  FP64Engine* e = ActiveEngine(*p.Get());
  // f(x) = x0: the first input comes back through the output conversion.
  const int8_t i8[] = {-7, 1, 2};
  // Apart from the INT8 one, the integer inputs lie outside the range of the next smaller type:
  // -300 does not fit INT8, 70000 not INT16 and -5000000000 not INT32. Reading them through too
  // narrow a type would change the result.
  const int16_t i16[] = {-300, 0, 0};
  const int32_t i32[] = {70000, 0, 5};
  const int64_t i64[] = {-5000000000ll, 1, 1};
  const float f32[] = {2.5f, 0, 0};
  const double f64[] = {-2.7, 0, 0};
  struct In {
    const void* data;
    uint8_t type;
    double value;
  } inputs[] = {{i8, IO_TYPE_INT8, -7},     {i16, IO_TYPE_INT16, -300}, {i32, IO_TYPE_INT32, 70000},
                {i64, IO_TYPE_INT64, -5e9}, {f32, IO_TYPE_FP32, 2.5},   {f64, IO_TYPE_FP64, -2.7}};
  for (const In& in : inputs) {
    SCOPED_TRACE(IODataTypeName(in.type));
    double d = 0;
    ASSERT_EQ(PredictTyped(*e, in.data, 3, in.type, &d, 1, IO_TYPE_FP64), ZORVA_OK);
    // Exact equality is right here: the value is multiplied by 1, the remaining products are zero
    // and rho is 0, so no rounding takes place.
    EXPECT_EQ(d, in.value);
  }
  int8_t o8 = 0;
  int16_t o16 = 0;
  int32_t o32 = 0;
  int64_t o64 = 0;
  float of = 0;
  ASSERT_EQ(PredictTyped(*e, f64, 3, IO_TYPE_FP64, &o16, 1, IO_TYPE_INT16), ZORVA_OK);
  EXPECT_EQ(o16, -2);  // truncated toward zero
  ASSERT_EQ(PredictTyped(*e, f64, 3, IO_TYPE_FP64, &o64, 1, IO_TYPE_INT64), ZORVA_OK);
  EXPECT_EQ(o64, -2);
  ASSERT_EQ(PredictTyped(*e, f64, 3, IO_TYPE_FP64, &of, 1, IO_TYPE_FP32), ZORVA_OK);
  EXPECT_EQ(of, -2.7f);
  // The fraction is dropped first, giving 300, and the narrowing to INT8 then wraps: 300 - 256 =
  // 44. The output does not saturate at 127.
  const double big[] = {300.7, 0, 0};
  ASSERT_EQ(PredictTyped(*e, big, 3, IO_TYPE_FP64, &o8, 1, IO_TYPE_INT8), ZORVA_OK);
  EXPECT_EQ(o8, 44);  // the low byte of 300
  ASSERT_EQ(PredictTyped(*e, i32, 3, IO_TYPE_INT32, &o32, 1, IO_TYPE_INT32), ZORVA_OK);
  EXPECT_EQ(o32, 70000);
}

// A rho of 0.5 makes the result nonzero even when each input is left out, so an empty sample can
// be told from an output that was never written.
TEST(SvmEnginePredict, AppliesTheInputTransformationAndLeavesZerosOut) {
  mlSharedPtr<mlHL_Prediction> p = LoadText(Replace(kRegression, "fp64_rhoConstants=\"0\"", "fp64_rhoConstants=\"0.5\""));
  FP64Engine* e = ActiveEngine(*p.Get());
  const double x[] = {4, 1, 1};
  double y = 0;
  ASSERT_EQ(PredictTyped(*e, x, 3, IO_TYPE_FP64, &y, 1, IO_TYPE_FP64), ZORVA_OK);
  EXPECT_EQ(y, 3.5);
  mlIOTransformation t;
  // The transformation is x * scaling + offset. The other two inputs become 1 * 2 + 0 = 2 but add
  // nothing, because the support vector is zero there.
  const double a[] = {0.5, 2, 2}, b[] = {-2, 0, 0};
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(t.input, a, b, 3), ZORVA_OK);
  ASSERT_EQ(e->SetIOTransformation(t), ZORVA_OK);
  // 4 * 0.5 - 2 = 0: the first input is left out and the value is -rho.
  ASSERT_EQ(PredictTyped(*e, x, 3, IO_TYPE_FP64, &y, 1, IO_TYPE_FP64), ZORVA_OK);
  EXPECT_EQ(y, -0.5);
  const double zeros[] = {0, 0, 0};
  // An empty transformation puts the identity back. If the old one stayed in force, the zero input
  // would become 0 * 0.5 - 2 = -2 and the result -2.5 instead of -0.5.
  ASSERT_EQ(e->SetIOTransformation(mlIOTransformation()), ZORVA_OK);
  ASSERT_EQ(PredictTyped(*e, zeros, 3, IO_TYPE_FP64, &y, 1, IO_TYPE_FP64), ZORVA_OK);
  EXPECT_EQ(y, -0.5);
  // A NaN input is not 0 and reaches libsvm.
  const double nan[] = {std::nan(""), 0, 0};
  ASSERT_EQ(PredictTyped(*e, nan, 3, IO_TYPE_FP64, &y, 1, IO_TYPE_FP64), ZORVA_OK);
  EXPECT_TRUE(std::isnan(y));
}

TEST(SvmEnginePredict, RefusesTransformationsThatDoNotFit) {
  mlSharedPtr<mlHL_Prediction> p = LoadText(kRegression);
  FP64Engine* e = ActiveEngine(*p.Get());
  zorva_test::LogCapture log;
  const double v[] = {2, 2, 2};
  mlIOTransformation output;
  // The length fits the single output, so the refusal concerns output transformations as such and
  // not their size.
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(output.output, v, v, 1), ZORVA_OK);
  EXPECT_EQ(e->SetIOTransformation(output), 13);
  EXPECT_EQ(log.Entries().back().message, "Output transformation not available for Support Vector Machine model.");
  mlIOTransformation two;
  // Scalings and offsets both have length 2 here, and the message names the offsets, so these are
  // checked first.
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(two.input, v, v, 2), ZORVA_OK);
  EXPECT_EQ(e->SetIOTransformation(two), 13);
  EXPECT_EQ(log.Entries().back().message, "Input transformation offset dimensions mismatch, found 2, expected 3.");
  mlIOTransformation scalings;
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(scalings.input, v, v, 3), ZORVA_OK);
  // Only the scalings are resized. The three offsets pass their check, and the scaling check is
  // reached.
  scalings.input.scalings.Resize(4);
  EXPECT_EQ(e->SetIOTransformation(scalings), 13);
  EXPECT_EQ(log.Entries().back().message, "Input transformation scaling dimensions mismatch, found 4, expected 3.");
  mlIOTransformation unknown;
  // An unknown kind of transformation gets a different code from one whose dimensions do not fit.
  unknown.input.type = 7;
  EXPECT_EQ(e->SetIOTransformation(unknown), ZORVA_ERROR_NOT_IMPLEMENTED);
  // Nothing of the refused ones was taken.
  for (uint32_t j = 0; j < 3; ++j) {
    // After loading, the identity is in force: scalings 1 and offsets 0. Any partly taken
    // transformation would show up as a 2.
    EXPECT_EQ(e->GetInputScalings()[j], 1.0);
    EXPECT_EQ(e->GetInputOffsets()[j], 0.0);
  }
}

TEST(SvmEnginePredict, AllocatesNothingOfItsOwn) {
  mlSharedPtr<mlHL_Prediction> p = LoadText(kClassifier, 2);
  FP64Engine* e = ActiveEngine(*p.Get());
  std::vector<double> x(3 * 8, 0.5), y(8);
  std::vector<float> xf(3 * 8, 0.25f);
  std::vector<int16_t> y16(8);
  // Lets anything that is set up on first use happen before counting starts. It runs only id 0
  // with FP64, so the first use of id 1 and of the converting types falls inside the counted part
  // and must not allocate either.
  ASSERT_EQ(PredictTyped(*e, x.data(), 24, IO_TYPE_FP64, y.data(), 8, IO_TYPE_FP64), ZORVA_OK);  // warm-up
  VxMemTest_ResetPeak();
  // Alternates between ids 0 and 1 and between a pair of types that needs no conversion and one
  // that converts on both sides. A single allocation anywhere in the 2000 calls makes the count
  // nonzero.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(PredictTyped(*e, x.data(), 24, IO_TYPE_FP64, y.data(), 8, IO_TYPE_FP64, i % 2), ZORVA_OK);
    ASSERT_EQ(PredictTyped(*e, xf.data(), 24, IO_TYPE_FP32, y16.data(), 8, IO_TYPE_INT16, i % 2), ZORVA_OK);
  }
  EXPECT_EQ(zorva_test::HostAllocationsSinceReset(), 0u);
}

// Each id must have its own working memory. If two ids shared a buffer, threads predicting at the
// same time would mix their samples and the results would differ from those computed one after the
// other.
TEST(SvmEnginePredict, ConcurrencyIdsRunAtTheSameTime) {
  mlSharedPtr<mlHL_Prediction> p = LoadText(kClassifier, 4);
  FP64Engine* e = ActiveEngine(*p.Get());
  std::vector<std::vector<double>> x(4), expected(4), got(4);
  for (uint32_t id = 0; id < 4; ++id) {
    // The id shifts the phase, so every thread has different samples. With identical inputs, a
    // mix-up between ids would go unseen.
    for (int i = 0; i < 3 * 200; ++i) x[id].push_back(std::cos(0.37 * i + id) * 3);
    expected[id].resize(200);
    got[id].resize(200);
    ASSERT_EQ(PredictTyped(*e, x[id].data(), 600, IO_TYPE_FP64, expected[id].data(), 200, IO_TYPE_FP64, id), ZORVA_OK);
  }
  std::vector<std::thread> threads;
  for (uint32_t id = 0; id < 4; ++id) {
    // The id is captured by value because the loop variable changes while the threads run. The
    // rest is captured by reference and stays valid, since the threads are joined before the test
    // ends.
    threads.emplace_back([&, id] {
      // Repeating the batch 20 times makes it likely that the four threads really overlap. Each
      // round writes the same slots again, and the comparison looks at what is there at the end.
      for (int round = 0; round < 20; ++round) {
        PredictTyped(*e, x[id].data(), 600, IO_TYPE_FP64, got[id].data(), 200, IO_TYPE_FP64, id);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (uint32_t id = 0; id < 4; ++id) EXPECT_EQ(got[id], expected[id]) << id;
}

// ---- lifecycle and queries ---------------------------------------------------------------------

TEST(SvmEngineLifecycle, DescribesSpecifiesAndRefusesWithoutConcurrency) {
  mlSharedPtr<mlHL_Prediction> p = LoadText(kClassifier, 3);
  FP64Engine* e = ActiveEngine(*p.Get());
  IODataSpecification spec;
  ASSERT_EQ(e->GetIODataSpecification(spec), ZORVA_OK);
  EXPECT_EQ(spec.inputDim, 3u);
  EXPECT_EQ(spec.outputDim, 1u);
  EXPECT_EQ(spec.batchRows, 1u);
  // This is the concurrency passed to the load, while the dimensions above come from the document.
  EXPECT_EQ(spec.maxConcurrency, 3u);
  EXPECT_EQ(spec.supportedInputTypes.Count(), 6u);
  EXPECT_EQ(spec.supportedOutputTypes.Count(), 6u);
  EXPECT_TRUE(spec.preferredInputTypes.Contains(IO_TYPE_FP64));
  mlString description;
  p.Get()->GetModel()->GetConfiguration()->GetDescription(description);
  EXPECT_EQ(description, mlString("C-classifier, linear kernel, 4 support vectors"));
  mlSharedPtr<mlHL_Prediction> one = LoadText(kRegression);
  one.Get()->GetModel()->GetConfiguration()->GetDescription(description);
  // The singular form for one support vector is part of the expected text.
  EXPECT_EQ(description, mlString("epsilon-regression, linear kernel, 1 support vector"));
  mlString learner;
  e->GetDefaultLearnerName(learner);
  EXPECT_EQ(learner, mlString("svm_fp64_learner"));

  // An engine built with no concurrency id is not ready and refuses.
  FP64Engine broken(p.Get()->GetModel(), p.Get()->GetModel()->GetConfiguration(), 0);
  EXPECT_EQ(broken.GetStatus(), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_FALSE(broken.COC_IsValid());
  double x[3] = {0, 0, 0}, y = 0;
  EXPECT_EQ(PredictTyped(broken, x, 3, IO_TYPE_FP64, &y, 1, IO_TYPE_FP64), 16);
  mlParameterTree tree("Parameters");
  EXPECT_EQ(broken.WriteToParameterTree(tree, nullptr), 16);
  // A ready engine answers this call with not implemented. Getting 16 here shows that readiness is
  // checked before anything else.
  EXPECT_EQ(broken.RandomizeParameters(nullptr), 16);
}

// A gamma of 0 given in the document is accepted and replaced, whereas an RBF kernel with no gamma
// at all is refused. Used as it is, 0 would make exp(-gamma * |x - y|^2) equal 1 for any pair, and
// the kernel would no longer depend on the input.
TEST(SvmEngineLifecycle, AGammaOfZeroBecomesOneOverTheInputDimension) {
  mlSharedPtr<mlHL_Prediction> p =
      LoadText(Replace(kClassifier, "KERNEL_FN_LINEAR\"", "KERNEL_FN_RBF\" fp64_gamma=\"0\""));
  const auto* configuration =
      dynamic_cast<const SupportVectorMachine::Configuration*>(p.Get()->GetModel()->GetConfiguration());
  ASSERT_NE(configuration, nullptr);
  EXPECT_EQ(configuration->GetRecord()->gamma, 1.0 / 3);
  // The value is held in the configuration record and again in the libsvm model that does the
  // predicting. Both must show the replaced gamma, here 1 / 3 for three inputs.
  EXPECT_EQ(ActiveEngine(*p.Get())->GetSvmModel()->param.gamma, 1.0 / 3);
}

}  // namespace
