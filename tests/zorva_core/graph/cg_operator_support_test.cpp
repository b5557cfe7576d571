// cg_operator_support_test.cpp - the operators' shared pieces: the log entry
// of a failed add names the operator's own file and line.
#include "zorva_core/graph/cg_operator_support.h"

#include <gtest/gtest.h>

#include "zorva_core/core/log_capture.h"

namespace {

using zorva_test::LogCapture;

TEST(CgOperatorSupport, AFailedAddIsLoggedWhereItHappened) {
  LogCapture log;
  const int line = __LINE__ + 1;
  EXPECT_EQ(zorva::cg::AddFailed("mlCGOperator_Test::WriteToParameterTree", &log), ZORVA_ERROR_INTERNAL_ALLOCATION);
  ASSERT_EQ(log.Entries().size(), 1u);
  const auto& entry = log.Entries()[0];
  EXPECT_EQ(entry.level, ML_LOG_LEVEL_ERROR);
  EXPECT_EQ(entry.code, ZORVA_ERROR_INTERNAL_ALLOCATION);
  EXPECT_EQ(entry.message, "");
  EXPECT_EQ(entry.function, "mlCGOperator_Test::WriteToParameterTree");
  EXPECT_EQ(entry.instance, &log);
  // The entry has no message: only its file and line tell which add failed.
  EXPECT_EQ(entry.file, "cg_operator_support_test.cpp");
  EXPECT_EQ(entry.line, line);
}

}  // namespace
