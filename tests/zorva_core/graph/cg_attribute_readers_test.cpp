// cg_attribute_readers_test.cpp - which parameter types each array reader
// takes, what a refusal leaves in the destination, and string arrays.
#include "zorva_core/graph/cg_attribute_readers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/parameter_tree.h"

namespace {

using zorva_test::ScopedLeakCheck;

// Runs the attribute array readers on small parameter trees and compares the return value and the
// destination vector. Std copies an mlVector into a std::vector, which gtest can compare and
// print. FillTree supplies the numeric parameters and one text for the first two tests, while
// StringArrays builds a subtree for each case. In TypesEachReaderTakes a destination is reused
// from call to call, so what a refusal is expected to leave depends on the calls before it, and
// their order matters.
template <typename T>
std::vector<T> Std(const mlVector<T>& v) {
  return std::vector<T>(v.begin(), v.end());
}

// One parameter of each shape the readers meet.
void FillTree(mlParameterTree& tree) {
  // The element counts matter as much as the values: fp64 and int32 hold two elements each, and
  // that is the size some refused reads leave in the destination.
  mlParameter p("fp64");
  p.AllocateArray_FP64(2);
  static_cast<double*>(p.Value().pointer)[0] = 1.5;
  static_cast<double*>(p.Value().pointer)[1] = -2.0;
  tree.AddParameter(p, PARAM_ADD_OVERWRITE);
  p = mlParameter("fp64scalar");
  p.SetValue_fp64(4.25);
  tree.AddParameter(p, PARAM_ADD_OVERWRITE);
  p = mlParameter("fp32");
  p.AllocateArray_FP32(1);
  static_cast<float*>(p.Value().pointer)[0] = 0.5f;
  tree.AddParameter(p, PARAM_ADD_OVERWRITE);
  p = mlParameter("int32");
  p.AllocateArray_INT32(2);
  static_cast<int32_t*>(p.Value().pointer)[0] = 7;
  static_cast<int32_t*>(p.Value().pointer)[1] = -3;
  tree.AddParameter(p, PARAM_ADD_OVERWRITE);
  p = mlParameter("int64");
  p.AllocateArray_INT64(3);
  static_cast<int64_t*>(p.Value().pointer)[0] = 1;
  // Equals 2^32 + 2, so its low 32 bits are 2. Reading it as a 32-bit list shows whether the value
  // is truncated or saturated.
  static_cast<int64_t*>(p.Value().pointer)[1] = 0x100000002LL;
  static_cast<int64_t*>(p.Value().pointer)[2] = -1;
  tree.AddParameter(p, PARAM_ADD_OVERWRITE);
  p = mlParameter("int64scalar");
  p.SetValue_int64(9);
  tree.AddParameter(p, PARAM_ADD_OVERWRITE);
  p = mlParameter("text", "abc");
  tree.AddParameter(p, PARAM_ADD_OVERWRITE);
}

TEST(CgAttributeReaders, TypesEachReaderTakes) {
  // Declared first and so destroyed last, after the tree and the vectors have released their
  // memory.
  ScopedLeakCheck leaks;
  mlParameterTree tree("Attributes");
  FillTree(tree);
  mlVector<double> d;
  EXPECT_TRUE(ReadArrayParameter_FP64(tree, "fp64", d, nullptr));
  EXPECT_EQ(Std(d), (std::vector<double>{1.5, -2.0}));
  // A scalar is accepted as an array of one element, and the two elements from the previous read
  // are gone.
  EXPECT_TRUE(ReadArrayParameter_FP64(tree, "fp64scalar", d, nullptr));
  EXPECT_EQ(Std(d), (std::vector<double>{4.25}));
  // This reader does not convert: an fp32 or int32 parameter is refused although its values would
  // fit a double.
  EXPECT_FALSE(ReadArrayParameter_FP64(tree, "fp32", d, nullptr));
  EXPECT_FALSE(ReadArrayParameter_FP64(tree, "int32", d, nullptr));
  EXPECT_EQ(Std(d), (std::vector<double>{4.25})) << "a refusal without fallback leaves the destination";

  // The Any variant converts numeric elements to double, but still refuses text.
  EXPECT_TRUE(ReadArrayParameter_FP64Any(tree, "int32", d, nullptr));
  EXPECT_EQ(Std(d), (std::vector<double>{7.0, -3.0}));
  EXPECT_TRUE(ReadArrayParameter_FP64Any(tree, "fp32", d, nullptr));
  EXPECT_EQ(Std(d), (std::vector<double>{0.5}));
  EXPECT_FALSE(ReadArrayParameter_FP64Any(tree, "text", d, nullptr));

  mlVector<float> f;
  EXPECT_TRUE(ReadArrayParameter_FP32(tree, "fp32", f, nullptr));
  EXPECT_EQ(Std(f), (std::vector<float>{0.5f}));
  // Unlike the FP64 reader, a refusal for the wrong type changes the size here: fp64 has two
  // elements, so the vector grows from one to two while 0.5 from the read before stays in front.
  EXPECT_FALSE(ReadArrayParameter_FP32(tree, "fp64", f, nullptr));
  EXPECT_EQ(Std(f), (std::vector<float>{0.5f, 0})) << "resized to the present parameter's count, new elements 0";
  EXPECT_FALSE(ReadArrayParameter_FP32(tree, "missing", f, nullptr));
  EXPECT_EQ(Std(f), (std::vector<float>{0.5f, 0})) << "an absent parameter leaves the destination";

  mlVector<int64_t> l;
  EXPECT_TRUE(ReadArrayParameter_INT64(tree, "int64scalar", l, nullptr));
  EXPECT_EQ(Std(l), (std::vector<int64_t>{9}));
  // Same rule as for FP32: int32 has two elements, so {9} becomes {9, 0}.
  EXPECT_FALSE(ReadArrayParameter_INT64(tree, "int32", l, nullptr));
  EXPECT_EQ(Std(l), (std::vector<int64_t>{9, 0})) << "resized to the present parameter's count, new elements 0";

  mlVector<int32_t> i;
  // The middle element 0x100000002 arrives as 2, its low 32 bits; saturation would have given
  // INT32_MAX.
  EXPECT_TRUE(ReadIntListParameter(tree, "int64", i, nullptr));
  EXPECT_EQ(Std(i), (std::vector<int32_t>{1, 2, -1}));
  EXPECT_FALSE(ReadIntListParameter(tree, "fp64", i, nullptr));
}

TEST(CgAttributeReaders, FallbackReplacesTheDestinationOnRefusal) {
  ScopedLeakCheck leaks;
  mlParameterTree tree("Attributes");
  FillTree(tree);
  const double dv[] = {3.0};
  const mlVector<double> dflt(dv, dv + 1);
  mlVector<double> d;
  // The result stays false although the destination now holds usable values: it tells whether the
  // parameter was read, not whether d was filled.
  EXPECT_FALSE(ReadArrayParameter_FP64(tree, "missing", d, &dflt));
  EXPECT_EQ(Std(d), (std::vector<double>{3.0}));
  const int64_t lv[] = {5, 6};
  const mlVector<int64_t> ldflt(lv, lv + 2);
  mlVector<int64_t> l;
  // The parameter exists but has the wrong type. Without a fallback this reader would leave two
  // zeros here, so 5 and 6 can only come from the fallback.
  EXPECT_FALSE(ReadArrayParameter_INT64(tree, "int32", l, &ldflt));
  EXPECT_EQ(Std(l), (std::vector<int64_t>{5, 6}));
  const int32_t iv[] = {1};
  const mlVector<int32_t> idflt(iv, iv + 1);
  mlVector<int32_t> i;
  EXPECT_FALSE(ReadIntListParameter(tree, "text", i, &idflt));
  EXPECT_EQ(Std(i), (std::vector<int32_t>{1}));
}

TEST(CgAttributeReaders, StringArrays) {
  ScopedLeakCheck leaks;
  struct Case {
    const char* name;
    // Kept apart from the elements, so a case can claim more elements than the subtree holds.
    int64_t arrlen;
    std::vector<const char*> elements;  // null: a missing element
    bool ok;
  };
  const Case cases[] = {
      {"two texts", 2, {"BRANCH_LEQ", "LEAF"}, true},
      {"zero length", 0, {}, false},
      {"length beyond the elements", 3, {"a", "b"}, false},
      {"a hostile length", int64_t{1} << 40, {"a"}, false},
      {"a missing element", 2, {"a", nullptr}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree tree("Attributes");
    // A string array is stored as a subtree with its length in arrlen and one text parameter per
    // element, named by its decimal index.
    mlParameterTree* sub = tree.AddSubtree("modes");
    mlParameter p("arrlen");
    p.SetValue_int64(c.arrlen);
    sub->AddParameter(p, PARAM_ADD_OVERWRITE);
    for (size_t i = 0; i < c.elements.size(); ++i) {
      // Leaves a gap: {"a", nullptr} with length 2 writes the key "0" and no key "1".
      if (c.elements[i] == nullptr) continue;
      sub->AddParameter(mlParameter(std::to_string(i).c_str(), c.elements[i]), PARAM_ADD_OVERWRITE);
    }
    mlVector<mlString> out;
    EXPECT_EQ(ReadStringArrayParameter(tree, "modes", out), c.ok);
    if (c.ok) {
      ASSERT_EQ(out.Count(), c.elements.size());
      for (size_t i = 0; i < c.elements.size(); ++i) EXPECT_STREQ(out[i].CStr(), c.elements[i]);
    } else {
      // A refusal gives no partial list, even where the first elements could be read.
      EXPECT_EQ(out.Count(), 0u);
    }
  }
  // With no subtree of that name, the reader refuses as well.
  mlParameterTree empty("Attributes");
  mlVector<mlString> out;
  EXPECT_FALSE(ReadStringArrayParameter(empty, "modes", out));
}

}  // namespace
