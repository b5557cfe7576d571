// auxiliary_specs_test.cpp - producer and target information, model
// description and their bundle: read and write rules, defaults, messages.
#include "zorva_core/model/auxiliary_specs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

mlParameter Text(const char* name, const char* text) { return mlParameter(name, text); }
// Stores v at exactly the width of T, so a test can choose which integer type the reader meets. T
// must be 1, 2, 4 or 8 bytes wide; with another size no setter is called and the parameter keeps
// no value from v.
template <typename T>
mlParameter Integer(const char* name, T v) {
  mlParameter p(name);
  if constexpr (sizeof(T) == 1) p.SetValue_int8(v);
  if constexpr (sizeof(T) == 2) p.SetValue_int16(v);
  if constexpr (sizeof(T) == 4) p.SetValue_int32(v);
  if constexpr (sizeof(T) == 8) p.SetValue_int64(v);
  return p;
}

// "name=value" of every parameter of a subtree in insertion order.
std::vector<std::string> Keys(const mlParameterTree* tree) {
  std::vector<std::string> out;
  // A missing subtree gives an empty list, so a comparison fails with a readable difference
  // instead of a null access.
  if (tree == nullptr) return out;
  for (const mlParameter* p : tree->Parameters()) {
    // Texts are taken as they are, and a parameter without a string is read as an integer: an
    // INT64 modelVersion of 12 becomes "modelVersion=12".
    std::string value = p->GetString() != nullptr ? p->GetString() : std::to_string(p->GetValue_int64(0, nullptr));
    out.push_back(std::string(p->NameCStr()) + "=" + value);
  }
  return out;
}
// The names keep the order of Subtrees(), so the comparisons below check the order of writing as
// well as the presence of each subtree.
std::vector<std::string> SubtreeNames(const mlParameterTree& tree) {
  std::vector<std::string> out;
  for (const mlParameterTree* t : tree.Subtrees()) out.push_back(t->Name().CStr());
  return out;
}
std::vector<std::string> Tags(const mlModelDescription& d) {
  std::vector<std::string> out;
  for (const mlString& s : d.GetModelTags()) out.push_back(s.CStr());
  return out;
}

TEST(AuxiliarySpecs, FreshSpecsWriteOnlyTheDefaultRequiredVersion) {
  // Declared first and therefore destroyed last, after the specs, trees and log capture have
  // released what they hold. Placed lower, its destructor would run while some of them were still
  // alive.
  ScopedLeakCheck leaks;
  LogCapture log;
  mlAuxiliarySpecs specs;
  LibraryVersion required;
  specs.GetRequiredVersion(required);
  EXPECT_STREQ(required.GetText(), "3.1.200902.0");
  mlParameterTree tree("Aux");
  ASSERT_EQ(specs.WriteToParameterTree(tree), ZORVA_OK);
  // An unset transformation and an empty description leave no subtree behind, not even an empty
  // one.
  EXPECT_EQ(SubtreeNames(tree), (std::vector<std::string>{"PTI"}));
  EXPECT_EQ(Keys(tree.FindSubtree("PTI")), (std::vector<std::string>{"requiredVersion=3.1.200902.0"}));
  EXPECT_TRUE(log.Entries().empty());
}

TEST(AuxiliarySpecs, RequiredVersionOnlyGoesUp) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree tree("Aux");
  tree.AddSubtree("PTI")->AddParameter(Text("requiredVersion", "3.1.220310.0"), 0);
  mlAuxiliarySpecs specs;
  ASSERT_EQ(specs.ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_STREQ(specs.GetProducerTargetInfo().GetRequiredVersion().GetText(), "3.1.220310.0");
  // An older version is no error: the call returns ZORVA_OK, logs nothing and leaves the stored
  // version as it was.
  EXPECT_EQ(specs.GetProducerTargetInfo().UpdateInformation(nullptr, nullptr, "3.1.211128.0", false), ZORVA_OK);
  EXPECT_STREQ(specs.GetProducerTargetInfo().GetRequiredVersion().GetText(), "3.1.220310.0");
  // The numbers are compared from the left: 3.2 outranks 3.1 although 210101 is smaller than
  // 220310. A lower-case letter at the end is a valid part of the version and is kept in the text.
  EXPECT_EQ(specs.GetProducerTargetInfo().UpdateInformation(nullptr, nullptr, "3.2.210101.0b", false), ZORVA_OK);
  EXPECT_STREQ(specs.GetProducerTargetInfo().GetRequiredVersion().GetText(), "3.2.210101.0b");

  // A file naming an older version than the default keeps the default; a
  // file without "PTI" too.
  mlParameterTree older("Aux");
  older.AddSubtree("PTI")->AddParameter(Text("requiredVersion", "3.0.190101.4"), 0);
  // At this point specs holds 3.2.210101.0b. Each read starts again from the default, so the rule
  // that the version only rises holds for updates after a read, not from one read to the next.
  ASSERT_EQ(specs.ReadFromParameterTree(older), ZORVA_OK);
  EXPECT_STREQ(specs.GetProducerTargetInfo().GetRequiredVersion().GetText(), "3.1.200902.0");
  // Raises the version above the default again. Without this step the next expectation would hold
  // even if a tree without "PTI" left the old record untouched.
  ASSERT_EQ(specs.ReadFromParameterTree(tree), ZORVA_OK);
  ASSERT_EQ(specs.ReadFromParameterTree(mlParameterTree("Aux")), ZORVA_OK);
  EXPECT_STREQ(specs.GetProducerTargetInfo().GetRequiredVersion().GetText(), "3.1.200902.0");
  EXPECT_TRUE(log.Entries().empty());
}

// Refused "PTI" contents: UpdateInformation's entry, then the bundle's.
TEST(AuxiliarySpecs, RefusedProducerTargetInfo) {
  struct Case {
    const char* name;
    std::vector<mlParameter> pti;
    std::string message;
  };
  // The cases cover the two checks apart: the format of the required version, and a producer
  // version that has no usable producer. A producer of integer type counts as absent, while an
  // empty text gets a message of its own.
  const std::vector<Case> cases = {
      {"two-number version", {Text("requiredVersion", "3.1")},
       "Specified required target version '3.1' has an invalid format."},
      {"capital letter", {Text("requiredVersion", "3.1.220704.0B")},
       "Specified required target version '3.1.220704.0B' has an invalid format."},
      {"version without producer", {Text("producerVersion", "1.2")},
       "Producer version '1.2' was specified, but no producer."},
      {"producer not a text", {Integer<int32_t>("producer", 7), Text("producerVersion", "1.2")},
       "Producer version '1.2' was specified, but no producer."},
      {"empty producer", {Text("producer", ""), Text("producerVersion", "1.2")},
       "Producer version '1.2' was specified, but producer is empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    LogCapture log;
    mlParameterTree tree("Aux");
    // AddSubtree is called once per parameter and has to return the existing "PTI" the second
    // time. The empty-producer case depends on it, since its message appears only if both
    // parameters sit in the same subtree.
    for (const mlParameter& p : c.pti) tree.AddSubtree("PTI")->AddParameter(p, 0);
    mlAuxiliarySpecs specs;
    EXPECT_EQ(specs.ReadFromParameterTree(tree), ZORVA_ERROR_INVALID_PARAMETERS);
    // The entries run from the inside out: first the function that found the fault, then the
    // bundle that passes the failure on. The log capture is new for each case, so the count starts
    // at zero.
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries()[0].code, ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Entries()[0].function, "mlProducerTargetInfo::UpdateInformation");
    EXPECT_EQ(log.Entries()[0].message, c.message);
    EXPECT_EQ(log.Entries()[1].code, ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Entries()[1].function, "mlAuxiliarySpecs::ReadFromParameterTree");
    EXPECT_EQ(log.Entries()[1].message,
              "Could not read producer version and required target from auxiliary specifications.");
    // The outer entry carries the address of the specs object, which tells a reader of the log
    // which bundle failed.
    EXPECT_EQ(log.Entries()[1].instance, &specs);
    // Nothing of the refused record was stored.
    EXPECT_TRUE(specs.GetProducerTargetInfo().GetProducer().Empty());
    // The default version is still there, so a refused read leaves a usable record.
    EXPECT_STREQ(specs.GetProducerTargetInfo().GetRequiredVersion().GetText(), "3.1.200902.0");
  }
}

TEST(AuxiliarySpecs, ProducerUpdatesAndTheDefaultProducer) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlAuxiliarySpecs specs;
  specs.SetDefaultProducer();
  EXPECT_STREQ(specs.GetProducerTargetInfo().GetProducer().CStr(), "Orbelund Zorva");
  EXPECT_STREQ(specs.GetProducerTargetInfo().GetProducerVersion().CStr(), "3.1.220704.0");

  // A reference into specs, not a copy: the updates made through pti are what SetDefaultProducer
  // and WriteToParameterTree see further down.
  mlProducerTargetInfo& pti = specs.GetProducerTargetInfo();
  ASSERT_EQ(pti.UpdateInformation("Trainer", "0.9", nullptr, false), ZORVA_OK);
  specs.SetDefaultProducer();  // a producer is set: nothing changes
  EXPECT_STREQ(pti.GetProducer().CStr(), "Trainer");
  EXPECT_STREQ(pti.GetProducerVersion().CStr(), "0.9");
  // A producer given without a version clears the stored version.
  ASSERT_EQ(pti.UpdateInformation("Other", nullptr, nullptr, true), ZORVA_OK);
  EXPECT_STREQ(pti.GetProducerVersion().CStr(), "");
  // Texts are cut to 63 characters.
  const std::string long_text(70, 'p');
  // A text of 70 characters is accepted and shortened without an error or a log entry, so a caller
  // learns of the cut only by reading the value back.
  ASSERT_EQ(pti.UpdateInformation(long_text.c_str(), long_text.c_str(), nullptr, false), ZORVA_OK);
  EXPECT_EQ(std::string(pti.GetProducer().CStr()), long_text.substr(0, 63));
  EXPECT_EQ(std::string(pti.GetProducerVersion().CStr()), long_text.substr(0, 63));
  EXPECT_TRUE(log.Entries().empty());

  // Everything set travels through a write and a read.
  ASSERT_EQ(pti.UpdateInformation("Trainer", "0.9", "3.1.220310.0", false), ZORVA_OK);
  mlParameterTree tree("Aux");
  ASSERT_EQ(specs.WriteToParameterTree(tree), ZORVA_OK);
  // By now the long texts have been replaced, and the version rises from the default to
  // 3.1.220310.0. The list also fixes the order in which the three parameters are written.
  EXPECT_EQ(Keys(tree.FindSubtree("PTI")),
            (std::vector<std::string>{"producer=Trainer", "producerVersion=0.9", "requiredVersion=3.1.220310.0"}));
  mlAuxiliarySpecs back;
  ASSERT_EQ(back.ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_STREQ(back.GetProducerTargetInfo().GetProducer().CStr(), "Trainer");
  EXPECT_STREQ(back.GetProducerTargetInfo().GetProducerVersion().CStr(), "0.9");
  EXPECT_STREQ(back.GetProducerTargetInfo().GetRequiredVersion().GetText(), "3.1.220310.0");
}

TEST(ModelDescription, TagsVersionsAndRoundTrip) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree tree("Aux");
  mlParameterTree* d = tree.AddSubtree("ModelDescription");
  d->AddParameter(Integer<int16_t>("modelVersion", 12), 0);  // any integer type
  d->AddParameter(Text("modelName", "Press line"), 0);
  d->AddParameter(Text("modelAuthor", "QA"), 0);
  // Commas, semicolons and blanks all separate tags, and empty pieces are dropped. The run ";;,"
  // at the end therefore adds nothing, and the text yields a, b and c.
  d->AddParameter(Text("modelTags", "a,b; c;;,"), 0);
  mlAuxiliarySpecs specs;
  ASSERT_EQ(specs.ReadFromParameterTree(tree), ZORVA_OK);
  const mlModelDescription& desc = specs.GetModelDescription();
  EXPECT_EQ(desc.GetModelVersion(), 12);
  EXPECT_STREQ(desc.GetModelName().CStr(), "Press line");
  // A text missing from the tree reads as empty and is no error.
  EXPECT_TRUE(desc.GetModelDesc().Empty());
  EXPECT_STREQ(desc.GetModelAuthor().CStr(), "QA");
  EXPECT_EQ(Tags(desc), (std::vector<std::string>{"a", "b", "c"}));

  mlParameterTree out("Aux");
  ASSERT_EQ(specs.WriteToParameterTree(out), ZORVA_OK);
  EXPECT_EQ(SubtreeNames(out), (std::vector<std::string>{"PTI", "ModelDescription"}));
  // The tags come back joined by single commas, so the separators of the source text are not
  // preserved. modelDesc is absent because an empty text is not written.
  EXPECT_EQ(Keys(out.FindSubtree("ModelDescription")),
            (std::vector<std::string>{"modelVersion=12", "modelName=Press line", "modelAuthor=QA", "modelTags=a,b,c"}));
  // The version was read from an INT16 but is written as INT64, so a round trip keeps the value
  // and not the type.
  EXPECT_EQ(out.FindParameter("ModelDescription/modelVersion")->Type(), PARAM_TYPE_INT64);

  // A one-element INT32 array counts as the version; a non-integer as none.
  mlParameterTree arrays("Aux");
  const int32_t seven = 7;
  arrays.AddSubtree("ModelDescription")->AddArrayParameter("modelVersion", &seven, PARAM_TYPE_INT32, 1, 0);
  ASSERT_EQ(specs.ReadFromParameterTree(arrays), ZORVA_OK);
  EXPECT_EQ(specs.GetModelDescription().GetModelVersion(), 7);
  EXPECT_TRUE(specs.GetModelDescription().GetModelName().Empty());  // the read reset it
  mlParameterTree text_version("Aux");
  text_version.AddSubtree("ModelDescription")->AddParameter(Text("modelVersion", "3"), 0);
  // The text "3" is not converted. The read succeeds without a message and, as nothing else was
  // given, the description is empty; the 7 from the previous read is gone too.
  ASSERT_EQ(specs.ReadFromParameterTree(text_version), ZORVA_OK);
  EXPECT_TRUE(specs.GetModelDescription().IsEmpty());
  EXPECT_TRUE(log.Entries().empty());
}

TEST(ModelDescription, NegativeVersionIsRefused) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree tree("Aux");
  tree.AddSubtree("ModelDescription")->AddParameter(Integer<int64_t>("modelVersion", -1), 0);
  mlAuxiliarySpecs specs;
  EXPECT_EQ(specs.ReadFromParameterTree(tree), ZORVA_ERROR_INVALID_PARAMETERS);
  // Each summary line carries the error code before the message; 13 is
  // ZORVA_ERROR_INVALID_PARAMETERS. As with "PTI", the inner function reports first and the bundle
  // second.
  EXPECT_EQ(log.Summary(), (std::vector<std::string>{"0/13/Model version '-1' is invalid.",
                                                     "0/13/Could not read model description from auxiliary "
                                                     "specifications."}));
  EXPECT_EQ(log.Entries()[0].function, "mlModelDescription::UpdateInformation");
  EXPECT_TRUE(specs.GetModelDescription().IsEmpty());

  // Null texts keep what is stored; given tags replace the tags.
  mlModelDescription& desc = specs.GetModelDescription();
  // "x y" stores two tags, since a blank separates them. The next call must leave only z, which
  // shows that tags are replaced and not appended.
  ASSERT_EQ(desc.UpdateInformation(3, "n", "d", "a", "x y"), ZORVA_OK);
  ASSERT_EQ(desc.UpdateInformation(4, nullptr, nullptr, nullptr, "z"), ZORVA_OK);
  EXPECT_EQ(desc.GetModelVersion(), 4);
  EXPECT_STREQ(desc.GetModelDesc().CStr(), "d");
  EXPECT_EQ(Tags(desc), (std::vector<std::string>{"z"}));
  // The most negative value is refused like -1. The name "m" comes in the same call and must not
  // be stored, so the version is checked before any text is taken over.
  EXPECT_EQ(desc.UpdateInformation(INT64_MIN, "m", nullptr, nullptr, nullptr), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_STREQ(desc.GetModelName().CStr(), "n");
}

TEST(AuxiliarySpecs, WholeBundleRoundTripAndTransformationFailures) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlAuxiliarySpecs specs;
  ASSERT_EQ(specs.GetProducerTargetInfo().UpdateInformation("Trainer", "2", nullptr, false), ZORVA_OK);
  const double scalings[] = {2.0, 4.0}, offsets[] = {1.0, -1.0};
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(specs.GetIOTransformation().input, scalings, offsets, 2), ZORVA_OK);
  // Version 0 stands for no version: it is accepted, but the write below leaves it out and
  // produces modelDesc alone.
  ASSERT_EQ(specs.GetModelDescription().UpdateInformation(0, nullptr, "desc", nullptr, nullptr), ZORVA_OK);
  mlParameterTree tree("Aux");
  ASSERT_EQ(specs.WriteToParameterTree(tree), ZORVA_OK);
  // The bundle writes its parts in this fixed order. The failure checks further down rely on it to
  // tell what was written before the error.
  EXPECT_EQ(SubtreeNames(tree), (std::vector<std::string>{"PTI", "IOModification", "ModelDescription"}));
  EXPECT_EQ(Keys(tree.FindSubtree("ModelDescription")), (std::vector<std::string>{"modelDesc=desc"}));

  mlAuxiliarySpecs back;
  ASSERT_EQ(back.ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(back.GetIOTransformation().input.type, IO_TRANSFORMATION_SCALED_OFFSET);
  // An exact comparison is right here, because 4.0 has an exact binary form and must survive the
  // tree unchanged.
  EXPECT_EQ(back.GetIOTransformation().input.scalings[1], 4.0);
  EXPECT_STREQ(back.GetModelDescription().GetModelDesc().CStr(), "desc");
  EXPECT_TRUE(log.Entries().empty());

  // Reset drops the transformation and the producer, not the description.
  back.Reset();
  EXPECT_FALSE(back.GetIOTransformation().IsSet());
  EXPECT_TRUE(back.GetProducerTargetInfo().GetProducer().Empty());
  // A caller that wants an empty description after Reset has to clear it separately, or read a
  // tree, which does reset it.
  EXPECT_FALSE(back.GetModelDescription().IsEmpty());

  // A broken transformation fails the read and the write with 13.
  tree.FindSubtree("IOModification/InputTransformation")->AddParameter(Text("type", "NONE"), 0);
  EXPECT_EQ(back.ReadFromParameterTree(tree), ZORVA_ERROR_INVALID_PARAMETERS);
  // Stops the test if nothing was logged, since back() on an empty list is undefined.
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries().back().message, "Could not read I/O modifications from auxiliary specifications.");
  // Reset had emptied the producer, so "Trainer" can only come from this failed read. A read is
  // not undone on failure: the parts before the broken one keep their new values.
  EXPECT_STREQ(back.GetProducerTargetInfo().GetProducer().CStr(), "Trainer");  // read before the failure
  log.Clear();
  // Sets the type directly, past SetScaledOffset, to reach a state that the write has to refuse.
  specs.GetIOTransformation().input.type = 5;
  mlParameterTree refused("Aux");
  EXPECT_EQ(specs.WriteToParameterTree(refused), ZORVA_ERROR_INVALID_PARAMETERS);
  // The inner entry has code 16, yet the write returns 13. The bundle reports its own code for a
  // failed part, and the cause is found only in the log.
  EXPECT_EQ(log.Summary(),
            (std::vector<std::string>{"0/16/The internal state if the I/O transformation data container is invalid.",
                                      "0/13/Could not write I/O modifications to auxiliary specifications."}));
  // "PTI" was written before the failure and stays in the tree. The description is set but comes
  // after the transformation, so it is never reached; a caller should discard a tree after a
  // failed write.
  EXPECT_EQ(SubtreeNames(refused), (std::vector<std::string>{"PTI"}));
}

TEST(AuxiliarySpecs, WriteFailuresOnALockedTree) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlAuxiliarySpecs specs;
  mlParameterTree tree("Aux");
  // With the root locked, "PTI" cannot be created, so the first of the three parts already fails.
  tree.Lock(true);
  EXPECT_EQ(specs.WriteToParameterTree(tree), ZORVA_ERROR_INVALID_PARAMETERS);
  // The entry with code 15 has an empty message, so the function name checked below is what
  // identifies its source.
  EXPECT_EQ(log.Summary(),
            (std::vector<std::string>{"0/15/", "0/13/Could not write producer version and required target to "
                                               "auxiliary specifications."}));
  EXPECT_EQ(log.Entries()[0].function, "mlProducerTargetInfo::WriteToParameterTree");

  log.Clear();
  mlParameterTree partly("Aux");
  // The root stays unlocked and "PTI" exists already, so the first part succeeds and the failure
  // moves on to the description.
  partly.AddSubtree("PTI");
  // The argument does not switch the lock on or off: after Lock(false) this subtree is locked, as
  // the refused write shows.
  partly.AddSubtree("ModelDescription")->Lock(false);
  // An empty description is skipped by the write and would never touch the locked subtree. Version
  // 1 is enough to make it non-empty.
  ASSERT_EQ(specs.GetModelDescription().UpdateInformation(1, nullptr, nullptr, nullptr, nullptr), ZORVA_OK);
  EXPECT_EQ(specs.WriteToParameterTree(partly), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Summary(), (std::vector<std::string>{
                               "0/15/", "0/13/Could not write model description to auxiliary specifications."}));
}

}  // namespace
