// io_transformation_test.cpp - reading and writing the I/O transformation records.
#include "zorva_core/model/io_transformation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

// Copies into a std::vector so that whole arrays can be compared, and printed on a mismatch, with
// one EXPECT_EQ.
std::vector<double> Values(const mlVector<double>& v) { return std::vector<double>(v.begin(), v.end()); }

mlParameter Text(const char* name, const char* text) { return mlParameter(name, text); }
// Fp64, Int8 and Bool each build a parameter holding a single scalar, not an array of one element.
// The reader must tell these apart by type: numeric scalars are accepted as offsets or scalings, a
// bool is not.
mlParameter Fp64(const char* name, double v) {
  mlParameter p(name);
  p.SetValue_fp64(v);
  return p;
}
mlParameter Int8(const char* name, int8_t v) {
  mlParameter p(name);
  p.SetValue_int8(v);
  return p;
}
mlParameter Bool(const char* name, bool v) {
  mlParameter p(name);
  p.SetValue_bool(v);
  return p;
}
// T fixes the layout of the elements and `type` is the tag stored with them, so a caller must keep
// the two in step, as in AddArray<float> with PARAM_TYPE_FP32.
template <typename T>
void AddArray(mlParameterTree* tree, const char* name, int32_t type, std::vector<T> values) {
  // A fatal assertion in a helper returns from the helper only; the calling test carries on after
  // the recorded failure.
  ASSERT_NE(tree->AddArrayParameter(name, values.data(), type, values.size(), PARAM_ADD_OVERWRITE), nullptr);
}

// A record subtree IOModification/<side> of `root`.
mlParameterTree* Side(mlParameterTree& root, const char* side) {
  // Tests call this twice on one root, once for each side. They rely on the second
  // AddSubtree("IOModification") keeping the side that was added by the first.
  mlParameterTree* io = root.AddSubtree("IOModification");
  return io == nullptr ? nullptr : io->AddSubtree(side);
}

TEST(IOTransformationRead, TreeWithoutSubtreeIsNoTransformation) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree root("Aux");
  // An unrelated subtree, so that the tree is not empty and the reader really has to miss
  // "IOModification" by name.
  root.AddSubtree("PTI");
  mlIOTransformation trafo;
  // The input is filled beforehand to show that reading resets the object even when the tree has
  // nothing to offer. The arguments are scalings, then offsets, then the count: here scaling 2 and
  // offset 1. The temporary vectors live until the call has returned.
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.input, std::vector<double>{2}.data(),
                                                std::vector<double>{1}.data(), 1),
            ZORVA_OK);
  EXPECT_EQ(trafo.ReadFromParameterTree(root), ZORVA_OK);
  EXPECT_FALSE(trafo.IsSet());
  EXPECT_EQ(trafo.input.type, IO_TRANSFORMATION_NONE);
  EXPECT_TRUE(trafo.input.offsets.Empty());
  // A missing subtree is a normal case, so it must not leave a log entry either.
  EXPECT_TRUE(log.Entries().empty());
}

TEST(IOTransformationRead, AnyNumericTypeAndLetterCaseOfTheType) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree root("Aux");
  mlParameterTree* in = Side(root, "InputTransformation");
  // The type is matched without regard to case: this lower-case spelling, the upper-case one below
  // and the mixed one in the second tree must all select the scaled offset.
  in->AddParameter(Text("type", "scaled_offset"), PARAM_ADD_OVERWRITE);
  AddArray<int32_t>(in, "offsets", PARAM_TYPE_INT32, {1, 2});
  // 0.5 and 0.25 are exact in binary, so widening from float to double changes nothing and the
  // exact comparison below holds.
  AddArray<float>(in, "scalings", PARAM_TYPE_FP32, {0.5f, 0.25f});
  mlParameterTree* out = Side(root, "OutputTransformation");
  out->AddParameter(Text("type", "SCALED_OFFSET"), PARAM_ADD_OVERWRITE);
  out->AddParameter(Fp64("offsets", -1.5), PARAM_ADD_OVERWRITE);  // scalars count as one element
  out->AddParameter(Int8("scalings", -3), PARAM_ADD_OVERWRITE);

  mlIOTransformation trafo;
  ASSERT_EQ(trafo.ReadFromParameterTree(root), ZORVA_OK);
  EXPECT_EQ(trafo.input.type, IO_TRANSFORMATION_SCALED_OFFSET);
  EXPECT_EQ(Values(trafo.input.offsets), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(Values(trafo.input.scalings), (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(trafo.output.type, IO_TRANSFORMATION_SCALED_OFFSET);
  EXPECT_EQ(Values(trafo.output.offsets), (std::vector<double>{-1.5}));
  EXPECT_EQ(Values(trafo.output.scalings), (std::vector<double>{-3.0}));
  EXPECT_TRUE(log.Entries().empty());

  // INT16 and INT64 arrays as well; every element converted to fp64.
  mlParameterTree other("Aux");
  mlParameterTree* in2 = Side(other, "InputTransformation");
  in2->AddParameter(Text("type", "Scaled_Offset"), PARAM_ADD_OVERWRITE);
  // Both ends of the int16 range, to catch a conversion that loses the sign or reads the elements
  // as unsigned.
  AddArray<int16_t>(in2, "offsets", PARAM_TYPE_INT16, {-32768, 7, 32767});
  // 1 << 40 is 1099511627776, too large for 32 bits but well within the integers a double holds
  // exactly, so a detour through int32 would show. The 0 shows that the reader does not refuse a
  // zero scaling.
  AddArray<int64_t>(in2, "scalings", PARAM_TYPE_INT64, {int64_t{1} << 40, -1, 0});
  // Reuses the object that still holds both records from the first tree. This tree has only an
  // input side, so a set output afterwards could only be left over.
  ASSERT_EQ(trafo.ReadFromParameterTree(other), ZORVA_OK);
  EXPECT_EQ(Values(trafo.input.offsets), (std::vector<double>{-32768.0, 7.0, 32767.0}));
  EXPECT_EQ(Values(trafo.input.scalings), (std::vector<double>{1099511627776.0, -1.0, 0.0}));
  EXPECT_FALSE(trafo.output.IsSet());  // the earlier output record went with the reset
}

// Refused input records: the inner reader's entry, then the outer one; the
// record stays none and keeps no values.
TEST(IOTransformationRead, RefusedRecordsLeaveNothingBehind) {
  // `build` fills the InputTransformation subtree of a fresh tree. The two inner fields name the
  // entry expected from the reader that finds the problem; the outer entry is the same for every
  // row and is checked in the loop.
  struct Case {
    const char* name;
    std::function<void(mlParameterTree*)> build;
    std::string inner_function;
    std::string inner_message;
  };
  const std::string kScaled = "_ReadScaledOffsetFromParameterTree";
  const std::string kTrafo = "_ReadTrafoFromParameterTree";
  const std::vector<Case> cases = {
      {"lengths differ",
       [](mlParameterTree* t) {
         t->AddParameter(Text("type", "SCALED_OFFSET"), 0);
         // Both arrays are readable by themselves, 3 offsets against 2 scalings, so only the
         // comparison of their lengths can refuse the record.
         AddArray<double>(t, "offsets", PARAM_TYPE_FP64, {1, 2, 3});
         AddArray<double>(t, "scalings", PARAM_TYPE_FP64, {1, 2});
       },
       kScaled, "Offsets array and scalings array for scaled offset transformation have different dimension."},
      {"offsets STRING",
       [](mlParameterTree* t) {
         t->AddParameter(Text("type", "SCALED_OFFSET"), 0);
         // A text is not parsed as a list of numbers, even if it looks like one.
         t->AddParameter(Text("offsets", "1,2"), 0);
         AddArray<double>(t, "scalings", PARAM_TYPE_FP64, {1, 2});
       },
       kScaled, "Could not read offsets array for scaled offset transformation."},
      {"offsets BOOL",
       [](mlParameterTree* t) {
         t->AddParameter(Text("type", "SCALED_OFFSET"), 0);
         // A scalar counts as one element only if it is numeric. With one scaling beside it the
         // lengths would agree, so it is the bool type that gets this record refused.
         t->AddParameter(Bool("offsets", true), 0);
         AddArray<double>(t, "scalings", PARAM_TYPE_FP64, {1});
       },
       kScaled, "Could not read offsets array for scaled offset transformation."},
      {"offsets missing",
       [](mlParameterTree* t) {
         t->AddParameter(Text("type", "SCALED_OFFSET"), 0);
         AddArray<double>(t, "scalings", PARAM_TYPE_FP64, {1});
       },
       kScaled, "Could not read offsets array for scaled offset transformation."},
      {"scalings missing",
       [](mlParameterTree* t) {
         t->AddParameter(Text("type", "SCALED_OFFSET"), 0);
         AddArray<double>(t, "offsets", PARAM_TYPE_FP64, {1});
       },
       kScaled, "Could not read scalings array for scaled offset transformation."},
      {"scalings empty parameter",
       [](mlParameterTree* t) {
         t->AddParameter(Text("type", "SCALED_OFFSET"), 0);
         AddArray<double>(t, "offsets", PARAM_TYPE_FP64, {1});
         // A parameter that has a name but no value is treated like a missing one and gives the
         // same message.
         t->AddParameter(mlParameter("scalings"), 0);
       },
       kScaled, "Could not read scalings array for scaled offset transformation."},
      {"type missing",
       [](mlParameterTree* t) { AddArray<double>(t, "offsets", PARAM_TYPE_FP64, {1}); }, kTrafo,
       "Transformation type attribute not found."},
      {"type not a text",
       [](mlParameterTree* t) { t->AddParameter(Int8("type", 1), 0); }, kTrafo,
       "Transformation type attribute not found."},
      {"type unknown",
       [](mlParameterTree* t) { t->AddParameter(Text("type", "SCALED_OFFSET_X"), 0); }, kTrafo,
       "Transformation type 'SCALED_OFFSET_X' not recognized."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    LogCapture log;
    mlParameterTree root("Aux");
    // Only the input side exists, so the outer entry must be the one about the input tag.
    c.build(Side(root, "InputTransformation"));
    mlIOTransformation trafo;
    EXPECT_EQ(trafo.ReadFromParameterTree(root), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(trafo.input.type, IO_TRANSFORMATION_NONE);
    EXPECT_TRUE(trafo.input.offsets.Empty());
    EXPECT_TRUE(trafo.input.scalings.Empty());
    ASSERT_EQ(log.Entries().size(), 2u);
    const zorva_test::CapturedEntry& inner = log.Entries()[0];
    EXPECT_EQ(inner.level, ML_LOG_LEVEL_ERROR);
    EXPECT_EQ(inner.code, ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(inner.function, c.inner_function);
    EXPECT_EQ(inner.message, c.inner_message);
    // The inner readers log without an object, whereas the outer entry below carries the address
    // of the transformation being read.
    EXPECT_EQ(inner.instance, nullptr);
    const zorva_test::CapturedEntry& outer = log.Entries()[1];
    EXPECT_EQ(outer.code, ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(outer.function, "mlIOTransformation::ReadFromParameterTree");
    EXPECT_EQ(outer.message, "Input transformation tag could not be read.");
    EXPECT_EQ(outer.instance, &trafo);
  }
}

TEST(IOTransformationRead, BadOutputRecordKeepsTheInputReadBefore) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree root("Aux");
  mlParameterTree* in = Side(root, "InputTransformation");
  in->AddParameter(Text("type", "SCALED_OFFSET"), 0);
  AddArray<double>(in, "offsets", PARAM_TYPE_FP64, {0.5});
  AddArray<double>(in, "scalings", PARAM_TYPE_FP64, {4.0});
  // The type text is found but not recognised, so the output is refused only after the valid input
  // side has been read.
  Side(root, "OutputTransformation")->AddParameter(Text("type", "LOG_SCALE"), 0);

  mlIOTransformation trafo;
  EXPECT_EQ(trafo.ReadFromParameterTree(root), ZORVA_ERROR_INVALID_PARAMETERS);
  // Entries come in the order of the call chain on its way out: the cause first, then the side
  // that could not be read.
  EXPECT_EQ(log.Summary(), (std::vector<std::string>{"0/13/Transformation type 'LOG_SCALE' not recognized.",
                                                     "0/13/Output transformation tag could not be read."}));
  // The input is not rolled back when the output fails. A caller that gets an error code may
  // therefore hold a half-filled object and must not take it for empty.
  EXPECT_EQ(trafo.input.type, IO_TRANSFORMATION_SCALED_OFFSET);
  EXPECT_EQ(Values(trafo.input.scalings), (std::vector<double>{4.0}));
  EXPECT_EQ(trafo.output.type, IO_TRANSFORMATION_NONE);
}

TEST(IOTransformationWrite, OnlyTheRecordsThatAreSetInFixedOrder) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlIOTransformation trafo;
  mlParameterTree empty_result("Aux");
  // With nothing set, writing succeeds and adds nothing, not even an empty "IOModification".
  // Reading such a tree then takes the path of the missing subtree.
  EXPECT_EQ(trafo.WriteToParameterTree(empty_result), ZORVA_OK);
  EXPECT_EQ(empty_result.SubtreeCount(), 0u);

  // The two arrays share no value, so scalings and offsets swapped on the way to the tree cannot
  // go unnoticed. 1e-300 would become 0 if it passed through a float.
  const std::vector<double> scalings{2.0, -0.5, 1e-300};
  const std::vector<double> offsets{0.25, 3.0, -7.0};
  // The call takes scalings before offsets, but the writer puts offsets before scalings in the
  // tree, as the checks below expect.
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.output, scalings.data(), offsets.data(), 3), ZORVA_OK);
  mlParameterTree root("Aux");
  ASSERT_EQ(trafo.WriteToParameterTree(root), ZORVA_OK);
  const mlParameterTree* io = root.FindSubtree("IOModification");
  ASSERT_NE(io, nullptr);
  // Only the output was set, so it is the single child, at index 0, with no empty placeholder for
  // the input.
  ASSERT_EQ(io->SubtreeCount(), 1u);
  const mlParameterTree* out = io->Subtrees()[0];
  EXPECT_STREQ(out->Name().CStr(), "OutputTransformation");
  ASSERT_EQ(out->ParameterCount(), 3u);
  EXPECT_STREQ(out->Parameters()[0]->NameCStr(), "type");
  EXPECT_STREQ(out->Parameters()[0]->GetString(), "SCALED_OFFSET");
  EXPECT_STREQ(out->Parameters()[1]->NameCStr(), "offsets");
  EXPECT_STREQ(out->Parameters()[2]->NameCStr(), "scalings");
  for (const mlParameter* p : {out->Parameters()[1], out->Parameters()[2]}) {
    EXPECT_EQ(p->Type(), PARAM_TYPE_FP64);
    EXPECT_TRUE(p->IsArray());
    EXPECT_EQ(p->Count(), 3u);
  }
  // Compares bit for bit: 3 elements of 8 bytes make the 24.
  EXPECT_EQ(0, std::memcmp(out->Parameters()[1]->GetDataPointer(PARAM_TYPE_FP64, 3), offsets.data(), 24));
  EXPECT_EQ(0, std::memcmp(out->Parameters()[2]->GetDataPointer(PARAM_TYPE_FP64, 3), scalings.data(), 24));

  // Both records, written over a stale subtree, read back unchanged.
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.input, std::vector<double>{1.5}.data(),
                                                std::vector<double>{-2.5}.data(), 1),
            ZORVA_OK);
  mlParameterTree stale("Aux");
  // Stands for the content of an earlier write. The writer must replace the whole subtree and not
  // merge into it, or "Leftover" would be a third child and the count of 2 below would fail.
  stale.AddSubtree("IOModification")->AddSubtree("Leftover")->AddParameter(Text("type", "OTHER"), 0);
  ASSERT_EQ(trafo.WriteToParameterTree(stale), ZORVA_OK);
  io = stale.FindSubtree("IOModification");
  ASSERT_EQ(io->SubtreeCount(), 2u);
  // The input comes first although the output was set earlier: the order is fixed by the writer,
  // not by the calls that filled the records.
  EXPECT_STREQ(io->Subtrees()[0]->Name().CStr(), "InputTransformation");
  EXPECT_STREQ(io->Subtrees()[1]->Name().CStr(), "OutputTransformation");
  // A fresh object, so every value compared below must come from the tree. That the input's
  // numbers are still right also shows that SetScaledOffset copied them, since its source vectors
  // were temporaries.
  mlIOTransformation back;
  ASSERT_EQ(back.ReadFromParameterTree(stale), ZORVA_OK);
  EXPECT_EQ(Values(back.input.scalings), (std::vector<double>{1.5}));
  EXPECT_EQ(Values(back.input.offsets), (std::vector<double>{-2.5}));
  EXPECT_EQ(Values(back.output.scalings), scalings);
  EXPECT_EQ(Values(back.output.offsets), offsets);
  EXPECT_TRUE(log.Entries().empty());
}

// A record edited into an inconsistent state is refused before the tree is
// touched, so no half-written "IOModification" reaches a file.
TEST(IOTransformationWrite, InconsistentRecordIsRefusedWithTreeUntouched) {
  struct Case {
    const char* name;
    std::function<void(mlIOTransformation&)> spoil;
  };
  // Each row spoils only the output record, directly through its public fields and so past the
  // checks in SetScaledOffset. The extra PushBack leaves 3 scalings against 2 offsets.
  const std::vector<Case> cases = {
      {"unknown type", [](mlIOTransformation& t) { t.output.type = 2; }},
      {"lengths differ", [](mlIOTransformation& t) { t.output.scalings.PushBack(1.0); }},
      {"no elements",
       [](mlIOTransformation& t) {
         // Clearing both keeps the lengths equal, at 0, and the type still says scaled offset, so
         // the record must be refused for being empty and not for a mismatch.
         t.output.scalings.Clear();
         t.output.offsets.Clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    LogCapture log;
    mlIOTransformation trafo;
    // The input stays valid and would be written first. A writer that checked each side just
    // before writing it would leave an InputTransformation behind, and the subtree count of 0
    // below would fail.
    ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.input, std::vector<double>{1}.data(),
                                                  std::vector<double>{0}.data(), 1),
              ZORVA_OK);
    ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.output, std::vector<double>{1, 2}.data(),
                                                  std::vector<double>{0, 0}.data(), 2),
              ZORVA_OK);
    c.spoil(trafo);
    mlParameterTree root("Aux");
    EXPECT_EQ(trafo.WriteToParameterTree(root), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(root.SubtreeCount(), 0u);
    EXPECT_EQ(log.Summary(),
              (std::vector<std::string>{"0/16/The internal state if the I/O transformation data container is invalid."}));
  }
}

TEST(IOTransformation, ClearAndSetScaledOffset) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlIOTransformation trafo;
  // One array serves as both scalings and offsets; the function only reads its sources, so they
  // may be the same memory.
  const double one[] = {1.0};
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.input, one, one, 1), ZORVA_OK);
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.output, one, one, 1), ZORVA_OK);
  trafo.ClearTransformation(mlIOTransformation::kOutput);
  EXPECT_TRUE(trafo.input.IsSet());
  EXPECT_FALSE(trafo.output.IsSet());
  // Capacity, not just count, must drop to 0: clearing gives the memory back instead of keeping it
  // for reuse. Reset does the same for both sides.
  EXPECT_EQ(trafo.output.scalings.Capacity(), 0u);
  trafo.Reset();
  EXPECT_FALSE(trafo.IsSet());
  EXPECT_EQ(trafo.input.offsets.Capacity(), 0u);

  // A count of 0 is refused even with valid pointers, so a set record has at least one element,
  // which the writer also demands.
  EXPECT_EQ(mlIOTransformation::SetScaledOffset(trafo.input, one, one, 0), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(mlIOTransformation::SetScaledOffset(trafo.input, nullptr, one, 1), ZORVA_ERROR_INVALID_PARAMETERS);
  // The input was already unset by Reset, so this shows that a refused call does not set a record
  // halfway. It does not show what happens to a record that was set before.
  EXPECT_FALSE(trafo.input.IsSet());
  // Each of the two refused calls logs one entry; the successful calls and the clearing log none.
  EXPECT_EQ(log.Entries().size(), 2u);
}

}  // namespace
