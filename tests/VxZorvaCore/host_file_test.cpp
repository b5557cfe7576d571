// host_file_test.cpp - file access through the host's file service: path
// prefixes and flag words, open/read/write/flush/close, sizes, the start and
// end of the service interfaces.
#include "VxZorvaCore/host_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VxZorvaCore/host_glue_fixture.h"
#include "support/host_allocator_guard.h"

namespace {

using vxzorva_test::HostGlueTest;

// Drives the HostFile functions against a host rooted in a test folder and compares results,
// recorded opens, open handle counts and file contents. HostFile_Init obtains the file service
// from the server, the other functions share it without being passed it, and HostFile_Release
// gives it up, so each test decides when the service exists. Most tests use the host's own
// service. Those that need a misbehaving one install it before HostFile_Init, because that call is
// what creates the object.
constexpr const char* kFunctionFolder = "Functions/RK52xx-Machine-Learning/";

// Adds to the base host one 8-byte model file in the boot folder and an empty Logs folder for the
// function. The file glue is not started here, so a test can first check the unstarted state or
// swap the service.
class HostFileTest : public HostGlueTest {
 protected:
  void SetUp() override {
    HostGlueTest::SetUp();
    root_.WriteFile("Boot/Models/a.xml", "<model/>");
    root_.MakeFolders(std::string(kFunctionFolder) + "Logs");
  }
  void InitReal() { ASSERT_EQ(HostFile_Init(Server(), nullptr), kVxOk); }
};

TEST_F(HostFileTest, PrefixesAndFlagWords) {
  InitReal();
  struct Case {
    const char* path;
    bool for_reading;
    const char* host_path;  // what the service is asked to open
    uint32_t flags;
    VxResult result;
  };
  // Reading gives 0x11 in the low half of the flag word and writing 0x62. The prefix sets the high
  // half: 0x40000 for the boot folder, 0x70000 for the function folder, nothing without a prefix.
  // Prefixes match in either case, but only when complete and at the start of the path. Host paths
  // are relative to the boot folder, hence the "../" for functions.
  const Case cases[] = {
      {"[%vxbootdir%]Models/a.xml", true, "Models/a.xml", 0x40011, kVxOk},
      {"[%VXMLFUNCDIR%]Logs/x.log", false, "../Functions/RK52xx-Machine-Learning/Logs/x.log", 0x70062, kVxOk},
      {"[%VxMlFuncDir%]Logs/x.log", true, "../Functions/RK52xx-Machine-Learning/Logs/x.log", 0x70011, kVxOk},
      {"[%VXBOOTDIR%]Models/b.xml", false, "Models/b.xml", 0x40062, kVxOk},
      {"Models/a.xml", true, "Models/a.xml", 0x11, kVxOk},
      // Not a prefix: the path goes to the service unchanged.
      {"[%VXBOOT%]Models/a.xml", true, "[%VXBOOT%]Models/a.xml", 0x11, kVxErrNotFound},
      {"[%VXBOOTDIR", true, "[%VXBOOTDIR", 0x11, kVxErrNotFound},
      {"x[%VXBOOTDIR%]a.xml", true, "x[%VXBOOTDIR%]a.xml", 0x11, kVxErrNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Drops the previous row's records, so that exactly one open is expected below.
    host_.Files().ClearOpens();
    HostFile file;
    EXPECT_EQ(HostFile_Open(&file, c.path, c.for_reading), c.result);
    EXPECT_EQ(file.IsOpen(), c.result == kVxOk);
    const std::vector<vxhost::FileOpenRecord> opens = host_.Files().Opens();
    // Refused opens are recorded as well, so the not-found rows can also be checked for path and
    // flags. Asserted because the next lines index the first record.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, c.host_path);
    EXPECT_EQ(opens[0].flags, c.flags);
    if (file.IsOpen()) {
      EXPECT_EQ(HostFile_Close(&file), kVxOk);
    }
  }
  // The function folder prefix lands beside the boot folder.
  EXPECT_EQ(root_.ReadFile(std::string(kFunctionFolder) + "Logs/x.log"), "");
  EXPECT_EQ(root_.ReadFile("Boot/Models/b.xml"), "");
  EXPECT_EQ(OpenHandles(), 0u);
}

TEST_F(HostFileTest, SecondOpenIsRefusedAndKeepsTheFirstHandle) {
  InitReal();
  HostFile file;
  ASSERT_EQ(HostFile_Open(&file, "[%VXBOOTDIR%]Models/a.xml", true), kVxOk);
  // Kept to show that the refused open below neither replaces nor closes this handle.
  const uint64_t first = file.Handle();
  host_.Files().ClearOpens();
  EXPECT_EQ(HostFile_Open(&file, "[%VXMLFUNCDIR%]Logs/y.log", false), kVxErrAlreadyOpen);
  EXPECT_EQ(file.Handle(), first);
  EXPECT_TRUE(host_.Files().Opens().empty());  // the service was not asked
  char buffer[16] = {};
  uint32_t read = 0;
  // Asking for 16 bytes of an 8-byte file succeeds. The count, not the result, tells how much
  // arrived.
  EXPECT_EQ(HostFile_Read(&file, buffer, sizeof(buffer), &read), kVxOk);
  EXPECT_EQ(std::string(buffer, read), "<model/>");
  EXPECT_EQ(HostFile_Close(&file), kVxOk);
  // A closed file has handle 0.
  EXPECT_EQ(file.Handle(), 0u);
  EXPECT_EQ(OpenHandles(), 0u);
}

TEST_F(HostFileTest, WritesFlushesAndReportsShortWrites) {
  InitReal();
  HostFile file;
  ASSERT_EQ(HostFile_Open(&file, "[%VXMLFUNCDIR%]Logs/w.log", false), kVxOk);
  EXPECT_EQ(HostFile_Write(&file, "hello", 5), kVxOk);
  EXPECT_EQ(HostFile_Flush(&file), kVxOk);
  const std::string hundred(100, 'z');
  // The next write takes only 60 of its bytes.
  host_.Files().ShortWrites(1, 60);
  // A partial write is reported as a failure, yet the bytes already taken stay in the file:
  // "hello" and 60 of the 100 letters are read back below.
  EXPECT_EQ(HostFile_Write(&file, hundred.data(), 100), kVxErrBufferTooSmall);
  EXPECT_EQ(HostFile_Close(&file), kVxOk);
  EXPECT_EQ(root_.ReadFile(std::string(kFunctionFolder) + "Logs/w.log"), "hello" + std::string(60, 'z'));

  // A second open for writing empties the file; closed files refuse writes.
  ASSERT_EQ(HostFile_Open(&file, "[%VXMLFUNCDIR%]Logs/w.log", false), kVxOk);
  EXPECT_EQ(HostFile_Close(&file), kVxOk);
  EXPECT_EQ(root_.ReadFile(std::string(kFunctionFolder) + "Logs/w.log"), "");
  // On a closed file a write answers with the same code as a short write, while flush and close
  // report the invalid handle. Callers can't tell the two write failures apart by the result.
  EXPECT_EQ(HostFile_Write(&file, "x", 1), kVxErrBufferTooSmall);
  EXPECT_EQ(HostFile_Flush(&file), kVxErrInvalidHandle);
  EXPECT_EQ(HostFile_Close(&file), kVxErrInvalidHandle);
}

TEST_F(HostFileTest, ShortReadsAreTheCallersToSee) {
  InitReal();
  HostFile file;
  ASSERT_EQ(HostFile_Open(&file, "[%VXBOOTDIR%]Models/a.xml", true), kVxOk);
  // The next read delivers at most 3 bytes.
  host_.Files().ShortReads(1, 3);
  char buffer[16] = {};
  uint32_t read = 99;
  // Unlike a short write, a short read is a success, so a caller that needs all its bytes has to
  // compare the count itself.
  EXPECT_EQ(HostFile_Read(&file, buffer, sizeof(buffer), &read), kVxOk);
  EXPECT_EQ(std::string(buffer, read), "<mo");
  // The count is optional. The file is left open here and closed by its destructor.
  EXPECT_EQ(HostFile_Read(&file, buffer, sizeof(buffer), nullptr), kVxOk);
}

TEST_F(HostFileTest, EveryOperationWithoutTheServiceAnswersNotReady) {
  // Run both with a file never opened and with one that was open when the service went. Either way
  // the answer must be "not ready", so the missing service takes precedence over the state of the
  // handle.
  auto expect_not_ready = [](HostFile* file) {
    char buffer[4];
    uint32_t read = 0;
    uint64_t size = 7;
    EXPECT_EQ(HostFile_Open(file, "[%VXBOOTDIR%]Models/a.xml", true), kVxErrNotReady);
    EXPECT_EQ(HostFile_Read(file, buffer, sizeof(buffer), &read), kVxErrNotReady);
    EXPECT_EQ(HostFile_Write(file, "x", 1), kVxErrNotReady);
    EXPECT_EQ(HostFile_Flush(file), kVxErrNotReady);
    EXPECT_EQ(HostFile_Close(file), kVxErrNotReady);
    EXPECT_EQ(HostFile_GetSize("[%VXBOOTDIR%]Models/a.xml", &size), kVxErrNotReady);
    EXPECT_FALSE(HostFile_IsReady());
  };
  {
    SCOPED_TRACE("before the start");
    HostFile file;
    expect_not_ready(&file);
  }
  {
    SCOPED_TRACE("after the release, with a file left open");
    InitReal();
    HostFile file;
    ASSERT_EQ(HostFile_Open(&file, "[%VXBOOTDIR%]Models/a.xml", true), kVxOk);
    // The file object still believes it is open after this, but its handle belongs to a service
    // that is gone.
    HostFile_Release();
    expect_not_ready(&file);
    // The service closed what was open when its object went.
    EXPECT_EQ(OpenHandles(), 0u);
  }  // and destroying the file with the service gone touches nothing
  HostFile_Release();  // twice is harmless
}

TEST_F(HostFileTest, NullArgumentsAreRefused) {
  InitReal();
  HostFile file;
  uint64_t size = 0;
  char buffer[4];
  EXPECT_EQ(HostFile_Open(nullptr, "[%VXBOOTDIR%]Models/a.xml", true), kVxErrInvalidArg);
  EXPECT_EQ(HostFile_Open(&file, nullptr, true), kVxErrInvalidArg);
  // The null count is allowed, so the refusal here comes from the null file alone.
  EXPECT_EQ(HostFile_Read(nullptr, buffer, sizeof(buffer), nullptr), kVxErrInvalidArg);
  EXPECT_EQ(HostFile_Write(nullptr, "x", 1), kVxErrInvalidArg);
  EXPECT_EQ(HostFile_Flush(nullptr), kVxErrInvalidArg);
  EXPECT_EQ(HostFile_Close(nullptr), kVxErrInvalidArg);
  EXPECT_EQ(HostFile_GetSize(nullptr, &size), kVxErrInvalidArg);
  EXPECT_EQ(HostFile_GetSize("[%VXBOOTDIR%]Models/a.xml", nullptr), kVxErrInvalidArg);
  EXPECT_EQ(HostFile_Init(nullptr, nullptr), kVxOk);  // already running: the server is not needed
  // With the service given up, the same call that succeeded above has to create a new one and so
  // needs a server.
  HostFile_Release();
  EXPECT_EQ(HostFile_Init(nullptr, nullptr), kVxErrInvalidArg);
}

TEST_F(HostFileTest, GetSizeClosesTheFileOnEveryPath) {
  // Must come before HostFile_Init, which asks the server for the service just once.
  UseFaultyFileService();
  ASSERT_EQ(HostFile_Init(Server(), nullptr), kVxOk);
  root_.WriteFile("Boot/empty.bin", "");
  struct Case {
    const char* name;
    const char* path;
    VxResult open_fault, seek_fault, tell_fault;
    VxResult result;
    uint64_t size;
  };
  // kVxOk in a fault column injects nothing. Every failing row expects size 0, as does the empty
  // file, so only the result separates an empty file from a failed query.
  const Case cases[] = {
      {"size", "[%VXBOOTDIR%]Models/a.xml", kVxOk, kVxOk, kVxOk, kVxOk, 8},
      {"empty file", "empty.bin", kVxOk, kVxOk, kVxOk, kVxOk, 0},
      {"missing file", "[%VXBOOTDIR%]Models/none.xml", kVxOk, kVxOk, kVxOk, kVxErrNotFound, 0},
      {"open refused", "[%VXBOOTDIR%]Models/a.xml", kVxErrAccessDenied, kVxOk, kVxOk, kVxErrAccessDenied, 0},
      {"seek fails", "[%VXBOOTDIR%]Models/a.xml", kVxOk, kVxErrIo, kVxOk, kVxErrIo, 0},
      {"tell fails", "[%VXBOOTDIR%]Models/a.xml", kVxOk, kVxOk, kVxErrGeneral, kVxErrGeneral, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control_->ClearOpens();
    // Failures are negative results. One refusal is queued per row and used up by that row's
    // single open.
    if (c.open_fault < 0) control_->FailOpens(1, c.open_fault);
    // Assigned on every row, which also clears the fault set by the row before.
    faults_.seek = c.seek_fault;
    faults_.tell = c.tell_fault;
    // A value no row expects, so a failing call must be seen to overwrite it with 0.
    uint64_t size = 12345;
    EXPECT_EQ(HostFile_GetSize(c.path, &size), c.result);
    EXPECT_EQ(size, c.size);
    // Checked on each row, because a seek or tell that fails comes after a successful open and
    // must still close the file.
    EXPECT_EQ(OpenHandles(), 0u);
    const std::vector<vxhost::FileOpenRecord> opens = control_->Opens();
    ASSERT_EQ(opens.size(), 1u);
    // The high half depends on the path prefix and is masked off.
    EXPECT_EQ(opens[0].flags & 0xFFFFu, 0x11u);  // opened for reading
  }
}

TEST_F(HostFileTest, AFailedStartKeepsNothing) {
  UseFaultyFileService();
  // Each row breaks one stage of the start: creating the object, getting its primary interface,
  // stepping it, or getting its file-system interface.
  struct Case {
    const char* name;
    VxResult create;
    bool no_states;
    VxResult step;
    bool no_file_system;
    VxResult result;
  };
  const Case cases[] = {
      {"class refused", kVxErrClassNotFound, false, kVxOk, false, kVxErrClassNotFound},
      {"no primary interface", kVxOk, true, kVxOk, false, kVxErrNoInterface},
      {"IP fails", kVxOk, false, kVxErrIo, false, kVxErrIo},
      {"no file-system interface", kVxOk, false, kVxOk, true, kVxErrNoInterface},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the counters together with the faults, so created and live count this row only.
    faults_ = vxzorva_test::FileServiceFaults{};
    faults_.create = c.create;
    faults_.no_states = c.no_states;
    faults_.step = c.step;
    faults_.no_file_system = c.no_file_system;
    // The stage's own error must come back unchanged.
    EXPECT_EQ(HostFile_Init(Server(), nullptr), c.result);
    EXPECT_FALSE(HostFile_IsReady());
    EXPECT_EQ(faults_.live, 0);  // the half-made object is gone
    HostFile file;
    uint64_t size = 0;
    EXPECT_EQ(HostFile_Open(&file, "[%VXBOOTDIR%]Models/a.xml", true), kVxErrNotReady);
    EXPECT_EQ(HostFile_GetSize("[%VXBOOTDIR%]Models/a.xml", &size), kVxErrNotReady);

    // Once the host behaves, the next start succeeds; a further one reuses it.
    faults_ = vxzorva_test::FileServiceFaults{};
    ASSERT_EQ(HostFile_Init(Server(), nullptr), kVxOk);
    ASSERT_EQ(HostFile_Init(Server(), nullptr), kVxOk);
    // Both starts succeeded, but the second found the service running and made no new object.
    EXPECT_EQ(faults_.created, 1);
    EXPECT_EQ(HostFile_GetSize("[%VXBOOTDIR%]Models/a.xml", &size), kVxOk);
    EXPECT_EQ(size, 8u);
    HostFile_Release();
    // Release drops the last reference, which destroys the service.
    EXPECT_EQ(faults_.live, 0);
  }
}

TEST_F(HostFileTest, DestroyingAnOpenFileClosesItAndNothingLeaks) {
  InitReal();
  // Opened after the start, so the service's own allocations lie outside what is checked.
  zorva_test::ScopedLeakCheck leaks;
  HostFile* file = new HostFile;
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(HostFile_Open(file, "[%VXMLFUNCDIR%]Logs/d.log", false), kVxOk);
  EXPECT_EQ(OpenHandles(), 1u);
  // The destructor closes the handle, which takes the open count from 1 to 0.
  delete file;
  EXPECT_EQ(OpenHandles(), 0u);

  // Without memory for the host path the open fails cleanly.
  HostFile other;
  {
    zorva_test::ScopedAllocationFailure fail(1);
    EXPECT_EQ(HostFile_Open(&other, "[%VXMLFUNCDIR%]Logs/d.log", false), kVxErrNoMemory);
  }
  // A failed open must leave the object closed, so its destructor has nothing to close.
  EXPECT_FALSE(other.IsOpen());
}

}  // namespace
