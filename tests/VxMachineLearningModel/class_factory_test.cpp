// class_factory_test.cpp - the class factory's answers and the module
// control object.
#include <gtest/gtest.h>

#include <cstring>

#include "VxCyclic.h"
#include "VxMachineLearningModel/class_factory.h"
#include "VxMachineLearningModel/module_driver.h"
#include "VxMlModuleInterfaces.h"
#include "VxModule.h"
#include "VxObject.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/core/message_log.h"

namespace {

// Calls the class factory and the module control object from outside: which class ids are
// enumerated, what each operation refuses, which interfaces a created object answers and how the
// reference counts fall back to zero. The first tests call ClassFactory directly with an operation
// code; the last one asks a ModuleDriver instead. Leak checks surround the calls that create or
// refuse objects. The id below is none of the enumerated ones, so it serves both as an unknown
// class and as a marker that shows whether an output was written.
constexpr VxGuid kOtherClass = {0x45EB62BB, 0x833F, 0x409F, {0x93, 0x13, 0xB4, 0x2B, 0xCE, 0x94, 0xFA, 0xDE}};

TEST(ClassFactoryTest, EnumeratesAndNamesTheThreeClasses) {
  const VxGuid* ids[] = {&kVxClsidMlModel, &kVxClsidMlModelCycal, &kVxClsidKwyMlModel};
  const char* names[] = {"VxMachineLearningModel!CVxMachineLearningModel",
                         "VxMachineLearningModel!CVxMachineLearningModelCycal",
                         "VxMachineLearningModel!CVxKWYMachineLearningModel"};
  for (uint32_t i = 0; i < 3; ++i) {
    // The id written by the enumeration becomes the class id of the name and license calls, so the
    // operations have to agree on it. A known class answers the license call with "not supported",
    // an unknown one with "class not found" (see the refusals below).
    VxGuid id{};
    EXPECT_EQ(ClassFactory(kVxFactoryEnumerate, i, &id, nullptr, nullptr, nullptr), kVxOk);
    EXPECT_TRUE(id == *ids[i]) << i;
    const char* name = nullptr;
    EXPECT_EQ(ClassFactory(kVxFactoryName, 0, &id, nullptr, nullptr, &name), kVxOk);
    EXPECT_STREQ(name, names[i]);
    EXPECT_EQ(ClassFactory(kVxFactoryLicense, 0, &id, nullptr, nullptr, nullptr), kVxErrNotSupported);
  }
  VxGuid id = kOtherClass;
  // Index 3 is one past the last class. The end is told by kVxFalse, so a caller can count up
  // until the answer is no longer kVxOk.
  EXPECT_EQ(ClassFactory(kVxFactoryEnumerate, 3, &id, nullptr, nullptr, nullptr), kVxFalse);
  EXPECT_TRUE(id == kOtherClass);  // nothing written past the last
  EXPECT_EQ(ModuleClassCount(), 3u);
}

TEST(ClassFactoryTest, RefusalsOfEachOperation) {
  VxGuid known = kVxClsidMlModel;
  VxGuid unknown = kOtherClass;
  const char* name = nullptr;
  void* object = nullptr;
  struct Case {
    const char* what;
    uint32_t operation;
    VxGuid* classId;
    const VxGuid* iid;
    void** object;
    const char** name;
    VxResult expected;
  };
  // Each row lacks or changes one thing, so its code has one cause. Operation 4 gets a known class
  // and valid pointers and is still answered with "class not found", the same code as an unknown
  // id.
  const Case cases[] = {
      {"no class id", kVxFactoryEnumerate, nullptr, nullptr, nullptr, nullptr, kVxErrPointer},
      {"create without iid", kVxFactoryCreate, &known, nullptr, &object, nullptr, kVxErrPointer},
      {"create without out pointer", kVxFactoryCreate, &known, &kVxIidObject, nullptr, nullptr, kVxErrPointer},
      {"create unknown", kVxFactoryCreate, &unknown, &kVxIidObject, &object, nullptr, kVxErrClassNotFound},
      {"name without pointer", kVxFactoryName, &known, nullptr, nullptr, nullptr, kVxErrPointer},
      {"name unknown", kVxFactoryName, &unknown, nullptr, nullptr, &name, kVxErrClassNotFound},
      {"license unknown", kVxFactoryLicense, &unknown, nullptr, nullptr, nullptr, kVxErrClassNotFound},
      {"other operation", 4, &known, &kVxIidObject, &object, &name, kVxErrClassNotFound},
  };
  zorva_test::ScopedLeakCheck leaks;
  for (const Case& c : cases) {
    EXPECT_EQ(ClassFactory(c.operation, 0, c.classId, c.iid, c.object, c.name), c.expected) << c.what;
  }
  // The rows share this pointer, which starts as null; still null here means that no refusal
  // stored an object.
  EXPECT_EQ(object, nullptr);
}

TEST(ClassFactoryTest, CreatesEachClassWithItsInterfaces) {
  struct Case {
    const VxGuid* classId;
    const VxGuid* iid;
    VxResult expected;
  };
  // Objects make sure the process-wide message log exists; it is not theirs.
  ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);
  // The rows pin where the classes differ: the prediction interface is answered by the plain class
  // and refused by the two others, the cyclic interface the other way round.
  const Case cases[] = {
      {&kVxClsidMlModel, &kVxIidObject, kVxOk},
      {&kVxClsidMlModel, &kVxIidObjectBase, kVxOk},
      {&kVxClsidMlModel, &kVxIidObjectStates, kVxOk},
      {&kVxClsidMlModel, &kVxIidDataArea, kVxOk},
      {&kVxClsidMlModel, &kVxIidParameters, kVxOk},
      {&kVxClsidMlModel, &kVxIidMlPrediction, kVxOk},
      {&kVxClsidMlModel, &kVxIidCyclic, kVxErrNoInterface},
      {&kVxClsidMlModelCycal, &kVxIidCyclic, kVxOk},
      {&kVxClsidMlModelCycal, &kVxIidDataArea, kVxOk},
      {&kVxClsidMlModelCycal, &kVxIidMlPrediction, kVxErrNoInterface},
      {&kVxClsidMlModelCycal, &kVxIidKwyAuxiliary, kVxErrNoInterface},
      {&kVxClsidKwyMlModel, &kVxIidCyclic, kVxOk},
      {&kVxClsidKwyMlModel, &kVxIidKwyAuxiliary, kVxOk},
      {&kVxClsidKwyMlModel, &kVxIidMlPrediction, kVxErrNoInterface},
      {&kVxClsidKwyMlModel, &kVxIidModuleControl, kVxErrNoInterface},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.classId->data1 << " / " << c.iid->data1);
    zorva_test::ScopedLeakCheck leaks;  // a refused query leaves no object behind
    VxGuid id = *c.classId;
    // The start value is not null on purpose: the null check after a refusal then proves that the
    // factory cleared the pointer itself.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(ClassFactory(kVxFactoryCreate, 0, &id, c.iid, &object, nullptr), c.expected);
    if (c.expected < 0) {
      EXPECT_EQ(object, nullptr);
      continue;
    }
    ASSERT_NE(object, nullptr);
    // Whatever interface was asked for, its pointer is used as IVxUnknown, and a query for
    // kVxIidObject then leads to the typed methods. That query adds a second reference, which has
    // to be released as well.
    IVxUnknown* unknown = static_cast<IVxUnknown*>(object);
    IVxObject* primary = nullptr;
    ASSERT_EQ(unknown->QueryInterface(kVxIidObject, reinterpret_cast<void**>(&primary)), kVxOk);
    EXPECT_TRUE(primary->ClassId() == *c.classId);
    uint32_t state = 0;
    EXPECT_EQ(primary->GetObjState(&state), kVxOk);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(primary->Release(), 1u);  // the factory's reference is the only other one
    EXPECT_EQ(unknown->Release(), 0u);
  }
}

TEST(ClassFactoryTest, CreationWithoutMemory) {
  zorva_test::ScopedLeakCheck leaks;
  // The first allocation fails. The leak check is declared before this guard and so destroyed
  // after it, which lets it cover the whole failed attempt.
  zorva_test::ScopedAllocationFailure fail(1);
  VxGuid id = kVxClsidMlModelCycal;
  void* object = nullptr;
  EXPECT_EQ(ClassFactory(kVxFactoryCreate, 0, &id, &kVxIidObject, &object, nullptr), kVxErrNoMemory);
  EXPECT_EQ(object, nullptr);
}

TEST(ClassFactoryTest, ModuleControlObject) {
  zorva_test::ScopedLeakCheck leaks;
  ModuleDriver* driver = ModuleDriver::Create();
  ASSERT_NE(driver, nullptr);
  EXPECT_STREQ(driver->GetModuleFileName(), "VxMachineLearningModel.qmx");
  VxModuleVersion v{};
  EXPECT_EQ(driver->GetModuleVersion(&v), kVxOk);
  EXPECT_EQ(v.major, 22);
  EXPECT_EQ(v.minor, 6);
  EXPECT_EQ(v.build, 8);
  EXPECT_EQ(v.revision, 0);
  EXPECT_EQ(driver->GetModuleVersion(nullptr), kVxErrPointer);
  void* control = nullptr;
  // A successful query adds a reference to the one from Create, which is why the two releases at
  // the end return 1 and then 0.
  EXPECT_EQ(driver->QueryInterface(kVxIidModuleControl, &control), kVxOk);
  EXPECT_EQ(control, static_cast<IVxModuleControl*>(driver));
  // The pointer still holds the driver's address here, so the null check shows that a refused
  // query overwrites it.
  EXPECT_EQ(driver->QueryInterface(kVxIidObject, &control), kVxErrNoInterface);
  EXPECT_EQ(control, nullptr);
  VxGuid id{};
  EXPECT_EQ(driver->ClassFactory(kVxFactoryEnumerate, 1, &id, nullptr, nullptr, nullptr), kVxOk);
  EXPECT_TRUE(id == kVxClsidMlModelCycal);
  EXPECT_EQ(driver->Release(), 1u);
  EXPECT_EQ(driver->Release(), 0u);
}

}  // namespace
