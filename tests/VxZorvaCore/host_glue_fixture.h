// host_glue_fixture.h - a host for the glue tests: our host layer rooted in
// a fresh folder, and a file service whose faults the test chooses.
#ifndef TESTS_VXZORVACORE_HOST_GLUE_FIXTURE_H
#define TESTS_VXZORVACORE_HOST_GLUE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "VxFileService.h"
#include "VxZorvaCore/host_file.h"
#include "host/vx_host/test_root.h"
#include "vx_host/file_service.h"
#include "vx_host/host_object.h"
#include "vx_host/host_platform.h"
#include "vx_host/vx_ref.h"

namespace vxzorva_test {

// What the faulty file service does wrong; 0 results mean "no fault".
struct FileServiceFaults {
  VxResult create = kVxOk;      // CreateObject answers this
  bool no_states = false;       // no primary interface to step
  VxResult step = kVxOk;        // IP answers this
  bool no_file_system = false;  // no file-system interface
  VxResult seek = kVxOk;
  VxResult tell = kVxOk;
  int created = 0;              // objects made so far
  int live = 0;                 // objects not yet destroyed
};

// A file service that forwards to the host's own one, except for the
// chosen faults.
class FaultyFileService final : public vxhost::HostObject, public IVxFileAccess, public IVxFileSystem {
 public:
  FaultyFileService(std::shared_ptr<vxhost::FileServiceControl> control, FileServiceFaults* faults)
      : vxhost::HostObject(kVxClsidFileService),
        inner_(vxhost::VxRef<vxhost::FileService>::Adopt(vxhost::FileService::Create(std::move(control)))),
        faults_(faults) {
    ++faults_->live;
  }

  VXHOST_FORWARD_UNKNOWN()
  VxResult Open(const char* path, uint32_t flags, uint64_t* handle) override { return inner_->Open(path, flags, handle); }
  VxResult Read(uint64_t h, void* buffer, uint32_t length, uint32_t* read) override {
    return inner_->Read(h, buffer, length, read);
  }
  VxResult Write(uint64_t h, const void* data, uint32_t length, uint32_t* written) override {
    return inner_->Write(h, data, length, written);
  }
  VxResult Flush(uint64_t h) override { return inner_->Flush(h); }
  VxResult Close(uint64_t h) override { return inner_->Close(h); }
  VxResult Seek(uint64_t h, int64_t offset, uint32_t origin, uint64_t* position) override {
    return faults_->seek < 0 ? faults_->seek : inner_->Seek(h, offset, origin, position);
  }
  VxResult Tell(uint64_t h, uint64_t* position) override {
    return faults_->tell < 0 ? faults_->tell : inner_->Tell(h, position);
  }

 protected:
  void* FindInterface(const VxGuid& iid) override {
    if (iid == kVxIidFileAccess) return static_cast<IVxFileAccess*>(this);
    if (iid == kVxIidFileSystem) return faults_->no_file_system ? nullptr : static_cast<IVxFileSystem*>(this);
    if (faults_->no_states) return nullptr;
    return vxhost::HostObject::FindInterface(iid);
  }
  VxResult OnIP() override {
    if (faults_->step < 0) return faults_->step;
    return static_cast<IVxObject*>(inner_.Get())->SetObjState(kVxStateP, Server(), nullptr);
  }

 private:
  ~FaultyFileService() override { --faults_->live; }

  vxhost::VxRef<vxhost::FileService> inner_;
  FileServiceFaults* faults_;
};

// Our host layer rooted in a fresh folder. Glue state is dropped at the end
// of each test, so tests never see each other's file service.
class HostGlueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Start(root_.Path()), kVxOk); }
  void TearDown() override { HostFile_Release(); }

  IVxObjectServer* Server() { return &host_.Server(); }

  // Makes the server create faulty file services from now on.
  void UseFaultyFileService() {
    auto control = std::make_shared<vxhost::FileServiceControl>();
    ASSERT_EQ(control->SetRoot(root_.Path()), kVxOk);
    control_ = control;
    FileServiceFaults* faults = &faults_;
    host_.Server().RegisterClass(kVxClsidFileService, [control, faults](const VxGuid& iid, void** out) -> VxResult {
      *out = nullptr;
      if (faults->create < 0) return faults->create;
      ++faults->created;
      FaultyFileService* service = new FaultyFileService(control, faults);
      const VxResult r = static_cast<IVxObject*>(service)->QueryInterface(iid, out);
      static_cast<IVxObject*>(service)->Release();
      return r;
    });
  }
  // Open handles of whichever file service is in use.
  uint32_t OpenHandles() { return control_ ? control_->OpenHandles() : host_.Files().OpenHandles(); }

  vxhost_test::TestRoot root_;
  vxhost::HostPlatform host_;
  FileServiceFaults faults_;
  std::shared_ptr<vxhost::FileServiceControl> control_;
};

}  // namespace vxzorva_test

#endif  // TESTS_VXZORVACORE_HOST_GLUE_FIXTURE_H
