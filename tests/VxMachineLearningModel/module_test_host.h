// module_test_host.h - a host for the module tests: our host layer rooted in
// a fresh folder with the module's folders, model fixtures copied in, and
// helpers to create and step module objects in this process.
#ifndef TESTS_VXMACHINELEARNINGMODEL_MODULE_TEST_HOST_H
#define TESTS_VXMACHINELEARNINGMODEL_MODULE_TEST_HOST_H

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "VxMachineLearningModel/class_factory.h"
#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/files/zrq_container.h"
#include "zorva_core/files/zrq_serializer.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"
#include "VxMlModuleInterfaces.h"
#include "VxZorvaCore/host_file.h"
#include "VxZorvaCore/zorva_logging.h"
#include "host/vx_host/test_root.h"
#include "support/host_allocator_guard.h"
#include "support/xml_to_zrq.h"
#include "vx_host/event_logger.h"
#include "vx_host/host_platform.h"
#include "vx_host/init_para_list.h"
#include "vx_host/module_library.h"
#include "vx_host/vx_ref.h"

namespace vxml_test {

constexpr uint32_t kParentId = 0x03010001;
constexpr uint32_t kTaskId = 0x02010010;
constexpr const char* kLogFile = "Functions/RK52xx-Machine-Learning/Logs/zorva.log";

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string FixturePath(const std::string& name) { return std::string(ZORVA_TEST_DATA_DIR) + "/" + name; }

// The MLP fixture of tests/data/mlp with its custom attributes replaced.
inline std::string WithCustomAttributes(const std::string& fixture, const std::string& element) {
  std::string xml = ReadWholeFile(FixturePath(fixture));
  const size_t at = xml.find("<CustomAttributes");
  const size_t end = xml.find("/>", at);
  if (at == std::string::npos || end == std::string::npos) return xml;
  return xml.replace(at, end + 2 - at, element);
}

using zorva_test::XmlToZrq;

// The XML model document as a ZRQ container encrypted with `key`, the empty
// key included (the library's writer encrypts only with a non-empty one).
// Classes that take no password open only such an encrypted container.
inline std::string XmlToEncryptedZrq(const std::string& xml, const std::string& key) {
  const std::string plain = XmlToZrq(xml, "");
  mlParameterTree info("PayloadInfo"), payload("Payload");
  if (plain.empty() || ZrqSerializer_ReadContainer(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), info,
                                                   payload, nullptr, 0) != ZORVA_OK) {
    return std::string();
  }
  mlVector<uint8_t> out;
  if (ZrqSerializer_WriteInMemoryFile(info, payload, out, true, true, key.data(), uint32_t(key.size())) != ZORVA_OK) {
    return std::string();
  }
  return std::string(out.begin(), out.end());
}

// Our host with a parent and a task, rooted in a fresh folder that has
// Boot/Models and the module's Logs folder.
class ModuleHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeFolders("Boot/Models");
    root_.MakeFolders("Functions/RK52xx-Machine-Learning/Logs");
    ASSERT_EQ(host_.Start(root_.Path()), kVxOk);
    parent_ = host_.AddParent(kParentId, "Parent");
    task_ = host_.AddTask(kTaskId, "Task 1");
    ASSERT_NE(parent_, nullptr);
    ASSERT_NE(task_, nullptr);
  }
  // The process-wide glue of the module classes built into this program
  // must not outlive the host it was made for.
  void TearDown() override {
    CZorvaLogging::ShutdownFileLogging_DuringPI();
    HostFile_Release();
  }

  // Copies a fixture of tests/data to Boot/Models/<as>.
  void CopyModel(const std::string& fixture, const std::string& as) {
    root_.WriteFile("Boot/Models/" + as, ReadWholeFile(FixturePath(fixture)));
  }
  void WriteModel(const std::string& as, const std::string& content) { root_.WriteFile("Boot/Models/" + as, content); }

  // A module object made by the class factory built into this program.
  vxhost::VxRef<IVxObject> Create(const VxGuid& classId, uint32_t objectId, const char* name = "Model 1",
                                  uint32_t parentId = kParentId) {
    vxhost::VxRef<IVxObject> object;
    EXPECT_EQ(CreateModuleObject(classId, kVxIidObject, object.OutVoid()), kVxOk);
    if (object) {
      object->SetObjectId(objectId);
      object->SetObjectName(name);
      object->SetParentObjId(parentId);
    }
    return object;
  }

  VxResult StepTo(IVxObject* object, uint32_t state, const vxhost::InitParaListBuilder* list = nullptr) {
    return host_.Framework().StepTo(object, state, list != nullptr ? list->List() : nullptr);
  }

  std::vector<vxhost::EventRecord> Events() { return host_.Events().Events(); }
  std::string LogText() { return root_.ReadFile(kLogFile); }

  vxhost_test::TestRoot root_;
  vxhost::HostPlatform host_;
  vxhost::ParentObject* parent_ = nullptr;
  vxhost::TaskObject* task_ = nullptr;
};

// The module file itself loaded into the host, objects made by its class
// factory; at the end nothing the module allocated and no file it opened is
// left.
class ModuleFileTest : public ModuleHostTest {
 protected:
  void SetUp() override {
    ModuleHostTest::SetUp();
    blocks_at_start_ = zorva_test::LiveHostBlocks();
    std::string error;
    ASSERT_EQ(vxhost::ModuleLibrary::Load(VX_ML_MODULE_PATH, &library_, &error), kVxOk) << error;
  }
  void TearDown() override {
    objects_.clear();
    library_.reset();
    // Everything the module allocated went with it; every file is closed.
    EXPECT_EQ(zorva_test::LiveHostBlocks(), blocks_at_start_);
    EXPECT_EQ(host_.Files().OpenHandles(), 0u);
    ModuleHostTest::TearDown();
  }

  IVxObject* NewObject(const VxGuid& classId, uint32_t id, const char* name) {
    vxhost::VxRef<IVxObject> object;
    EXPECT_EQ(host_.Framework().CreateObject(*library_, classId, id, name, kParentId, &object), kVxOk);
    objects_.push_back(object);
    return object.Get();
  }

  std::unique_ptr<vxhost::ModuleLibrary> library_;
  std::vector<vxhost::VxRef<IVxObject>> objects_;
  uint64_t blocks_at_start_ = 0;
};

// The list most prediction-interface tests load with.
inline vxhost::InitParaListBuilder ModelList(const std::string& path, int32_t inputs = -1, int32_t outputs = -1,
                                             uint16_t multipredict = 1, uint16_t concurrency = 1) {
  vxhost::InitParaListBuilder list;
  list.AddText(0x10, path, 256).AddI32(0x21, inputs).AddI32(0x22, outputs).AddU16(0x31, multipredict).AddU16(
      0x32, concurrency);
  return list;
}

template <typename T>
vxhost::VxRef<T> Query(IVxObject* object, const VxGuid& iid) {
  return vxhost::QueryAs<T>(object, iid);
}

}  // namespace vxml_test

#endif  // TESTS_VXMACHINELEARNINGMODEL_MODULE_TEST_HOST_H
