// configuration_test.cpp - the base configuration's helpers for families with
// a private record: their codes, the record they leave behind, and refusals
// logged at the family's own file and line.
#include "zorva_core/model/configuration.h"

#include <gtest/gtest.h>

#include <memory>

#include "../core/log_capture.h"

namespace {

using zorva_test::LogCapture;

// A record with one value; a read takes "value" and refuses a negative one.
struct Record {
  // The default is valid and differs from the values the tests store, so finding 1 again shows
  // that the defaults were restored.
  int64_t value = 1;
  void SetDefaults() { *this = Record(); }
  // Stricter than the read, which refuses only negative values: a 0 is read with ZORVA_OK and then
  // fails validation.
  bool IsValid() const { return value > 0; }
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree, const void* /*instance*/) {
    SetDefaults();
    value = tree.GetValue_int64("value", 0, nullptr);
    // On refusal the negative value is still in the record. Returning to the defaults is left to
    // the _ReadRecord helper that made the call.
    return value < 0 ? ZORVA_ERROR_CURRUPTED_DATA : ZORVA_OK;
  }
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const void* /*instance*/) const {
    mlParameter p("value");
    p.SetValue_int64(value);
    return tree.AddParameter(p, PARAM_ADD_OVERWRITE) != nullptr ? ZORVA_OK : ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
};

// A family configuration made of the helpers alone; `record` may be reset
// to stand for one that could not be allocated.
class RecordConfiguration final : public mlMachineLearningModel::Configuration {
 public:
  // Neither a model nor a parent is given, so the helpers are exercised without any component tree
  // around them.
  RecordConfiguration() : Configuration(nullptr, nullptr) {}

  bool COC_IsValid() override { return true; }

  mlReturnCode SetDefaults() override { return _SetRecordDefaults(record.get()); }
  void GetDefaultEngineName(mlString& name) const override { name = "record_engine"; }
  // Holds the line number of the helper call, which must stay on the very next line. Anything put
  // between the two shifts the call and breaks the expected log line.
  static constexpr int kValidateLine = __LINE__ + 1;
  mlReturnCode ValidateConfiguration() const override { return _ValidateRecord(record.get(), "Validate"); }
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override {
    return _WriteRecord(record.get(), tree, "Write");
  }
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override {
    return _ReadRecord(record.get(), tree, "Read");
  }
  bool IsEqual(const Configuration&) const override { return false; }
  // The same rule as for kValidateLine: the _FixForEngine call has to follow directly.
  static constexpr int kCreateLine = __LINE__ + 1;
  mlReturnCode FixForEngine() { return _FixForEngine("Create"); }
  bool AdmitEngine(uint64_t* mask) const { return _AdmitEngine(mask); }

  std::unique_ptr<Record> record{new Record};
};

mlParameterTree ValueTree(int64_t value) {
  mlParameterTree tree("Configuration");
  mlParameter p("value");
  p.SetValue_int64(value);
  tree.AddParameter(p, PARAM_ADD_OVERWRITE);
  return tree;
}

TEST(ConfigurationRecordHelpers, RefusalsNameTheFamilysFileAndLine) {
  LogCapture log;
  RecordConfiguration config;
  // Zero is the smallest change that makes the record invalid, since IsValid needs a value above
  // 0.
  config.record->value = 0;
  struct Case {
    const char* function;
    mlReturnCode code;
    int line;
  };
  // The fix refuses after the validation's own entry, as a family's engine
  // creation does.
  const Case cases[] = {
      {"Validate", ZORVA_ERROR_CONFIGURATION_INVALID, RecordConfiguration::kValidateLine},
      {"Create", ZORVA_ERROR_CONFIGURATION_INVALID, RecordConfiguration::kCreateLine},
  };
  // One call yields both expected entries: validation logs under "Validate", then the fix logs its
  // own refusal under "Create". The configuration must stay unfixed.
  EXPECT_EQ(config.FixForEngine(), ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_FALSE(config.IsFixed());
  ASSERT_EQ(log.Entries().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].function);
    const auto& entry = log.Entries()[i];
    EXPECT_EQ(entry.code, cases[i].code);
    EXPECT_EQ(entry.function, cases[i].function);
    EXPECT_EQ(entry.message, "");
    EXPECT_EQ(entry.instance, &config);
    EXPECT_EQ(entry.file, "configuration_test.cpp");
    EXPECT_EQ(entry.line, cases[i].line);
  }

  // The mask is filled in even though the engine is refused, so a caller can't read a set mask as
  // consent.
  uint64_t mask = 0;
  EXPECT_FALSE(config.AdmitEngine(&mask));
  EXPECT_EQ(mask, mlMachineLearningModel::kMaskEngine);

  // Without a record every operation refuses with 16.
  log.Clear();
  config.record.reset();
  mlParameterTree tree("Configuration");
  EXPECT_EQ(config.ValidateConfiguration(), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(config.WriteToParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(config.ReadFromParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  // Resetting a record that isn't there counts as success and logs nothing, so four calls leave
  // three entries.
  EXPECT_EQ(config.SetDefaults(), ZORVA_OK);
  ASSERT_EQ(log.Entries().size(), 3u);
  EXPECT_EQ(log.Entries()[1].function, "Write");
  EXPECT_EQ(log.Entries()[2].function, "Read");
  for (const auto& entry : log.Entries()) EXPECT_EQ(entry.file, "configuration_test.cpp");
}

TEST(ConfigurationRecordHelpers, AFailedReadLeavesTheDefaultsAndAFixedRecordStays) {
  LogCapture log;
  RecordConfiguration config;
  ASSERT_EQ(config.ReadFromParameterTree(ValueTree(7)), ZORVA_OK);
  EXPECT_EQ(config.record->value, 7);
  // The record ends at 1, neither the earlier 7 nor the refused -3: a failed read doesn't bring
  // back the previous values.
  EXPECT_EQ(config.ReadFromParameterTree(ValueTree(-3)), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(config.record->value, 1);

  // A positive value is needed for the fix to pass validation, and 5 can be told from both the
  // default 1 and the 9 tried next.
  config.record->value = 5;
  ASSERT_EQ(config.FixForEngine(), ZORVA_OK);
  EXPECT_TRUE(config.IsFixed());
  // On a fixed configuration this reports success but changes nothing, as the 5 checked below
  // shows.
  EXPECT_EQ(config.SetDefaults(), ZORVA_OK);
  // The refusal has to come before the record's own read, which starts by resetting the value and
  // would lose the 5.
  EXPECT_EQ(config.ReadFromParameterTree(ValueTree(9)), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(config.record->value, 5);
  mlParameterTree tree("Configuration");
  // Fixing blocks changes only, so the record can still be written out.
  ASSERT_EQ(config.WriteToParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(tree.GetValue_int64("value", 0, nullptr), 5);
  uint64_t mask = 0;
  EXPECT_TRUE(config.AdmitEngine(&mask));
  // Two reads were refused, for -3 and for the fixed record, but only one entry is expected.
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].function, "Read");
}

}  // namespace
