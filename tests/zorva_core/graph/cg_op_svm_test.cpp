// cg_op_svm_test.cpp - the SVM operators: attributes in both forms read back equal, the consistency checks on
// their examples, the dimension rule, and every reader's and writer's refusals.
#include "zorva_core/graph/cg_op_svm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/owned_ptr.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/tree_dump.h"

namespace {

using zorva_test::DumpTree;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

// T is named at most calls, as in V<int32_t>({1, 2}), so the literals convert to that element
// type. The list's iterators feed the range constructor of mlVector.
template <typename T>
mlVector<T> V(std::initializer_list<T> values) {
  return mlVector<T>(values.begin(), values.end());
}
// With the element type fixed to double, a list such as {1.0, 2, 3} is accepted. If T were deduced
// from it, double and int would conflict and the call would not compile.
mlVector<double> D(std::initializer_list<double> values) { return V<double>(values); }

mlTensorDims Dims(std::initializer_list<int32_t> values) { return mlTensorDims(values.begin(), values.end()); }
// Copies the dimensions into a standard vector, which EXPECT_EQ can compare with a literal list
// and print element by element on failure.
std::vector<int32_t> Std(const mlTensorDims& d) { return std::vector<int32_t>(d.begin(), d.end()); }

// A model's attributes in the tree form, as the SVM engine's export writes them.
struct Model {
  // The models are built by positional aggregate initialization, so the order of the fields
  // matters. Two neighbours of the same type, such as gamma and coef0, could be swapped without a
  // compile error.
  int32_t inputDim, numSupportVectors, kernel;
  double gamma, coef0;
  int32_t degree, post;
  // sv is flat and holds numSupportVectors * inputDim values: 3 * 2 = 6 for TwoClasses. A
  // classifier has one rho per pair of classes and (classes - 1) coefficients per vector, so 3
  // classes with 6 vectors need 3 rho and 12 coefficients. A regressor has one rho and one
  // coefficient per vector.
  mlVector<double> sv, coefficients, rho;
  // One count per class, and together they give numSupportVectors: [1, 2] stands for 3 vectors.
  // Prepare passes the counts and the labels to the classifier only.
  mlVector<int32_t> perClass;
  mlVector<int64_t> labels;
  // One value of A and one of B per pair of classes. They reach the operator only when
  // withProbabilities is set; filling the vectors alone has no effect.
  mlVector<double> probA, probB;
  bool withProbabilities = false;
  // Prepare hands this flag to the regressor only. On a model prepared as a classifier it is
  // ignored.
  bool oneClass = false;
};

// Gives the tests one call for both operators. The return code is passed on unchanged, because
// some tests expect a refusal here and others expect inconsistent data to get through to the
// reader.
mlReturnCode Prepare(const Model& m, bool classifier, mlParameterTree& tree) {
  if (!classifier) {
    return mlCGOperator_SVM_Regressor::PrepareNodeParameters(tree, m.inputDim, m.numSupportVectors, m.kernel, m.gamma,
                                                             m.coef0, m.degree, m.post, m.sv, m.coefficients, m.rho,
                                                             m.oneClass);
  }
  // Absent probabilities are passed as null pointers, not as empty vectors. The flag switches both
  // pointers together, so a model with only one of the two needs a direct call to
  // PrepareNodeParameters.
  return mlCGOperator_SVM_Classifier::PrepareNodeParameters(
      tree, m.inputDim, m.numSupportVectors, m.kernel, m.gamma, m.coef0, m.degree, m.post, m.sv, m.coefficients, m.rho,
      m.perClass, m.labels, m.withProbabilities ? &m.probA : nullptr, m.withProbabilities ? &m.probB : nullptr);
}

// The smallest consistent classifier: 3 vectors of 2 inputs give 6 values, two classes form one
// pair and so need one rho, and the class counts 1 + 2 make 3. The fractions are exact in binary,
// so they survive the FP32 arrays of the ONNX form.
Model TwoClasses() {
  return {2, 3, SVM_KERNEL_RBF, 0.5, 0, 0, SVM_POST_TRANSFORM_NONE, D({1.0, 2, 3, 4, 5, 6}), D({0.5, -0.25, 1}),
          D({0.125}), V<int32_t>({1, 2}), V<int64_t>({7, 9}), {}, {}};
}
// Three classes form 3 * 2 / 2 = 3 pairs, hence three rho and three values in each probability
// array, while 3 vectors * 2 give 6 coefficients. The labels include -1 and 0, so a negative or
// zero label has to survive the round trip too.
Model ThreeClassesWithProbabilities() {
  Model m{1, 3, SVM_KERNEL_POLY, 0.25, 1, 3, SVM_POST_TRANSFORM_SOFTMAX, D({1.0, 2, 3}), D({1.0, 1, 1, -1, -1, -1}),
          D({0.5, 0.25, -0.5}), V<int32_t>({1, 1, 1}), V<int64_t>({-1, 0, 1}), D({1.0, 2, 3}), D({-1.0, -2, -3})};
  // Without this the probability arrays above would stay in the struct, and the tree would be
  // written without probA and probB.
  m.withProbabilities = true;
  return m;
}
// A regressor model without labels, class counts or probabilities: 2 vectors of 2 inputs, one
// coefficient per vector and one rho. The negative coef0 checks that its sign is kept.
Model OneClass() {
  Model m{2, 2, SVM_KERNEL_SIGMOID, 0.5, -1, 0, SVM_POST_TRANSFORM_NONE, D({1.0, 0, 0, 1}), D({2.0, -2}), D({0.5}),
          {}, {}, {}, {}};
  m.oneClass = true;
  return m;
}

// The ONNX form as an ONNX serializer would hand it back: the plain names.
mlParameterTree PlainOnnxNames(const mlParameterTree& written) {
  mlParameterTree plain("Attributes");
  // Only the parameters of the root are copied, not its subtrees. That is enough here, since the
  // SVM forms expected below are flat.
  for (const mlParameter* p : written.Parameters()) {
    std::string name = p->NameCStr();
    const size_t at = name.find("#onnx::vectype");
    // Erases from the marker to the end of the name, so "rho#onnx::vectype" becomes "rho". A name
    // without the marker, such as "kernel_params", passes through unchanged.
    if (at != std::string::npos) name.erase(at);
    // The source tree is const, so the rename is made on a copy, which keeps the type and value of
    // the parameter.
    mlParameter copy(*p);
    copy.SetName(name.c_str());
    plain.AddParameter(copy, PARAM_ADD_OVERWRITE);
  }
  return plain;
}

// Takes each model from Prepare through an operator into both forms, then from the ONNX form into
// a second operator and back to the tree form. Comparing whole dumps also pins the key names,
// their types and their order.
TEST(CgOpSvm, AttributesInBothFormsReadBackEqual) {
  // Declared first, so it is destroyed last, after the trees and operators of the test have
  // released their memory.
  ScopedLeakCheck leaks;
  const struct {
    const char* name;
    Model model;
    bool classifier;
    std::string treeForm, onnxForm;
  } cases[] = {
      {"two classes", TwoClasses(), true,
       "coefficients=FP64:[0.5,-0.25,1];rho=FP64:[0.125];supportVectors=FP64:[1,2,3,4,5,6];inputDim=INT64:2;"
       "numSupportVectors=INT64:3;gamma=FP64:0.5;coef0=FP64:0;degree=INT64:0;kernelType=STRING:\"RBF\";"
       "postTransform=STRING:\"NONE\";vectorsPerClass=INT32:[1,2];classlabelsInts=INT64:[7,9]",
       "coefficients#onnx::vectype=FP32:[0.5,-0.25,1];rho#onnx::vectype=FP32:[0.125];"
       "support_vectors#onnx::vectype=FP32:[1,2,3,4,5,6];kernel_params=FP32:[0.5,0,0];kernel_type=STRING:\"RBF\";"
       "post_transform=STRING:\"NONE\";classlabels_ints#onnx::vectype=INT64:[7,9];"
       "vectors_per_class#onnx::vectype=INT64:[1,2]"},
      {"three classes with probabilities", ThreeClassesWithProbabilities(), true,
       "coefficients=FP64:[1,1,1,-1,-1,-1];rho=FP64:[0.5,0.25,-0.5];supportVectors=FP64:[1,2,3];inputDim=INT64:1;"
       "numSupportVectors=INT64:3;gamma=FP64:0.25;coef0=FP64:1;degree=INT64:3;kernelType=STRING:\"POLY\";"
       "postTransform=STRING:\"SOFTMAX\";vectorsPerClass=INT32:[1,1,1];classlabelsInts=INT64:[-1,0,1];"
       "probA=FP64:[1,2,3];probB=FP64:[-1,-2,-3]",
       "coefficients#onnx::vectype=FP32:[1,1,1,-1,-1,-1];rho#onnx::vectype=FP32:[0.5,0.25,-0.5];"
       "support_vectors#onnx::vectype=FP32:[1,2,3];kernel_params=FP32:[0.25,1,3];kernel_type=STRING:\"POLY\";"
       "post_transform=STRING:\"SOFTMAX\";classlabels_ints#onnx::vectype=INT64:[-1,0,1];"
       "vectors_per_class#onnx::vectype=INT64:[1,1,1];prob_a#onnx::vectype=FP32:[1,2,3];"
       "prob_b#onnx::vectype=FP32:[-1,-2,-3]"},
      {"one class", OneClass(), false,
       "coefficients=FP64:[2,-2];rho=FP64:[0.5];supportVectors=FP64:[1,0,0,1];inputDim=INT64:2;"
       "numSupportVectors=INT64:2;gamma=FP64:0.5;coef0=FP64:-1;degree=INT64:0;kernelType=STRING:\"SIGMOID\";"
       "postTransform=STRING:\"NONE\";oneClassSVM=BOOL:1",
       "coefficients#onnx::vectype=FP32:[2,-2];rho#onnx::vectype=FP32:[0.5];"
       "support_vectors#onnx::vectype=FP32:[1,0,0,1];kernel_params=FP32:[0.5,-1,0];"
       "kernel_type=STRING:\"SIGMOID\";post_transform=STRING:\"NONE\";one_class=INT64:1;n_supports=INT64:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t type = c.classifier ? CG_OP_SVM_CLASSIFIER : CG_OP_SVM_REGRESSOR;
    mlParameterTree prepared("Attributes");
    // Checks the static writer by itself first. If it were wrong, the later comparisons could not
    // tell its error from one of the operator's reader or writer.
    ASSERT_EQ(Prepare(c.model, c.classifier, prepared), ZORVA_OK);
    EXPECT_EQ(DumpTree(prepared), c.treeForm);
    mlOwnedPtr<mlCGOperator> op(mlCGOperator::CreateOperator(type, &prepared));
    ASSERT_TRUE(op);
    EXPECT_TRUE(op->HasAttributes());
    EXPECT_EQ(op->NumInputs(), 1);
    // A classifier gives a label and the scores per class, a regressor a single value.
    EXPECT_EQ(op->NumOutputs(), c.classifier ? 2 : 1);

    mlParameterTree treeForm("Attributes"), onnxForm("Attributes");
    ASSERT_EQ(op->WriteToParameterTree(treeForm), ZORVA_OK);
    ASSERT_EQ(op->WriteToONNXparameters(onnxForm), ZORVA_OK);
    EXPECT_EQ(DumpTree(treeForm), c.treeForm);
    EXPECT_EQ(DumpTree(onnxForm), c.onnxForm);

    // Created without attributes, so what the second operator writes later can come only from the
    // ONNX form.
    mlOwnedPtr<mlCGOperator> fromOnnx(mlCGOperator::CreateOperator(type, nullptr));
    // The ONNX form has no inputDim key, so the reader must derive it. For two classes, 6
    // support-vector values over 1 + 2 vectors give 2; for the one-class model, 4 values over
    // n_supports 2 give 2.
    ASSERT_EQ(fromOnnx->ReadFromONNXparameters(PlainOnnxNames(onnxForm)), ZORVA_OK);
    mlParameterTree again("Attributes");
    ASSERT_EQ(fromOnnx->WriteToParameterTree(again), ZORVA_OK);
    // The arrays that passed through FP32 must be FP64 again with the same digits, which holds
    // because the models use values that are exact in both types.
    EXPECT_EQ(DumpTree(again), c.treeForm);
  }
}

// A row whose message is null expects the read to succeed, and the log is then not examined.
struct CheckCase {
  const char* name;
  bool classifier;
  Model model;
  mlReturnCode code;
  const char* message;
};

// Starts from consistent models and breaks one relation at a time between the lengths of rho,
// labels, coefficients and probabilities. The checks belong to the reader: PrepareNodeParameters
// has to accept these rows first.
TEST(CgOpSvm, ConsistencyChecksOnTheirExamples) {
  // Three classes: 3 rho, labels, vectors per class [2, 1, 3], 6 vectors of 4 features, 12 coefficients.
  Model three{4, 6, SVM_KERNEL_RBF, 0.5, 0, 0, SVM_POST_TRANSFORM_NONE, mlVector<double>(24, 1.0),
              mlVector<double>(12, 0.5), D({0.1, 0.2, 0.3}), V<int32_t>({2, 1, 3}), V<int64_t>({1, 2, 3}), {}, {}};
  Model oneRho = three, twoRho = three, twoProbabilities = TwoClasses(), mismatched = TwoClasses();
  // One rho means one pair and therefore two classes, which contradicts the three labels.
  oneRho.rho = D({0.1});
  // No number of classes has two pairs: 2 classes give 1 and 3 classes give 3. The length is
  // therefore wrong whatever the labels say.
  twoRho.rho = D({0.1, 0.2});
  twoProbabilities.withProbabilities = true;
  // Two classes form one pair, so a single A and a single B are the right amount.
  twoProbabilities.probA = D({1.0});
  twoProbabilities.probB = D({2.0});
  Model wrongProbabilities = twoProbabilities;
  // A and B still agree in length here, so only the comparison with the single class pair can
  // refuse them.
  wrongProbabilities.probA = D({1.0, 2});
  wrongProbabilities.probB = D({1.0, 2});
  Model regressor{3, 5, SVM_KERNEL_LINEAR, 0, 0, 0, SVM_POST_TRANSFORM_NONE, mlVector<double>(15, 1.0),
                  mlVector<double>(5, 1.0), D({0.5}), {}, {}, {}, {}};
  Model tenCoefficients = regressor;
  // Ten is a multiple of the 5 vectors, but a regressor takes exactly one coefficient per vector,
  // so 10 must be refused where 5 is accepted.
  tenCoefficients.coefficients = mlVector<double>(10, 1.0);
  const CheckCase cases[] = {
      {"three classes", true, three, ZORVA_OK, nullptr},
      {"one rho value for three labels", true, oneRho, 13, "Invalid number of classes in ONNX SVM node."},
      {"two rho values", true, twoRho, 13, "Invalid number of pairs in ONNX SVM node."},
      {"two classes, one probability pair", true, twoProbabilities, ZORVA_OK, nullptr},
      {"two classes, two probability pairs", true, wrongProbabilities, 13,
       "Invalid number of probability information specified in ONNX SVM node."},
      {"regressor", false, regressor, ZORVA_OK, nullptr},
      {"regressor with ten coefficients", false, tenCoefficients, 13,
       "Invalid number of coefficients specified in ONNX SVM node."},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row, so the last entry examined below cannot come from an earlier
    // row.
    LogCapture log;
    mlParameterTree tree("Attributes");
    ASSERT_EQ(Prepare(c.model, c.classifier, tree), ZORVA_OK);
    // The operator is created empty and read in a separate step. CreateOperator with a tree
    // returns only a null pointer on a refusal, which would hide the code this test compares.
    mlOwnedPtr<mlCGOperator> op(mlCGOperator::CreateOperator(c.classifier ? CG_OP_SVM_CLASSIFIER : CG_OP_SVM_REGRESSOR,
                                                             nullptr));
    EXPECT_EQ(op->ReadFromParameterTree(tree), c.code);
    if (c.message != nullptr) {
      // A fatal check, because back() on an empty list would be undefined.
      ASSERT_FALSE(log.Entries().empty());
      EXPECT_EQ(log.Entries().back().message, c.message);
    }
  }
}

// The rule is about the product of the dimensions, not their number or order. For input dimension
// 4 the shapes [1, 4], [4, 1] and [4] are equally good, and there is no room for a batch.
TEST(CgOpSvm, TheInputsDimensionsMustMultiplyToTheInputDimension) {
  Model three{4, 6, SVM_KERNEL_RBF, 0.5, 0, 0, SVM_POST_TRANSFORM_NONE, mlVector<double>(24, 1.0),
              mlVector<double>(12, 0.5), D({0.1, 0.2, 0.3}), V<int32_t>({2, 1, 3}), V<int64_t>({1, 2, 3}), {}, {}};
  mlParameterTree tree("Attributes");
  ASSERT_EQ(Prepare(three, true, tree), ZORVA_OK);
  mlOwnedPtr<mlCGOperator> classifier(mlCGOperator::CreateOperator(CG_OP_SVM_CLASSIFIER, &tree));
  mlParameterTree regressorTree("Attributes");
  Model regressor = OneClass();
  // This model has input dimension 2, so the regressor accepts [1, 2] and refuses [3] further
  // down.
  ASSERT_EQ(Prepare(regressor, false, regressorTree), ZORVA_OK);
  mlOwnedPtr<mlCGOperator> reg(mlCGOperator::CreateOperator(CG_OP_SVM_REGRESSOR, &regressorTree));
  ASSERT_TRUE(classifier);
  ASSERT_TRUE(reg);
  for (const auto& in : {Dims({1, 4}), Dims({4, 1}), Dims({4})}) {
    mlTensorDimsList inputs(1, in), outputs;
    ASSERT_EQ(classifier->ComputeOutputDimension(inputs, outputs), ZORVA_OK);
    ASSERT_EQ(outputs.Count(), 2u);
    EXPECT_EQ(Std(outputs[0]), std::vector<int32_t>{1});
    // The score output has one column per class label, 3 here. It stays [1, 3] for each of the
    // three input shapes.
    EXPECT_EQ(Std(outputs[1]), (std::vector<int32_t>{1, 3}));
  }
  LogCapture log;
  // 2 * 4 = 8 is not 4, so a leading 2 is not taken as a batch of two samples.
  mlTensorDimsList wrong(1, Dims({2, 4})), outputs;
  EXPECT_EQ(classifier->ComputeOutputDimension(wrong, outputs), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "Input tensor has invalid dimension for SVM classifier node.");
  mlTensorDimsList two(1, Dims({1, 2}));
  // The outputs list is the one already handed to the refused classifier call. The count of 1
  // checked next shows that nothing is left over in it.
  ASSERT_EQ(reg->ComputeOutputDimension(two, outputs), ZORVA_OK);
  ASSERT_EQ(outputs.Count(), 1u);
  EXPECT_EQ(Std(outputs[0]), std::vector<int32_t>{1});
  mlTensorDimsList three1(1, Dims({3}));
  EXPECT_EQ(reg->ComputeOutputDimension(three1, outputs), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "Input tensor has invalid dimension for SVM regressor node.");
}

// A reader's refusal: the code and the message it logged.
void ExpectRefusal(mlCGOperator& op, const mlParameterTree& tree, bool onnx, const char* message) {
  LogCapture log;
  // Both readers must refuse with the same code, so the message is what tells one failed check
  // from another.
  EXPECT_EQ(onnx ? op.ReadFromONNXparameters(tree) : op.ReadFromParameterTree(tree), ZORVA_ERROR_INVALID_PARAMETERS);
  // Being fatal, this requires a function returning void. It ends only this helper, and the
  // calling test goes on with its next row.
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries().back().message, message);
}

// Each row changes one thing in a valid two-class tree, or two where one alone would not reach the
// intended check, and then expects the message of that check.
TEST(CgOpSvm, TreeReadersRefuseWhatDoesNotDescribeAModel) {
  ScopedLeakCheck leaks;
  mlCGOperator_SVM_Classifier classifier;
  mlCGOperator_SVM_Regressor regressor;
  // Uses EXPECT because the lambda returns a value: the bare return inside ASSERT would not
  // compile here.
  const auto base = [] {
    mlParameterTree tree("Attributes");
    EXPECT_EQ(Prepare(TwoClasses(), true, tree), ZORVA_OK);
    return tree;
  };
  {
    mlParameterTree t = base();
    t.AddParameter(mlParameter("kernelType", "rbf"), PARAM_ADD_OVERWRITE);
    // Kernel names are read without regard to case. This also shows that an edited base tree can
    // still be read, so the refusals below come from the edits.
    ASSERT_EQ(classifier.ReadFromParameterTree(t), ZORVA_OK);
    EXPECT_EQ(classifier.GetKernelType(), SVM_KERNEL_RBF);
  }
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*edit)(mlParameterTree&);
    const char* message;
  } cases[] = {
      {"GAUSS", [](mlParameterTree& t) { t.AddParameter(mlParameter("kernelType", "GAUSS"), PARAM_ADD_OVERWRITE); },
       "Invalid kernel type specified in computational graph SVM node."},
      {"no post transform", [](mlParameterTree& t) { t.AddParameter(mlParameter("postTransform", "x"), 0); },
       "Invalid post transform specified in computational graph SVM node."},
      {"input dimension 0",
       [](mlParameterTree& t) {
         mlParameter p("inputDim");
         p.SetValue_int64(0);
         t.AddParameter(p, PARAM_ADD_OVERWRITE);
       },
       "Invalid input dimension specified in computational graph SVM node."},
      {"negative sizes",
       [](mlParameterTree& t) {
         mlParameter p("inputDim");
         // Both sizes are negative on purpose: -2 * -3 = 6 equals the number of support-vector
         // values, so a check of the product alone would accept them.
         p.SetValue_int64(-2);
         t.AddParameter(p, PARAM_ADD_OVERWRITE);
         p.SetName("numSupportVectors");
         p.SetValue_int64(-3);
         t.AddParameter(p, PARAM_ADD_OVERWRITE);
       },
       "Invalid input dimension specified in computational graph SVM node."},
      {"a size beyond 32 bits",
       [](mlParameterTree& t) {
         mlParameter p("numSupportVectors");
         // Cut to 32 bits this would be 3, the correct count. The range has to be checked on the
         // 64-bit value before it is narrowed.
         p.SetValue_int64((int64_t(1) << 32) + 3);
         t.AddParameter(p, PARAM_ADD_OVERWRITE);
       },
       "Invalid input dimension specified in computational graph SVM node."},
      {"rho as FP32",
       [](mlParameterTree& t) {
         // 0.125 is the original value and exact in float, so the element type is the only thing
         // wrong with the array.
         const float rho = 0.125f;
         t.AddArrayParameter("rho", &rho, PARAM_TYPE_FP32, 1, PARAM_ADD_OVERWRITE);
       },
       "Invalid rho values specified in computational SVM node."},
      {"ten support-vector values for input dimension 4",
       [](mlParameterTree& t) {
         mlParameter p("inputDim");
         p.SetValue_int64(4);
         t.AddParameter(p, PARAM_ADD_OVERWRITE);
         // Input dimension 4 with 3 vectors needs 12 values. Ten is not even a multiple of 4.
         const std::vector<double> sv(10, 1.0);
         t.AddArrayParameter("supportVectors", sv.data(), PARAM_TYPE_FP64, 10, PARAM_ADD_OVERWRITE);
       },
       "Support vectors do not match to input dimension specified in computational SVM node."},
      {"a negative count per class",
       [](mlParameterTree& t) {
         // -1 + 4 = 3 matches the number of support vectors, so the sum alone would pass. The sign
         // of each count has to be checked as well.
         const int32_t v[] = {-1, 4};
         t.AddArrayParameter("vectorsPerClass", v, PARAM_TYPE_INT32, 2, PARAM_ADD_OVERWRITE);
       },
       "Invalid number of vectors per class specified in computational graph SVM classifier."},
      {"counts summing to 2",
       [](mlParameterTree& t) {
         // The counts are valid one by one, but 1 + 1 = 2 does not reach the 3 support vectors.
         const int32_t v[] = {1, 1};
         t.AddArrayParameter("vectorsPerClass", v, PARAM_TYPE_INT32, 2, PARAM_ADD_OVERWRITE);
       },
       "Invalid number of vectors per class specified in computational graph SVM classifier."},
      {"labels as INT32",
       [](mlParameterTree& t) {
         // The values are the original labels and only the type differs. The refusal is reported
         // with the same message as bad class counts.
         const int32_t v[] = {7, 9};
         t.AddArrayParameter("classlabelsInts", v, PARAM_TYPE_INT32, 2, PARAM_ADD_OVERWRITE);
       },
       "Invalid number of vectors per class specified in computational graph SVM classifier."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each row keeps one edit from leaking into the next.
    mlParameterTree t = base();
    c.edit(t);
    ExpectRefusal(classifier, t, false, c.message);
  }
  // The regressor's reader checks its model as the classifier's does.
  mlParameterTree t("Attributes");
  Model ten = OneClass();
  // Two support vectors need 2 coefficients. Prepare accepts the ten, so the refusal has to come
  // from the regressor's reader.
  ten.coefficients = mlVector<double>(10, 1.0);
  ASSERT_EQ(Prepare(ten, false, t), ZORVA_OK);
  ExpectRefusal(regressor, t, false, "Invalid number of coefficients specified in ONNX SVM node.");
}

// Does for the ONNX readers what the previous test does for the tree readers, with each row naming
// the operator it is meant for.
TEST(CgOpSvm, OnnxReadersRefuseWhatDoesNotDescribeAModel) {
  ScopedLeakCheck leaks;
  // Builds the valid starting point with the operator's own writer and then strips the name
  // suffixes, so the edits below can address the plain keys and replace them.
  const auto onnx = [](const Model& m, bool classifier) {
    mlParameterTree tree("Attributes");
    EXPECT_EQ(Prepare(m, classifier, tree), ZORVA_OK);
    mlOwnedPtr<mlCGOperator> op(
        mlCGOperator::CreateOperator(classifier ? CG_OP_SVM_CLASSIFIER : CG_OP_SVM_REGRESSOR, &tree));
    mlParameterTree written("Attributes");
    EXPECT_EQ(op->WriteToONNXparameters(written), ZORVA_OK);
    return PlainOnnxNames(written);
  };
  mlCGOperator_SVM_Classifier classifier;
  mlCGOperator_SVM_Regressor regressor;
  const struct {
    const char* name;
    bool classifier;
    void (*edit)(mlParameterTree&);
    const char* message;
  } cases[] = {
      {"vectors per class [0, 0]", true,
       [](mlParameterTree& t) {
         // The classifier's ONNX form carries no separate vector count. With a sum of 0 there is
         // nothing to divide the support-vector values by.
         const int64_t v[] = {0, 0};
         t.AddArrayParameter("vectors_per_class", v, PARAM_TYPE_INT64, 2, PARAM_ADD_OVERWRITE);
       },
       "Invalid number of vectors per class specified in ONNX SVM classifier."},
      {"a count per class beyond 32 bits", true,
       [](mlParameterTree& t) {
         // The low 32 bits of this count are zero, so a reader that narrowed before checking would
         // see [0, 2].
         const int64_t v[] = {int64_t(1) << 40, 2};
         t.AddArrayParameter("vectors_per_class", v, PARAM_TYPE_INT64, 2, PARAM_ADD_OVERWRITE);
       },
       "Invalid number of vectors per class specified in ONNX SVM classifier."},
      {"two kernel parameters", true,
       [](mlParameterTree& t) {
         // The array must hold gamma, coef0 and degree. Here the third is missing.
         const float v[] = {0.5f, 0};
         t.AddArrayParameter("kernel_params", v, PARAM_TYPE_FP32, 2, PARAM_ADD_OVERWRITE);
       },
       "Invalid kernel parameters specified in ONNX SVM node."},
      {"no labels", true,
       [](mlParameterTree& t) { t.AddParameter(mlParameter("classlabels_ints", "7"), PARAM_ADD_OVERWRITE); },
       "No numeric class labels specified in ONNX SVM classifier."},
      {"one A-probability, no B", true,
       [](mlParameterTree& t) {
         // One value is the right length for two classes, so the missing prob_b is the only reason
         // to refuse.
         const float v[] = {1};
         t.AddArrayParameter("prob_a", v, PARAM_TYPE_FP32, 1, PARAM_ADD_OVERWRITE);
       },
       "Invalid probability parameters specified in ONNX SVM classifier."},
      {"a kernel without code", false,
       [](mlParameterTree& t) { t.AddParameter(mlParameter("kernel_type", "GAUSS"), PARAM_ADD_OVERWRITE); },
       "Invalid kernel type specified in ONNX SVM node."},
      {"n_supports not dividing the vectors", false,
       [](mlParameterTree& t) {
         // The model has 4 support-vector values, and 3 vectors cannot share them evenly. No input
         // dimension can be derived.
         mlParameter p("n_supports");
         p.SetValue_int64(3);
         t.AddParameter(p, PARAM_ADD_OVERWRITE);
       },
       "Invalid number of support vectors specified in ONNX SVM regressor."},
      {"ten coefficients", false,
       [](mlParameterTree& t) {
         // The array is FP64 where the writer uses FP32, yet the expected message is about the
         // count: ten values for 2 vectors.
         const std::vector<double> v(10, 1.0);
         t.AddArrayParameter("coefficients", v.data(), PARAM_TYPE_FP64, 10, PARAM_ADD_OVERWRITE);
       },
       "Invalid number of coefficients specified in ONNX SVM node."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The base model has to suit the operator, since each of the two reads keys that the other
    // does not have.
    mlParameterTree t = onnx(c.classifier ? TwoClasses() : OneClass(), c.classifier);
    c.edit(t);
    // The cast gives both branches a common type. Two references to different derived classes
    // could not meet in one conditional expression.
    ExpectRefusal(c.classifier ? static_cast<mlCGOperator&>(classifier) : regressor, t, true, c.message);
  }
}

// Covers the writing side: default operators, then models with one bad field handed to
// PrepareNodeParameters.
TEST(CgOpSvm, WritersRefuseDataThatDoesNotFit) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlCGOperator_SVM_Classifier classifier;
  mlCGOperator_SVM_Regressor regressor;
  mlParameterTree tree("Attributes");
  // Operators with their defaults describe no model.
  EXPECT_EQ(classifier.WriteToParameterTree(tree), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(log.Entries().back().message, "Data in ONNX SVM node is currupted.");
  EXPECT_EQ(classifier.WriteToONNXparameters(tree), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(log.Entries().back().message, "Data in ONNX SVM node is currupted.");
  EXPECT_EQ(regressor.WriteToONNXparameters(tree), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(regressor.WriteToParameterTree(tree), ZORVA_ERROR_CURRUPTED_DATA);  // sizes 0
  // Four refused writes went to the same tree, and it must still be empty: the checks come before
  // the first parameter is added.
  EXPECT_EQ(tree.ParameterCount(), 0u);

  // The one model here with probability arrays, which the row with different lengths needs: it
  // shortens B to 1 while A keeps 3.
  Model three = ThreeClassesWithProbabilities();
  const struct {
    const char* name;
    void (*edit)(Model&);
    // Two codes are expected. Bad values and mismatched lengths count as corrupted data, while an
    // empty coefficient or label array gives the allocation code.
    mlReturnCode code;
  } cases[] = {
      {"kernel 0", [](Model& m) { m.kernel = 0; }, ZORVA_ERROR_CURRUPTED_DATA},
      {"post transform 6", [](Model& m) { m.post = 6; }, ZORVA_ERROR_CURRUPTED_DATA},
      {"input dimension 0", [](Model& m) { m.inputDim = 0; }, ZORVA_ERROR_CURRUPTED_DATA},
      {"probabilities of different lengths", [](Model& m) { m.probB = D({1.0}); }, ZORVA_ERROR_CURRUPTED_DATA},
      {"no coefficients", [](Model& m) { m.coefficients.Clear(); }, ZORVA_ERROR_INTERNAL_ALLOCATION},
      {"no labels", [](Model& m) { m.labels.Clear(); }, ZORVA_ERROR_INTERNAL_ALLOCATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = three;
    c.edit(m);
    mlParameterTree t("Attributes");
    EXPECT_EQ(Prepare(m, true, t), c.code);
  }
  // Three A-probabilities and no B.
  mlParameterTree t("Attributes");
  // Called directly because Prepare passes either both probability pointers or neither.
  EXPECT_EQ(mlCGOperator_SVM_Classifier::PrepareNodeParameters(t, three.inputDim, three.numSupportVectors, three.kernel,
                                                               three.gamma, three.coef0, three.degree, three.post,
                                                               three.sv, three.coefficients, three.rho, three.perClass,
                                                               three.labels, &three.probA, nullptr),
            ZORVA_ERROR_CURRUPTED_DATA);
}

// Also covers the two text parsers, which read names without regard to case.
TEST(CgOpSvm, TheRegistryCreatesBothAndDestroysARefusedOne) {
  ScopedLeakCheck leaks;
  mlOwnedPtr<mlCGOperator> classifier(mlCGOperator::CreateOperator(CG_OP_SVM_CLASSIFIER, nullptr));
  mlOwnedPtr<mlCGOperator> regressor(mlCGOperator::CreateOperator(CG_OP_SVM_REGRESSOR, nullptr));
  ASSERT_TRUE(classifier);
  ASSERT_TRUE(regressor);
  // The cast checks the concrete class behind the base pointer, so two swapped registry entries
  // would be noticed.
  EXPECT_NE(dynamic_cast<mlCGOperator_SVM_Classifier*>(classifier.Get()), nullptr);
  EXPECT_FALSE(dynamic_cast<mlCGOperator_SVM_Regressor*>(regressor.Get())->IsOneClassSVM());
  LogCapture log;
  mlParameterTree refused("Attributes");
  refused.AddParameter(mlParameter("kernelType", "GAUSS"), PARAM_ADD_OVERWRITE);
  // A failed read makes CreateOperator return null. The caller then has nothing to delete, so the
  // leak check also proves that the half-read operator was destroyed.
  EXPECT_EQ(mlCGOperator::CreateOperator(CG_OP_SVM_CLASSIFIER, &refused), nullptr);
  EXPECT_EQ(mlCGOperator::CreateOperator(CG_OP_SVM_REGRESSOR, &refused), nullptr);
  EXPECT_EQ(ParseSvmPostTransform("softmax_zero"), SVM_POST_TRANSFORM_SOFTMAX_ZERO);
  // A null text gives 0 instead of being dereferenced.
  EXPECT_EQ(ParseSvmPostTransform(nullptr), 0);
  EXPECT_EQ(ParseSvmKernelType("Sigmoid"), SVM_KERNEL_SIGMOID);
}

}  // namespace
