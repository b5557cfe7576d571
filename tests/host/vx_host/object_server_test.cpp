// object_server_test.cpp - registered objects, host classes and the trace.
#include "vx_host/object_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "VxEvents.h"
#include "vx_host/parent_object.h"
#include "vx_host/vx_ref.h"

namespace {

using vxhost::ObjectServer;
using vxhost::ParentObject;
using vxhost::VxRef;

// Tests the object server: its table of objects by id, creation by class id and the captured
// traces. Each test gets a new server from the fixture. A ParentObject serves as the sample
// object, and its reference count shows what the server holds after AddObject and gives back in
// RemoveObject or Shutdown. Masked turns a call with variable arguments into the va_list form that
// TraceMasked takes, and the last test changes the process locale to show that the trace text does
// not follow it.
class ObjectServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server_ = VxRef<ObjectServer>::Adopt(ObjectServer::Create()); }
  // A varargs entry to the masked trace, as a module calls it.
  VxResult Masked(uint32_t mask, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The result is kept so that va_end runs before the return.
    const VxResult r = server_->TraceMasked(mask, format, args);
    va_end(args);
    return r;
  }
  VxRef<ObjectServer> server_;
};

TEST_F(ObjectServerTest, AddLookUpAndRemove) {
  VxRef<ParentObject> parent = VxRef<ParentObject>::Adopt(ParentObject::Create(0x500, "Parent"));
  IVxObject* object = parent.Get();
  EXPECT_EQ(parent->RefCount(), 1u);
  ASSERT_EQ(server_->AddObject(0x500, kVxIidObject, object), kVxOk);
  EXPECT_EQ(parent->RefCount(), 2u);  // the server holds one

  struct Case {
    const char* name;
    uint32_t id;
    VxGuid iid;
    VxResult expected;
  };
  const Case cases[] = {
      {"primary", 0x500, kVxIidObject, kVxOk},
      {"another interface of it", 0x500, kVxIidChildContainer, kVxOk},
      {"interface it lacks", 0x500, kVxIidEventLogger, kVxErrNoInterface},
      {"unknown id", 0x501, kVxIidObject, kVxErrNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null start value proves that a failed look-up clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(server_->GetObjectInterface(c.id, c.iid, &out), c.expected);
    if (c.expected >= 0) {
      ASSERT_NE(out, nullptr);
      // A successful look-up gives the caller a reference of its own. Without this release the two
      // successful cases would leave the count at 4, not 2.
      static_cast<IVxUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(parent->RefCount(), 2u);

  // The id is taken even for the same object. Had the refused add kept a reference, the count
  // after the removal below would not be back to 1.
  EXPECT_EQ(server_->AddObject(0x500, kVxIidObject, object), kVxErrAlreadyExists);
  EXPECT_EQ(server_->AddObject(0, kVxIidObject, object), kVxErrInvalidArg);
  EXPECT_EQ(server_->AddObject(0x502, kVxIidObject, nullptr), kVxErrPointer);
  EXPECT_EQ(server_->GetObjectInterface(0x500, kVxIidObject, nullptr), kVxErrPointer);
  EXPECT_TRUE(server_->IsRegistered(0x500));
  EXPECT_EQ(server_->RemoveObject(0x500), kVxOk);
  EXPECT_EQ(server_->RemoveObject(0x500), kVxErrNotFound);
  EXPECT_FALSE(server_->IsRegistered(0x500));
  EXPECT_EQ(parent->RefCount(), 1u);

  // Shutdown releases what is still registered.
  ASSERT_EQ(server_->AddObject(0x600, kVxIidObject, object), kVxOk);
  server_->Shutdown();
  EXPECT_EQ(parent->RefCount(), 1u);
  EXPECT_TRUE(server_->RegisteredIds().empty());
}

TEST_F(ObjectServerTest, CreatesHostObjectsByClassId) {
  constexpr VxGuid kClass = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
  int made = 0;
  server_->RegisterClass(kClass, [&made](const VxGuid& iid, void** out) -> VxResult {
    ++made;
    // Create returns the object with one reference and a successful query adds the caller's. The
    // release drops the first, so after a failed query the object goes away and does not leak.
    ParentObject* p = ParentObject::Create(0, "made");
    const VxResult r = p->QueryInterface(iid, out);
    p->Release();
    return r;
  });
  VxRef<IVxChildContainer> children;
  EXPECT_EQ(server_->CreateObject(kClass, kVxIidChildContainer, children.OutVoid()), kVxOk);
  EXPECT_TRUE(children);
  VxRef<IVxUnknown> none;
  EXPECT_EQ(server_->CreateObject(kClass, kVxIidEventLogger, none.OutVoid()), kVxErrNoInterface);
  EXPECT_FALSE(none);
  EXPECT_EQ(server_->CreateObject(kVxIidObject, kVxIidObject, none.OutVoid()), kVxErrClassNotFound);
  // The factory also ran for the request that ended without an interface, but not for the unknown
  // class id.
  EXPECT_EQ(made, 2);
}

TEST_F(ObjectServerTest, CapturesBothTraces) {
  EXPECT_EQ(server_->Trace(kVxTraceLevelError, "VxSetObjPara failed ('%s' OID 0x%08X) hr = 0x%08X, LEN = %d", "obj",
                           0x1234u, 0x98113705u, 64),
            kVxOk);
  EXPECT_EQ(Masked(kVxTraceMaskLevel2, "cycle %llu <<< hr=0x%08x", 7ull, 0u), kVxOk);
  // A null format is refused and leaves no entry, so two traces remain.
  EXPECT_EQ(server_->Trace(kVxTraceLevelError, nullptr), kVxErrPointer);
  const auto traces = server_->Traces();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].kind, vxhost::TraceKind::kFormatted);
  EXPECT_EQ(traces[0].level, 20u);
  EXPECT_EQ(traces[0].text, "VxSetObjPara failed ('obj' OID 0x00001234) hr = 0x98113705, LEN = 64");
  EXPECT_EQ(traces[1].kind, vxhost::TraceKind::kMasked);
  // For a masked trace the level field holds the mask as it was passed.
  EXPECT_EQ(traces[1].level, 0x82u);
  EXPECT_EQ(traces[1].text, "cycle 7 <<< hr=0x00000000");
  server_->ClearTraces();
  EXPECT_TRUE(server_->Traces().empty());
}

// A comma-decimal locale made with localedef under the build folder (kept
// for later runs), with LOCPATH set before the first look-up since the C
// library remembers a locale it failed to find. False when that fails.
bool UseCommaDecimalLocale() {
  const std::string dir = std::string(ZORVA_BINARY_DIR) + "/test_locales_host";
  // LC_NUMERIC holds the decimal sign, the part this test depends on, so its presence means that
  // an earlier run built the locale.
  if (access((dir + "/de_DE.UTF-8/LC_NUMERIC").c_str(), R_OK) != 0) {
    const std::string command =
        "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
  }
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST_F(ObjectServerTest, TraceIgnoresTheProcessLocale) {
  if (!UseCommaDecimalLocale()) GTEST_SKIP() << "no comma-decimal locale available";
  char check[8];
  std::snprintf(check, sizeof(check), "%.1f", 1.5);
  // Proves that the comma locale is really in force; otherwise the "1.5" below would show nothing.
  ASSERT_STREQ(check, "1,5");
  server_->Trace(kVxTraceLevelError, "%.1f", 1.5);
  // Set back before the check so that later tests in this process format numbers with a point
  // again.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(server_->Traces().back().text, "1.5");
}

}  // namespace
