// module_affine_test.cpp - an indexed 3-D affine model served by the module file through the
// prediction interface: composite records in, numpy's results out, a refused record's events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module_test_host.h"
#include "zorva_core/special_transformation/affine_fixture_cases.h"
#include "zorva_core/special_transformation/indexed_affine_input_record.h"

namespace vxml_test {
namespace {

using zorva_test::affine::Case;
using zorva_test::affine::CaseCall;

class ModuleAffineTest : public ModuleFileTest {};

TEST_F(ModuleAffineTest, CompositeRecordsThroughThePredictionInterface) {
  CopyModel("special_transformation/idx_3d_affine.xml", "affine.xml");
  const std::vector<Case> cases =
      zorva_test::affine::ReadCases(FixturePath("special_transformation/idx_3d_affine.cases.txt"));
  ASSERT_FALSE(cases.empty());
  IVxObject* object = NewObject(kVxClsidMlModel, 0x03020001, "Affine");
  vxhost::InitParaListBuilder list = ModelList("[%VXBOOTDIR%]Models/affine.xml", 1, 3);
  list.AddI32(kVxParaTraceLevel, 7);  // every event passes
  ASSERT_EQ(StepTo(object, kVxStateO, &list), kVxOk);
  vxhost::VxRef<IVxMlPrediction> p = Query<IVxMlPrediction>(object, kVxIidMlPrediction);
  ASSERT_TRUE(p);
  uint32_t inputs = 0, outputs = 0;
  ASSERT_EQ(p->GetInputDim(&inputs), kVxOk);
  ASSERT_EQ(p->GetOutputDim(&outputs), kVxOk);
  EXPECT_EQ(inputs, 1u);
  EXPECT_EQ(outputs, 3u);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseCall call(c);
    ASSERT_EQ(p->Predict(call.record, sizeof(call.record), 99, call.output.data(), call.outputCount,
                         static_cast<uint8_t>(c.outputType), 0, 0),
              kVxOk);
    // The engine starts on the SSE3 path where the processor has it.
    zorva_test::affine::ExpectOutputs(c, __builtin_cpu_supports("sse3") && !c.sse3.empty() ? c.sse3 : c.fpu,
                                      call.output.data());
  }

  // An index at the number of points: refused, the output zeroed by the
  // module, an event reported.
  const int16_t points[3] = {1, 2, 3};
  const int16_t index = 1;
  uint8_t record[SpecialTransformation::kIdx3dAffineInputRecordSize];
  SpecialTransformation::WriteIdx3dAffineInputRecord(
      SpecialTransformation::MakeIdx3dAffineInputRecord(points, 3, 20, &index, 1, 20), record);
  float out[3] = {7, 7, 7};
  const size_t events = Events().size();
  EXPECT_EQ(p->Predict(record, sizeof(record), 99, out, 3, 60, 0, 0), kVxErrInvalidArg);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_GT(Events().size(), events);

  p.Reset();
  EXPECT_EQ(StepTo(object, kVxStateI), kVxOk);
}

}  // namespace
}  // namespace vxml_test
