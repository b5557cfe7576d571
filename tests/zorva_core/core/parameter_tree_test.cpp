// parameter_tree_test.cpp - add modes and their warnings, get-or-create
// subtrees, slash paths, array parameters, copying, clearing, locking and
// the typed reads of parameter trees.
#include "zorva_core/core/parameter_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "support/host_allocator_guard.h"
#include "tree_dump.h"

namespace {

using zorva_test::DumpTree;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

// The helper returns a finished parameter by value, so a table row or an add call can build one
// inline. The trees in these tests take such temporaries and still return their values later, so
// nothing here has to keep the helper's result alive.
mlParameter Fp64(const char* name, double v) {
  mlParameter p(name);
  p.SetValue_fp64(v);
  return p;
}
mlParameter Int64(const char* name, int64_t v) {
  mlParameter p(name);
  p.SetValue_int64(v);
  return p;
}

// The warnings name the parameter being added.
const char kKeepWarning[] = "1/13/The parameter 'alpha' already exists and cannot be overwritten.";
// The spelling in each text matters: the stored parameter is 'Alpha', and the mode 1 row adds
// 'alpha', so the first text can only match if the incoming spelling is logged.
const char kDifferentWarning[] =
    "1/13/The parameter 'Alpha' already exists and cannot be overwritten by a different value.";

TEST(ParameterTree, AddModes) {
  // Declared before any tree or log, so it is destroyed last, after those objects have released
  // their memory. Moving it below them would make it end while they still hold allocations.
  ScopedLeakCheck leaks;
  struct Case {
    const char* name;
    mlParameter second;
    int32_t mode;
    // True also for the mode 2 row that keeps the old value: 0.50005 counts as equal to 0.5, the
    // call returns the stored parameter, and the dump still shows 0.5. A non-null result therefore
    // does not prove that the new value was written.
    bool returns_stored;
    const char* dump;
    std::vector<std::string> log;
  } cases[] = {
      {"mode 0 overwrites and takes the new letter case", Fp64("ALPHA", 0.6), 0, true,
       "first=INT64:1;ALPHA=FP64:0.59999999999999998;last=INT64:3", {}},
      {"mode 0 may change the type", mlParameter("alpha", "text"), 0, true,
       "first=INT64:1;alpha=STRING:\"text\";last=INT64:3", {}},
      {"mode 1 keeps and warns", Fp64("alpha", 0.6), 1, false, "first=INT64:1;Alpha=FP64:0.5;last=INT64:3",
       {kKeepWarning}},
      {"mode 2 equal within tolerance", Fp64("ALPHA", 0.50005), 2, true, "first=INT64:1;Alpha=FP64:0.5;last=INT64:3",
       {}},
      {"mode 2 different value warns", Fp64("Alpha", 0.6), 2, false, "first=INT64:1;Alpha=FP64:0.5;last=INT64:3",
       {kDifferentWarning}},
      {"mode 2 different type warns", Int64("Alpha", 0), 2, false, "first=INT64:1;Alpha=FP64:0.5;last=INT64:3",
       {kDifferentWarning}},
      {"unknown mode refuses silently", Fp64("Alpha", 0.6), 3, false, "first=INT64:1;Alpha=FP64:0.5;last=INT64:3",
       {}},
      {"negative mode refuses silently", Fp64("Alpha", 0.6), -1, false,
       "first=INT64:1;Alpha=FP64:0.5;last=INT64:3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    mlParameterTree tree("T");
    tree.AddParameter(Int64("first", 1), 0);
    // The parameter under test goes between two others so that the dump also shows its position.
    // After an overwrite it must still stand in the middle, not move to the end.
    mlParameter* stored = tree.AddParameter(Fp64("Alpha", 0.5), 1);
    tree.AddParameter(Int64("last", 3), 0);
    ASSERT_NE(stored, nullptr);
    // Entries logged during setup are dropped, so the comparison below sees just what the second
    // add wrote.
    log.Clear();
    mlParameter* result = tree.AddParameter(c.second, c.mode);
    EXPECT_EQ(result, c.returns_stored ? stored : nullptr);
    EXPECT_EQ(DumpTree(tree), c.dump);
    EXPECT_EQ(tree.ParameterCount(), 3u);
    // The lookup must give the original address even after mode 0 changed the name's letters or
    // turned the FP64 into a STRING. Replacement happens in place, and callers may keep their
    // pointers across it.
    EXPECT_EQ(tree.FindParameter("alpha"), stored);
    EXPECT_EQ(log.Summary(), c.log);
    for (const zorva_test::CapturedEntry& e : log.Entries()) {
      EXPECT_EQ(e.function, "mlParameterTree::AddParameter");
      EXPECT_EQ(e.instance, &tree);
    }
  }
}

TEST(ParameterTree, RefusedAdds) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree tree("T");
  // A slash separates the parts of a path, so a name that contains one could not be reached by
  // lookup. Both kinds of add refuse it.
  EXPECT_EQ(tree.AddParameter(Int64("a/b", 1), 0), nullptr);
  EXPECT_EQ(tree.AddSubtree("a/b"), nullptr);
  EXPECT_EQ(tree.AddSubtree(nullptr), nullptr);
  // An empty name is a name like any other.
  EXPECT_NE(tree.AddParameter(Int64("", 1), 0), nullptr);
  EXPECT_NE(tree.AddSubtree(""), nullptr);
  // The argument false locks this tree alone and leaves its subtrees as they are; true would lock
  // those below it as well.
  tree.Lock(false);
  EXPECT_EQ(tree.AddParameter(Int64("new", 1), 0), nullptr);
  EXPECT_EQ(tree.AddSubtree("sub"), nullptr);
  EXPECT_EQ(tree.AddSubtree(""), nullptr);  // even an existing one
  int64_t v = 5;
  EXPECT_EQ(tree.AddArrayParameter("arr", &v, PARAM_TYPE_INT64, 1, 0), nullptr);
  // The dump reads as a parameter with an empty name and value 1, followed by a subtree with an
  // empty name and no content. These are the two adds accepted before the lock.
  EXPECT_EQ(DumpTree(tree), "=INT64:1;{}");
  // Refusals for a bad name or a lock return null without a log entry, unlike the refusals for an
  // existing name in modes 1 and 2.
  EXPECT_TRUE(log.Entries().empty());
}

TEST(ParameterTree, SubtreesAreGetOrCreate) {
  ScopedLeakCheck leaks;
  mlParameterTree root("Root");
  mlParameterTree* model = root.AddSubtree("Model");
  ASSERT_NE(model, nullptr);
  // A call with other letter case returns the existing subtree and leaves its name as first given,
  // so the name is still "Model" after the calls with "MODEL" and "model".
  EXPECT_EQ(root.AddSubtree("MODEL"), model);
  EXPECT_EQ(root.AddSubtree("model"), model);
  EXPECT_STREQ(model->Name().CStr(), "Model");
  // Subtrees use the pools of their root. Only the root owns them, so a subtree's entries live in
  // the root's stores and end with them.
  EXPECT_FALSE(model->OwnsPools());
  EXPECT_TRUE(root.OwnsPools());
  EXPECT_EQ(model->ParameterPool(), root.ParameterPool());
  EXPECT_EQ(model->SubtreePool(), root.SubtreePool());
  // A parameter and a subtree may share a name.
  EXPECT_NE(root.AddParameter(Int64("Model", 1), 0), nullptr);
  // Long names are cut, and the cut name is what a second call finds.
  std::string long_name(70, 'x');
  mlParameterTree* long_tree = root.AddSubtree(long_name.c_str());
  ASSERT_NE(long_tree, nullptr);
  EXPECT_EQ(long_tree->Name().Length(), 63u);
  EXPECT_EQ(root.AddSubtree(long_name.c_str()), long_tree);
  // The two are "Model" and the cut long name. The repeated calls created nothing, and the
  // parameter called "Model" is counted separately.
  EXPECT_EQ(root.SubtreeCount(), 2u);
}

TEST(ParameterTree, Paths) {
  ScopedLeakCheck leaks;
  const std::string name63(63, 's');
  // 63 characters plus the 7 of "tail123" give 70, so cutting this part to 63 yields exactly
  // name63, the name of a subtree that exists.
  const std::string part70 = name63 + "tail123";
  const std::string long_first = part70 + "/c";
  const std::string long_first_parameter = part70 + "/c/v";
  const std::string long_parent = part70 + "/v";
  const std::string long_last = "Model/" + part70;
  mlParameterTree root("Root");
  mlParameterTree* model = root.AddSubtree("Model");
  mlParameterTree* layer = model->AddSubtree("Layer1");
  mlParameterTree* empty_named = root.AddSubtree("");
  mlParameterTree* long_tree = root.AddSubtree(name63.c_str());
  mlParameter* neurons = layer->AddParameter(Int64("numNeurons", 4), 0);
  mlParameter* top = root.AddParameter(Int64("top", 1), 0);
  mlParameter* under_empty = empty_named->AddParameter(Int64("x", 2), 0);
  long_tree->AddParameter(Int64("v", 3), 0);
  mlParameterTree* long_child = long_tree->AddSubtree("c");
  mlParameter* in_long_child = long_child->AddParameter(Int64("v", 6), 0);
  // A parameter with an empty name inside Model is what the path "Model/" reaches, because the
  // text after the last slash is empty.
  mlParameter* nameless = model->AddParameter(Int64("", 5), 0);
  // A typed null pointer lets the table hold parameters and subtrees in the same kind of column
  // and compare them as plain addresses.
  const void* none = nullptr;

  // Every path is looked up both as a parameter and as a subtree, and each row states both
  // answers. With the 70-character part P, "P/c/v" has the subtree path "P/c", where P comes
  // first, is cut and matches. "P/v" has the subtree path "P", where P is the last part, stays at
  // 70 characters and matches nothing.
  struct Case {
    const char* path;
    const void* parameter;
    const void* subtree;
  } cases[] = {
      {"top", top, none},
      {"TOP", top, none},
      {"Model", none, model},
      {"Model/Layer1/numNeurons", neurons, none},
      {"model/LAYER1/NUMNEURONS", neurons, none},
      {"Model/Layer1", none, layer},
      {"Model/Layer2/numNeurons", none, none},
      {"Model/Layer1/numNeurons/x", none, none},
      {"/numNeurons", none, none},
      {"/x", under_empty, none},  // the leading empty part names the empty-named subtree
      {"Model/", nameless, none},
      {"Model//Layer1", none, none},
      {"", none, empty_named},
      {"numNeurons", none, none},
      // A first part of 70 characters is cut to 63; a last part is not, and
      // for a parameter path the part before the last '/' is the last part
      // of its subtree path.
      {long_first.c_str(), none, long_child},
      {long_first_parameter.c_str(), in_long_child, none},
      {long_parent.c_str(), none, none},
      {part70.c_str(), none, none},
      {long_last.c_str(), none, none},
      {name63.c_str(), none, long_tree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(root.FindParameter(c.path), c.parameter);
    EXPECT_EQ(root.FindSubtree(c.path), c.subtree);
    // The const overloads are separate functions and must give the same addresses as the others.
    const mlParameterTree& const_root = root;
    EXPECT_EQ(const_root.FindParameter(c.path), c.parameter);
    EXPECT_EQ(const_root.FindSubtree(c.path), c.subtree);
  }
  EXPECT_EQ(root.FindParameter(nullptr), nullptr);
  EXPECT_EQ(root.FindSubtree(nullptr), nullptr);
}

TEST(ParameterTree, StoredAddressesStayValidAcrossBlocks) {
  ScopedLeakCheck leaks;
  mlParameterTree root("Root");
  std::vector<mlParameter*> parameters;
  std::vector<mlParameterTree*> subtrees;
  // The counts are large enough to need several blocks in both pools. If growth moved earlier
  // entries, the pointers collected here would no longer match the lookups below.
  for (int i = 0; i < 1100; ++i) {
    std::string name = "p" + std::to_string(i);
    parameters.push_back(root.AddParameter(Int64(name.c_str(), i), 0));
  }
  for (int i = 0; i < 300; ++i) {
    std::string name = "t" + std::to_string(i);
    subtrees.push_back(root.AddSubtree(name.c_str()));
    subtrees.back()->AddParameter(Int64("i", i), 0);
  }
  for (int i = 0; i < 1100; ++i) {
    // The names were added with a small "p" and are sought with a capital one, so the lookup must
    // ignore letter case among many entries too.
    std::string name = "P" + std::to_string(i);
    ASSERT_EQ(root.FindParameter(name.c_str()), parameters[i]);
    ASSERT_EQ(parameters[i]->Value().i64, i);
  }
  for (int i = 0; i < 300; ++i) {
    std::string path = "T" + std::to_string(i) + "/i";
    bool found = false;
    ASSERT_EQ(root.GetValue_int64(path.c_str(), -1, &found), i);
    ASSERT_TRUE(found);
  }
  // The shared pool holds 1100 parameters of the root and one for each of the 300 subtrees, 1400
  // in all, spread over three blocks.
  EXPECT_EQ(root.ParameterPool()->BlockCount(), 3u);
  EXPECT_EQ(root.SubtreePool()->BlockCount(), 3u);
  // The root's own list follows insertion order and leaves out the parameters of its subtrees, so
  // the last of its 1100 entries has index 1099.
  EXPECT_EQ(root.Parameters()[1099], parameters[1099]);
  EXPECT_EQ(root.Subtrees()[0], subtrees[0]);
}

TEST(ParameterTree, AddArrayParameter) {
  ScopedLeakCheck leaks;
  const int32_t i32[] = {1, -2, 3};
  const double f64[] = {0.5, 1.5};
  const double f64_close[] = {0.50001, 1.5};
  const double f64_far[] = {0.6, 1.5};
  LogCapture log;
  mlParameterTree tree("T");

  // Element types: the bytes are copied as they are.
  const int32_t wide[] = {1, -2, 3, 0, 0, 0};
  const float f32[] = {0.5f, -1.25f, 3.0f};
  // Each row reads three elements from raw bytes in little-endian order. The six int32 values in
  // wide supply the 24 bytes that three INT64 need: 1 and -2 join to -2 * 2^32 + 1 = -8589934591,
  // then 3 and 0 give 3, and the last two zeros give 0. As INT16, the first 1 splits into 1 and 0,
  // and -2 starts with -2.
  struct TypeCase {
    int32_t type;
    const void* values;
    const char* dump;
  } types[] = {
      {PARAM_TYPE_INT8, wide, "a=INT8:[1,0,0]"},
      {PARAM_TYPE_INT16, wide, "a=INT16:[1,0,-2]"},
      {PARAM_TYPE_INT32, wide, "a=INT32:[1,-2,3]"},
      {PARAM_TYPE_INT64, wide, "a=INT64:[-8589934591,3,0]"},
      {PARAM_TYPE_FP32, f32, "a=FP32:[0.5,-1.25,3]"},
      {PARAM_TYPE_FP64, f64, "a=FP64:[0.5,1.5,0]"},
  };
  // The array f64 has two elements, but the loop asks for three, so the FP64 row is pointed at a
  // longer array before it is used. Index 5 depends on that row's place in the table.
  const double f64_three[] = {0.5, 1.5, 0};
  types[5].values = f64_three;
  for (const TypeCase& c : types) {
    SCOPED_TRACE(c.dump);
    mlParameterTree t("T");
    mlParameter* p = t.AddArrayParameter("a", c.values, c.type, 3, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->IsArray());
    EXPECT_EQ(DumpTree(t), c.dump);
  }

  // Refused arguments add nothing and never touch an existing value.
  ASSERT_NE(tree.AddArrayParameter("w", i32, PARAM_TYPE_INT32, 3, 0), nullptr);
  const std::string before = DumpTree(tree);
  EXPECT_EQ(before, "w=INT32:[1,-2,3]");
  // The arguments are checked before the mode is applied: "w" exists, yet mode 1 logs no warning
  // for these rows. The count 2^32 is one above the largest 32-bit value, and cut to 32 bits it
  // would become 0.
  struct Refusal {
    const char* name;
    const void* values;
    int32_t type;
    uint64_t count;
  } refusals[] = {
      {"w", nullptr, PARAM_TYPE_INT32, 3},          {"w", i32, PARAM_TYPE_INT32, 0},
      {"w", i32, PARAM_TYPE_STRING, 3},             {"w", i32, PARAM_TYPE_BOOL, 3},
      {"w", i32, PARAM_TYPE_NONE, 3},               {"w", i32, 9, 3},
      {"w", i32, PARAM_TYPE_INT32, uint64_t{1} << 32}, {"new", nullptr, PARAM_TYPE_INT32, 3},
      {"a/b", i32, PARAM_TYPE_INT32, 3},
  };
  for (const Refusal& r : refusals) {
    for (int32_t mode : {0, 1, 2}) {
      EXPECT_EQ(tree.AddArrayParameter(r.name, r.values, r.type, r.count, mode), nullptr);
      EXPECT_EQ(DumpTree(tree), before);
    }
  }
  EXPECT_TRUE(log.Entries().empty());

  // Modes on an existing array work with the complete new array.
  mlParameter* w = tree.FindParameter("w");
  EXPECT_EQ(tree.AddArrayParameter("W", i32, PARAM_TYPE_INT32, 3, 2), w);  // identical: kept
  // The first two elements agree with the stored array, but the length differs, and that alone
  // makes the arrays different in mode 2.
  EXPECT_EQ(tree.AddArrayParameter("w", i32, PARAM_TYPE_INT32, 2, 2), nullptr);
  EXPECT_EQ(tree.AddArrayParameter("w", i32, PARAM_TYPE_INT32, 3, 1), nullptr);
  EXPECT_EQ(DumpTree(tree), before);
  // One warning comes from the shorter array in mode 2 and one from mode 1. The identical array
  // was accepted without an entry.
  EXPECT_EQ(log.Entries().size(), 2u);
  ASSERT_NE(tree.AddArrayParameter("d", f64, PARAM_TYPE_FP64, 2, 0), nullptr);
  // 0.50001 is close enough to 0.5 to be accepted, but the stored element stays 0.5, as the dump
  // further down shows.
  EXPECT_NE(tree.AddArrayParameter("d", f64_close, PARAM_TYPE_FP64, 2, 2), nullptr);
  EXPECT_EQ(tree.AddArrayParameter("d", f64_far, PARAM_TYPE_FP64, 2, 2), nullptr);
  // Mode 0 may change both element type and length, and the parameter keeps its address and its
  // place before "d".
  EXPECT_EQ(tree.AddArrayParameter("w", f64, PARAM_TYPE_FP64, 2, 0), w);
  EXPECT_EQ(DumpTree(tree), "w=FP64:[0.5,1.5];d=FP64:[0.5,1.5]");

  // The values may lie in the parameter being replaced.
  EXPECT_EQ(tree.AddArrayParameter("w", w->GetDataPointer(PARAM_TYPE_FP64, 2), PARAM_TYPE_FP64, 1, 0), w);
  // The new value 0.5 was read from the very array it replaced. An implementation that released
  // the old data before copying would lose it here.
  EXPECT_EQ(DumpTree(tree), "w=FP64:[0.5];d=FP64:[0.5,1.5]");
}

TEST(ParameterTree, CopyTreeMerges) {
  ScopedLeakCheck leaks;
  struct Case {
    const char* name;
    int32_t mode;
    mlReturnCode rc;
    const char* dump;
    std::vector<std::string> log;
  } cases[] = {
      {"mode 0 overwrites", 0, ZORVA_OK,
       "b=FP64:0.5;keep=INT64:7;a=INT64:1;c=INT64:3;SUB{x=INT64:10;y=INT64:20;Deep{z=INT64:30}};New{n=INT64:1}",
       {}},
      {"mode 1 fails at the first existing name", 1, ZORVA_ERROR_INTERNAL_ALLOCATION,
       "b=FP64:0.25;keep=INT64:7;a=INT64:1;SUB{x=INT64:10}",
       {"1/13/The parameter 'b' already exists and cannot be overwritten.",
        "0/15/Could not add parameter 'b' to the parameter tree 'Dest'."}},
      {"mode 2 fails only where values differ", 2, ZORVA_ERROR_INTERNAL_ALLOCATION,
       "b=FP64:0.25;keep=INT64:7;a=INT64:1;SUB{x=INT64:10}",
       {"1/13/The parameter 'b' already exists and cannot be overwritten by a different value.",
        "0/15/Could not add parameter 'b' to the parameter tree 'Dest'."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree source("Source");
    // Inserted out of name order: the copy follows the name order.
    source.AddParameter(Int64("c", 3), 0);
    source.AddParameter(Fp64("b", 0.5), 0);
    source.AddParameter(Int64("a", 1), 0);
    mlParameterTree* sub = source.AddSubtree("Sub");
    sub->AddParameter(Int64("y", 20), 0);
    sub->AddSubtree("Deep")->AddParameter(Int64("z", 30), 0);
    source.AddSubtree("New")->AddParameter(Int64("n", 1), 0);

    mlParameterTree dest("Dest");
    dest.AddParameter(Fp64("b", 0.25), 0);
    dest.AddParameter(Int64("keep", 7), 0);
    dest.AddSubtree("SUB")->AddParameter(Int64("x", 10), 0);
    LogCapture log;
    // Parameters are copied before subtrees, and the copy stops at the first failure without
    // undoing earlier steps. In modes 1 and 2 "a" has already been added when "b" fails, while
    // "c", the rest of "Sub" and "New" are not reached.
    EXPECT_EQ(dest.CopyTree(source, c.mode), c.rc);
    EXPECT_EQ(DumpTree(dest), c.dump);
    EXPECT_EQ(log.Summary(), c.log);
  }

  // Mode 2 merges a tree into an equal copy of itself.
  mlParameterTree source("Source");
  source.AddParameter(Fp64("v", 1.0), 0);
  source.AddSubtree("S")->AddParameter(mlParameter("t", "Text"), 0);
  mlParameterTree dest("Dest");
  // The values differ slightly and the strings differ in letter case alone. Mode 2 treats both as
  // equal and keeps what the destination holds, so the dump shows 1.00001 and "TEXT".
  dest.AddParameter(Fp64("v", 1.00001), 0);
  dest.AddSubtree("s")->AddParameter(mlParameter("T", "TEXT"), 0);
  EXPECT_EQ(dest.CopyTree(source, 2), ZORVA_OK);
  EXPECT_EQ(DumpTree(dest), "v=FP64:1.0000100000000001;s{T=STRING:\"TEXT\"}");
}

TEST(ParameterTree, CopyTreeDuplicatesTheValues) {
  ScopedLeakCheck leaks;
  mlParameterTree dest("Dest");
  {
    mlParameterTree source("Source");
    source.AddSubtree("S")->AddParameter(mlParameter("t", "text"), 0);
    const double v[] = {1, 2};
    // The array is added after the subtree, yet the dump lists it first: a tree's parameters are
    // printed before its subtrees.
    source.AddArrayParameter("arr", v, PARAM_TYPE_FP64, 2, 0);
    ASSERT_EQ(dest.CopyTree(source, 0), ZORVA_OK);
  }
  // The source and its stores are gone; the copy holds its own data.
  EXPECT_EQ(DumpTree(dest), "arr=FP64:[1,2];S{t=STRING:\"text\"}");
}

TEST(ParameterTree, CopyTreeIntoALockedSubtreeFails) {
  ScopedLeakCheck leaks;
  mlParameterTree source("Source");
  source.AddSubtree("S")->AddParameter(Int64("x", 1), 0);
  // The inner subtree "U" gives the copy something to add inside "T". That add is the one the lock
  // refuses.
  source.AddSubtree("T")->AddSubtree("U");
  mlParameterTree dest("Dest");
  dest.AddSubtree("T")->Lock(false);
  LogCapture log;
  EXPECT_EQ(dest.CopyTree(source, 0), ZORVA_ERROR_INTERNAL_ALLOCATION);
  ASSERT_EQ(log.Entries().size(), 1u);
  // A failed subtree is logged with an empty message, and just once, although the failure passes
  // up from "T" to the root's call.
  EXPECT_EQ(log.Summary()[0], "0/15/");
  EXPECT_EQ(log.Entries()[0].function, "mlParameterTree::CopyTree");
  // "S" comes before "T" in name order, so it was copied completely before the failure. It is
  // printed second because the destination already held "T".
  EXPECT_EQ(DumpTree(dest), "T{};S{x=INT64:1}");
}

TEST(ParameterTree, ClearAndLock) {
  ScopedLeakCheck leaks;
  mlParameterTree root("Root");
  root.AddParameter(Int64("a", 1), 0);
  mlParameterTree* sub = root.AddSubtree("Sub");
  sub->AddParameter(Int64("b", 2), 0);
  mlParameterTree* deep = sub->AddSubtree("Deep");
  deep->AddParameter(Int64("c", 3), 0);

  // Clearing a subtree makes its entries unreachable; the root still owns them.
  sub->Clear();
  EXPECT_EQ(DumpTree(root), "a=INT64:1;Sub{}");
  // All three parameters still occupy the shared pool, including the two that can no longer be
  // found. Clearing a subtree gives no pool entries back; that has to wait until the root is
  // cleared.
  EXPECT_EQ(root.ParameterPool()->Count(), 3u);

  // A root frees every parameter of every subtree.
  uint32_t destroyed = mlParameter::StatisticsDestructions();
  root.Clear();
  // The counter is shared by all parameters, so the difference is compared. It reaches 3 only if
  // the two unreachable parameters are destroyed along with "a".
  EXPECT_EQ(mlParameter::StatisticsDestructions() - destroyed, 3u);
  EXPECT_EQ(root.ParameterPool()->Count(), 0u);
  EXPECT_EQ(root.SubtreePool()->Count(), 0u);
  EXPECT_EQ(DumpTree(root), "");

  // The root stays usable, and locking refuses every change.
  root.AddParameter(Int64("a", 1), 0);
  // Clearing the root emptied the subtree pool, so the old pointers no longer refer to live
  // subtrees and both must be fetched again before use.
  sub = root.AddSubtree("Sub");
  deep = sub->AddSubtree("Deep");
  sub->Lock(false);
  EXPECT_TRUE(sub->IsLocked());
  EXPECT_FALSE(deep->IsLocked());
  // The lock on "Sub" did not pass down to "Deep", so this add succeeds although its parent is
  // locked.
  EXPECT_NE(deep->AddParameter(Int64("c", 3), 0), nullptr);
  root.Lock(true);
  EXPECT_TRUE(root.IsLocked());
  EXPECT_TRUE(deep->IsLocked());
  EXPECT_EQ(deep->AddParameter(Int64("d", 4), 0), nullptr);
  // Clear returns nothing that reports a refusal; the unchanged dump below shows that a locked
  // tree ignores it.
  root.Clear();
  deep->Clear();
  EXPECT_EQ(DumpTree(root), "a=INT64:1;Sub{Deep{c=INT64:3}}");
  // ...but a locked tree is still read and copied from.
  mlParameterTree copy("Copy");
  EXPECT_EQ(copy.CopyTree(root, 0), ZORVA_OK);
  EXPECT_EQ(DumpTree(copy), "a=INT64:1;Sub{Deep{c=INT64:3}}");
  // The lock belongs to the tree object and is not carried over with the copied contents.
  EXPECT_FALSE(copy.IsLocked());
}

TEST(ParameterTree, CopiesAndAssignmentNeverShareOwnership) {
  ScopedLeakCheck leaks;
  mlParameterTree root("Root");
  root.AddParameter(Int64("a", 1), 0);
  root.AddSubtree("Sub")->AddParameter(Int64("b", 2), 0);
  {
    // A copy of a root shares its entries and stores but does not own them.
    mlParameterTree view(root);
    EXPECT_FALSE(view.OwnsPools());
    EXPECT_EQ(DumpTree(view), DumpTree(root));
    EXPECT_EQ(view.FindParameter("Sub/b"), root.FindParameter("Sub/b"));
  }
  // The view has been destroyed by now. Had it released the stores it shared, this dump would read
  // freed entries.
  EXPECT_EQ(DumpTree(root), "a=INT64:1;Sub{b=INT64:2}");

  // Replacing a root by an empty tree of another name (the container reader
  // does this when a record names the tree differently).
  root.CopyAssign(mlParameterTree("Renamed"));
  EXPECT_STREQ(root.Name().CStr(), "Renamed");
  EXPECT_TRUE(root.OwnsPools());
  EXPECT_EQ(DumpTree(root), "");
  // The assignment replaced the name and destroyed the old entries, but the root kept its own
  // pools, so it can be filled again at once.
  EXPECT_EQ(root.ParameterPool()->Count(), 0u);
  root.AddSubtree("Again")->AddParameter(Int64("c", 3), 0);
  EXPECT_EQ(DumpTree(root), "Again{c=INT64:3}");

  // A root assigned one of its own subtrees keeps its stores and the entries.
  mlParameterTree* again = root.FindSubtree("Again");
  // The source lies in the root's own subtree pool. Emptying the pools before taking over the
  // source's entries would destroy them, and the parameter "c" would be lost.
  root = *again;
  EXPECT_STREQ(root.Name().CStr(), "Again");
  EXPECT_EQ(DumpTree(root), "c=INT64:3");
  EXPECT_TRUE(root.OwnsPools());

  // A subtree assigned an empty tree of the same name in other letters.
  mlParameterTree other("Other");
  mlParameterTree* s = other.AddSubtree("Sub");
  s->AddParameter(Int64("x", 1), 0);
  *s = mlParameterTree("SUB");
  EXPECT_EQ(DumpTree(other), "SUB{}");
  // The subtree took the new spelling, kept its address and stays reachable from its parent. It
  // also still uses the parent's pools, which the next add relies on.
  EXPECT_EQ(other.FindSubtree("sub"), s);
  EXPECT_EQ(s->ParameterPool(), other.ParameterPool());
  s->AddParameter(Int64("y", 2), 0);
  EXPECT_EQ(DumpTree(other), "SUB{y=INT64:2}");
}

TEST(ParameterTree, TypedReads) {
  ScopedLeakCheck leaks;
  mlParameterTree tree("T");
  mlParameterTree* sub = tree.AddSubtree("Sub");
  sub->AddParameter(Fp64("d", 2.5), 0);
  mlParameter f("f");
  // 0.25 is exact in binary, so the FP32 value widens to the same double and can be compared for
  // equality.
  f.SetValue_fp32(0.25f);
  sub->AddParameter(f, 0);
  // An array of one element reads like a single value, while an array of two has no single value
  // to return and counts as not found.
  const double one[] = {7.5};
  const double two[] = {1, 2};
  sub->AddArrayParameter("d1", one, PARAM_TYPE_FP64, 1, 0);
  sub->AddArrayParameter("d2", two, PARAM_TYPE_FP64, 2, 0);
  sub->AddParameter(Int64("i", 3), 0);
  sub->AddParameter(mlParameter("s", "1.5"), 0);
  struct Case {
    const char* path;
    bool found;
    double value;
  } cases[] = {
      {"Sub/d", true, 2.5}, {"sub/F", true, 0.25}, {"Sub/d1", true, 7.5}, {"Sub/d2", false, -1},
      {"Sub/i", false, -1}, {"Sub/s", false, -1},  {"Sub/none", false, -1}, {"d", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The flag starts with the opposite of the expected answer, so the check passes only if the
    // call really writes it.
    bool found = !c.found;
    // A failed read returns the given default, here -1. That covers a missing path as well as a
    // wrong type: neither the INT64 3 nor the string "1.5" is converted, and "d" is not sought
    // inside "Sub".
    EXPECT_EQ(tree.GetValue_fp64(c.path, -1, &found), c.value);
    EXPECT_EQ(found, c.found);
    tree.GetValue_fp64(c.path, -1, nullptr);
  }
  bool found = false;
  EXPECT_EQ(tree.GetValue_int64("Sub/i", 0, &found), 3);
  EXPECT_TRUE(found);
  EXPECT_EQ(tree.GetValue_int64("Sub/d", 9, &found), 9);
  EXPECT_FALSE(found);
  EXPECT_STREQ(tree.GetString("Sub/s"), "1.5");
  // A parameter of another type gives null just like a missing one, so the caller cannot tell the
  // two cases apart.
  EXPECT_EQ(tree.GetString("Sub/d"), nullptr);
  EXPECT_EQ(tree.GetString("Sub/missing"), nullptr);
}

TEST(ParameterTree, ReadBoolOptionParameter) {
  ScopedLeakCheck leaks;
  mlParameterTree tree("Options");
  // A failed ASSERT leaves just this lambda, and the test goes on with the following adds.
  auto add = [&](mlParameter p) { ASSERT_NE(tree.AddParameter(p, 0), nullptr); };
  add(mlParameter("s_true", "TRUE"));
  add(mlParameter("s_one", "1"));
  add(mlParameter("s_false", "False"));
  add(mlParameter("s_zero", "0"));
  add(mlParameter("s_yes", "yes"));
  add(mlParameter("s_empty", ""));
  add(Int64("i_neg", -3));
  add(Int64("i_zero", 0));
  mlParameter i8("i8");
  i8.SetValue_int8(1);
  add(i8);
  mlParameter b0("b0");
  b0.SetValue_bool(false);
  add(b0);
  mlParameter b2("b2");
  // The stored byte 2 must read as true, so a Boolean is judged by being nonzero, not by being
  // equal to 1.
  b2.SetValue_boolByte(2);
  add(b2);
  add(Fp64("f", 1.0));
  const int32_t ints[] = {1, 0};
  tree.AddArrayParameter("i_one", ints, PARAM_TYPE_INT32, 1, 0);
  tree.AddArrayParameter("i_two", ints, PARAM_TYPE_INT32, 2, 0);
  mlParameter* bools = tree.AddParameter(mlParameter("b_two"), 0);
  // The array is allocated in the stored parameter itself, through the pointer that the add
  // returned. A single option value cannot be read from its two elements, which gives the "could
  // not be read" message.
  bools->AllocateArray_BOOL(2);
  mlParameter* bool_one = tree.AddParameter(mlParameter("b_one"), 0);
  bool_one->AllocateArray_BOOL(1);
  static_cast<uint8_t*>(bool_one->GetDataPointer(PARAM_TYPE_BOOL, 1))[0] = 1;
  tree.AddParameter(mlParameter("none"), 0);

  const char* const kNotBoolean = "Option parameter '%s' is not of Boolean type.";
  const char* const kNotRead = "Option parameter '%s' could not be read.";
  struct Case {
    const char* name;
    mlReturnCode rc;
    bool found;
    bool value;  // for failures: the value is left as it was (true here)
    const char* message;
  } cases[] = {
      {"s_true", 0, true, true, nullptr},       {"s_one", 0, true, true, nullptr},
      {"s_false", 0, true, false, nullptr},     {"s_zero", 0, true, false, nullptr},
      {"s_yes", 14, true, true, kNotBoolean},   {"s_empty", 14, true, true, kNotRead},
      {"i_neg", 0, true, true, nullptr},        {"i_zero", 0, true, false, nullptr},
      {"i8", 0, true, true, nullptr},           {"i_one", 0, true, true, nullptr},
      {"i_two", 14, true, true, kNotBoolean},   {"b0", 0, true, false, nullptr},
      {"b2", 0, true, true, nullptr},           {"b_one", 0, true, true, nullptr},
      {"b_two", 14, true, true, kNotRead},      {"f", 14, true, true, kNotBoolean},
      {"none", 14, true, true, kNotBoolean},    {"absent", 0, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // The value starts as true while the default passed below is false. A failed read must leave
    // true in place, whereas the absent option must replace it with false, so the two outcomes can
    // be told apart.
    bool value = true;
    bool found = !c.found;
    EXPECT_EQ(mlParameterTree::ReadBoolOptionParameter(&tree, c.name, false, &value, &found), c.rc);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(value, c.value);
    if (c.message == nullptr) {
      EXPECT_TRUE(log.Entries().empty());
    } else {
      ASSERT_EQ(log.Entries().size(), 1u);
      char expected[128];
      std::snprintf(expected, sizeof(expected), c.message, c.name);
      EXPECT_EQ(log.Summary()[0], std::string("0/14/") + expected);
      EXPECT_EQ(log.Entries()[0].function, "mlParameterTree::ReadBoolOptionParameter");
      // The function is static and has no tree of its own to report, so the entry carries a null
      // instance even though a tree was passed.
      EXPECT_EQ(log.Entries()[0].instance, nullptr);
    }
  }
  // The default of an absent option, a null tree and null out-pointers.
  bool value = false;
  bool found = true;
  EXPECT_EQ(mlParameterTree::ReadBoolOptionParameter(&tree, "absent", true, &value, &found), ZORVA_OK);
  EXPECT_TRUE(value);
  EXPECT_FALSE(found);
  // A null tree is treated as a set without options: the call succeeds and reports the option as
  // not found.
  EXPECT_EQ(mlParameterTree::ReadBoolOptionParameter(nullptr, "s_true", true, &value, &found), ZORVA_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(mlParameterTree::ReadBoolOptionParameter(&tree, "s_true", false, nullptr, nullptr), ZORVA_OK);
}

TEST(ParameterTree, ReadFromJSONstringRefusals) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree tree("T");
  EXPECT_EQ(tree.ReadFromJSONstring(nullptr), ZORVA_ERROR_INVALID_PARAMETERS);
  tree.Lock(false);
  // The text is valid JSON and the pointer is not null, so the lock is the one reason left to
  // refuse it.
  EXPECT_EQ(tree.ReadFromJSONstring("{\"a\": 1}"), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(log.Summary(), (std::vector<std::string>{"0/13/", "0/16/"}));
  for (const zorva_test::CapturedEntry& e : log.Entries()) {
    EXPECT_EQ(e.function, "mlParameterTree::ReadFromJSONstring");
    EXPECT_EQ(e.instance, &tree);
  }
  // Neither refused call added anything, so the tree is as empty as it was at the start.
  EXPECT_EQ(DumpTree(tree), "");
}

}  // namespace
