// file_service_test.cpp - the file service: paths kept inside the root,
// flag words, seek and tell, and injected faults.
#include "vx_host/file_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_root.h"
#include "vx_host/host_platform.h"

namespace {

using vxhost::VxRef;

// Tests the file service through the interfaces a module uses, against real files in a test
// folder. The fixture starts the platform on that folder, creates the service by class id and
// queries the same object for its seek and state interfaces. A test moves the service to state 2
// with StartService, puts files below the root through root_, opens them by path and flag word,
// and passes the returned handle to reads, writes and seeks. platform_.Files() gives the host's
// side of the same service: recorded opens, the count of open handles and the faults to inject.
class FileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without a root folder or with an unset interface.
    ASSERT_FALSE(root_.Path().empty());
    ASSERT_EQ(platform_.Start(root_.Path()), kVxOk);
    ASSERT_EQ(platform_.Server().CreateObject(kVxClsidFileService, kVxIidFileAccess, files_.OutVoid()), kVxOk);
    ASSERT_EQ(files_->QueryInterface(kVxIidFileSystem, fs_.OutVoid()), kVxOk);
    ASSERT_EQ(files_->QueryInterface(kVxIidObjectStates, object_.OutVoid()), kVxOk);
  }

  // Steps the service to state 2 the way a module does.
  void StartService() { ASSERT_EQ(object_->SetObjState(kVxStateP, &platform_.Server(), nullptr), kVxOk); }

  // Reads once, up to 256 bytes, and cuts the string to the reported count, so "abc" comes back
  // with length 3 and a longer file would be cut. The check is an EXPECT because ASSERT needs a
  // function that returns void.
  std::string ReadAll(uint64_t handle) {
    std::string out(256, '\0');
    uint32_t got = 0;
    EXPECT_EQ(files_->Read(handle, &out[0], 256, &got), kVxOk);
    out.resize(got);
    return out;
  }

  // Members are destroyed in reverse order, so the interface references go first, then the
  // platform, then the root folder they work on. Keep this order.
  vxhost_test::TestRoot root_;
  vxhost::HostPlatform platform_;
  VxRef<IVxFileAccess> files_;
  VxRef<IVxFileSystem> fs_;
  VxRef<IVxObject> object_;
};

TEST_F(FileServiceTest, OpenNeedsTheServiceInState2) {
  root_.WriteFile("Boot/a.txt", "abc");
  // Starts at 7 so that the 0 expected below proves a refused open clears the handle.
  uint64_t handle = 7;
  EXPECT_EQ(files_->Open("a.txt", kVxFileOpenRead, &handle), kVxErrWrongState);
  EXPECT_EQ(handle, 0u);
  StartService();
  ASSERT_EQ(files_->Open("a.txt", kVxFileOpenRead, &handle), kVxOk);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(ReadAll(handle), "abc");
  EXPECT_EQ(files_->Close(handle), kVxOk);
}

// Every path resolves against <root>/Boot and must stay below <root>.
TEST_F(FileServiceTest, PathsStayInsideTheRoot) {
  StartService();
  root_.WriteFile("x", "top");
  root_.WriteFile("Boot/Models/a.xml", "model");
  root_.WriteFile("Functions/f.txt", "function");
  // This folder must exist for the "a/../.." cases: a missing folder is an error even when the
  // next part steps back out of it, as "none/../Models/a.xml" shows.
  root_.MakeFolders("Boot/a");
  root_.MakeFolders("Functions/RK52xx-Machine-Learning/Logs");
  // The file lies beside the root and its name begins with the root's full path, so a resolver
  // that compared plain string prefixes would wrongly accept it.
  const std::string outside = root_.Path() + "_outside.txt";
  std::FILE* f = std::fopen(outside.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("secret", f);
  std::fclose(f);
  ASSERT_EQ(symlink(outside.c_str(), root_.At("Boot/out").c_str()), 0);
  // A relative link counts from the folder that holds it: from Boot, "../.." is the parent of the
  // root. "up/x" must therefore be denied although the root has an x of its own.
  ASSERT_EQ(symlink("../..", root_.At("Boot/up").c_str()), 0);
  ASSERT_EQ(symlink("../Functions/f.txt", root_.At("Boot/in").c_str()), 0);
  ASSERT_EQ(symlink(root_.At("Functions").c_str(), root_.At("Boot/fn").c_str()), 0);
  ASSERT_EQ(symlink("loop", root_.At("Boot/loop").c_str()), 0);
  // A plain read open of a pipe waits until a writer appears. None comes here, so a service that
  // waited would hang the test.
  ASSERT_EQ(mkfifo(root_.At("Boot/pipe").c_str(), 0644), 0);

  struct Case {
    const char* name;
    const char* path;
    uint32_t flags;
    VxResult expected;
    const char* resolved;  // below the root, for successful opens
  };
  // The walk starts in Boot. "a/../../x" goes to Boot/a, Boot, the root and then x, which is
  // allowed; one more ".." leaves the root and is denied. A lone ".." stays inside but names a
  // folder, so it is an invalid argument and not a denial.
  const Case cases[] = {
      {"plain", "Models/a.xml", kVxFileOpenRead, kVxOk, "Boot/Models/a.xml"},
      {"backslashes", "Models\\a.xml", kVxFileOpenRead, kVxOk, "Boot/Models/a.xml"},
      {"dots inside", "./Models/../Models/a.xml", kVxFileBootFolder | kVxFileOpenRead, kVxOk, "Boot/Models/a.xml"},
      {"function folder", "../Functions/f.txt", kVxFileFunctionFolder | kVxFileOpenRead, kVxOk, "Functions/f.txt"},
      {"log file", "../Functions/RK52xx-Machine-Learning/Logs/x.log", kVxFileFunctionFolder | kVxFileOpenWrite, kVxOk,
       "Functions/RK52xx-Machine-Learning/Logs/x.log"},
      {"dot-dot is the root folder", "..", kVxFileOpenRead, kVxErrInvalidArg, nullptr},
      {"dot-dot twice", "../..", kVxFileOpenRead, kVxErrAccessDenied, nullptr},
      {"down and up to the root", "a/../../x", kVxFileOpenRead, kVxOk, "x"},
      {"down and up past the root", "a/../../../x", kVxFileOpenRead, kVxErrAccessDenied, nullptr},
      {"up past the root", "../../etc/passwd", kVxFileOpenRead, kVxErrAccessDenied, nullptr},
      {"absolute", "/etc/passwd", kVxFileOpenRead, kVxErrAccessDenied, nullptr},
      {"absolute backslash", "\\etc\\passwd", kVxFileOpenRead, kVxErrAccessDenied, nullptr},
      {"drive letter", "C:/temp/Mytest.xml", kVxFileOpenRead, kVxErrAccessDenied, nullptr},
      {"symlink out", "out", kVxFileOpenRead, kVxErrAccessDenied, nullptr},
      {"relative symlink up", "up/x", kVxFileOpenRead, kVxErrAccessDenied, nullptr},
      {"symlink within", "in", kVxFileOpenRead, kVxOk, "Functions/f.txt"},
      {"absolute symlink within", "fn/f.txt", kVxFileOpenRead, kVxOk, "Functions/f.txt"},
      {"symlink loop", "loop", kVxFileOpenRead, kVxErrInvalidArg, nullptr},
      {"missing file", "none.txt", kVxFileOpenRead, kVxErrNotFound, nullptr},
      {"missing folder then up", "none/../Models/a.xml", kVxFileOpenRead, kVxErrNotFound, nullptr},
      {"empty", "", kVxFileOpenRead, kVxErrInvalidArg, nullptr},
      {"folder", "Models", kVxFileOpenRead, kVxErrInvalidArg, nullptr},
      {"pipe does not block", "pipe", kVxFileOpenRead, kVxErrInvalidArg, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the record so that the count of 1 below covers this case alone.
    platform_.Files().ClearOpens();
    uint64_t handle = 0;
    EXPECT_EQ(files_->Open(c.path, c.flags, &handle), c.expected);
    const auto opens = platform_.Files().Opens();
    // Refused opens are recorded too, with the path as the caller wrote it, backslashes included.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, c.path);
    EXPECT_EQ(opens[0].flags, c.flags);
    // Result codes from 0 up mean success. The resolved path is compared only here because it is
    // null in the refused cases.
    if (c.expected >= 0) {
      EXPECT_NE(handle, 0u);
      EXPECT_EQ(opens[0].resolved, c.resolved);
      EXPECT_EQ(files_->Close(handle), kVxOk);
    } else {
      EXPECT_EQ(handle, 0u);
    }
  }
  // The successful opens were closed in the loop, so 0 shows that the refused ones left no handle
  // behind.
  EXPECT_EQ(platform_.Files().OpenHandles(), 0u);
  unlink(outside.c_str());
}

TEST_F(FileServiceTest, FlagWordsChooseAccess) {
  StartService();
  root_.WriteFile("Boot/a.txt", "old content");
  struct Case {
    const char* name;
    uint32_t flags;
    VxResult expected;
  };
  // A valid read request does not rescue a word with an unknown bit or folder class, and bits that
  // contradict each other are refused, not resolved in favour of one.
  const Case cases[] = {
      {"read", kVxFileOpenRead, kVxOk},
      {"read with boot folder", kVxFileBootFolder | kVxFileOpenRead, kVxOk},
      {"no access bit", kVxFileOpenExisting, kVxErrInvalidArg},
      {"unknown bit", kVxFileOpenRead | 0x100, kVxErrInvalidArg},
      {"unknown folder class", 0x10000 | kVxFileOpenRead, kVxErrInvalidArg},
      {"truncate without write", kVxFileRead | kVxFileTruncate, kVxErrInvalidArg},
      {"existing and create", kVxFileWrite | kVxFileOpenExisting | kVxFileCreate, kVxErrInvalidArg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t handle = 0;
    EXPECT_EQ(files_->Open("a.txt", c.flags, &handle), c.expected);
    // Tests the handle and not the expected result, so an open that succeeds by mistake is still
    // closed before the next case.
    if (handle != 0) {
      EXPECT_EQ(files_->Close(handle), kVxOk);
    }
  }

  // A read-only handle cannot write; a write open truncates and creates.
  uint64_t handle = 0;
  ASSERT_EQ(files_->Open("a.txt", kVxFileOpenRead, &handle), kVxOk);
  // The 99 makes sure that the 0 below was stored by the failed write.
  uint32_t written = 99;
  EXPECT_EQ(files_->Write(handle, "x", 1, &written), kVxErrIo);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(files_->Close(handle), kVxOk);
  // The old text shows the truncation: writing "new" over "old content" without it would leave
  // "new content".
  ASSERT_EQ(files_->Open("a.txt", kVxFileOpenWrite, &handle), kVxOk);
  EXPECT_EQ(files_->Write(handle, "new", 3, &written), kVxOk);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(files_->Flush(handle), kVxOk);
  EXPECT_EQ(files_->Close(handle), kVxOk);
  EXPECT_EQ(root_.ReadFile("Boot/a.txt"), "new");
  // A write open creates the file itself but not a folder on the way to it.
  ASSERT_EQ(files_->Open("Logs/created.log", kVxFileOpenWrite, &handle), kVxErrNotFound);  // no Logs folder
  ASSERT_EQ(files_->Open("created.log", kVxFileOpenWrite, &handle), kVxOk);
  EXPECT_EQ(files_->Close(handle), kVxOk);
  EXPECT_EQ(root_.ReadFile("Boot/created.log"), "");
}

TEST_F(FileServiceTest, SeekTellAndHandles) {
  StartService();
  root_.WriteFile("Boot/m.bin", std::string(1000, 'm'));
  uint64_t handle = 0;
  ASSERT_EQ(files_->Open("m.bin", kVxFileOpenRead, &handle), kVxOk);
  uint64_t position = 0;
  EXPECT_EQ(fs_->Seek(handle, 0, kVxSeekEnd, &position), kVxOk);
  EXPECT_EQ(position, 1000u);
  EXPECT_EQ(fs_->Tell(handle, &position), kVxOk);
  EXPECT_EQ(position, 1000u);
  // 1000 - 10 = 990, which leaves exactly the 10 bytes that the read below delivers.
  EXPECT_EQ(fs_->Seek(handle, -10, kVxSeekCurrent, &position), kVxOk);
  EXPECT_EQ(position, 990u);
  // A target before byte 0 is refused and the position stays at 990; otherwise the next read would
  // not return 10 bytes.
  EXPECT_EQ(fs_->Seek(handle, -1, kVxSeekBegin, nullptr), kVxErrInvalidArg);
  EXPECT_EQ(fs_->Seek(handle, 0, 3, nullptr), kVxErrInvalidArg);
  char buffer[20];
  uint32_t got = 0;
  EXPECT_EQ(files_->Read(handle, buffer, sizeof(buffer), &got), kVxOk);
  EXPECT_EQ(got, 10u);  // up to the end
  // Reading at the end succeeds with a count of 0, so callers must detect the end by the count and
  // not by the result.
  EXPECT_EQ(files_->Read(handle, buffer, sizeof(buffer), &got), kVxOk);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(platform_.Files().OpenHandles(), 1u);
  EXPECT_EQ(files_->Close(handle), kVxOk);

  // A closed (or never opened) handle is refused everywhere.
  EXPECT_EQ(files_->Close(handle), kVxErrInvalidHandle);
  EXPECT_EQ(files_->Read(handle, buffer, 1, &got), kVxErrInvalidHandle);
  EXPECT_EQ(files_->Write(handle, buffer, 1, &got), kVxErrInvalidHandle);
  EXPECT_EQ(files_->Flush(handle), kVxErrInvalidHandle);
  EXPECT_EQ(fs_->Tell(handle, &position), kVxErrInvalidHandle);
  // 0 is what a refused open stores, so it must not work as a handle.
  EXPECT_EQ(fs_->Seek(0, 0, kVxSeekBegin, nullptr), kVxErrInvalidHandle);

  // Files left open are closed with the service object.
  ASSERT_EQ(files_->Open("m.bin", kVxFileOpenRead, &handle), kVxOk);
  EXPECT_EQ(platform_.Files().OpenHandles(), 1u);
  // The three references point to one object, which lives until the last is dropped; only then do
  // its files close.
  files_.Reset();
  fs_.Reset();
  object_.Reset();
  EXPECT_EQ(platform_.Files().OpenHandles(), 0u);
}

TEST_F(FileServiceTest, InjectedFaults) {
  StartService();
  root_.WriteFile("Boot/data.bin", "0123456789");

  // Failing opens: the given count, with the given result, then normal again.
  platform_.Files().FailOpens(2, kVxErrAccessDenied);
  uint64_t handle = 0;
  // The file exists and opened files need nothing else here, so this refusal comes from the
  // injected fault.
  EXPECT_EQ(files_->Open("data.bin", kVxFileOpenRead, &handle), kVxErrAccessDenied);
  EXPECT_EQ(files_->Open("data.bin", kVxFileOpenRead, &handle), kVxErrAccessDenied);
  EXPECT_EQ(handle, 0u);
  ASSERT_EQ(files_->Open("data.bin", kVxFileOpenRead, &handle), kVxOk);

  // A short read delivers fewer bytes with success; the next read goes on.
  platform_.Files().ShortReads(1, 3);
  char buffer[16] = {};
  uint32_t got = 0;
  EXPECT_EQ(files_->Read(handle, buffer, 10, &got), kVxOk);
  EXPECT_EQ(got, 3u);
  // 7 bytes for a request of 10 is the end of the file and not a second fault: 3 + 7 = 10. Reading
  // 10 at offset 3 needs 13 of the buffer's 16 bytes.
  EXPECT_EQ(files_->Read(handle, buffer + 3, 10, &got), kVxOk);
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(files_->Close(handle), kVxOk);

  // A short write writes and reports only part of the data.
  ASSERT_EQ(files_->Open("out.bin", kVxFileOpenWrite, &handle), kVxOk);
  platform_.Files().ShortWrites(1, 60);
  const std::string hundred(100, 'w');
  uint32_t written = 0;
  EXPECT_EQ(files_->Write(handle, hundred.data(), 100, &written), kVxOk);
  EXPECT_EQ(written, 60u);
  // The fault covered one write, so this one is complete. It sends the whole block again, not the
  // 40 missing bytes, hence 60 + 100 = 160 in the file.
  EXPECT_EQ(files_->Write(handle, hundred.data(), 100, &written), kVxOk);
  EXPECT_EQ(written, 100u);
  EXPECT_EQ(files_->Close(handle), kVxOk);
  EXPECT_EQ(root_.ReadFile("Boot/out.bin").size(), 160u);

  // Cleared faults no longer apply.
  platform_.Files().FailOpens(5, kVxErrIo);
  // Five failures are still pending here, so without the clearing the next open would fail.
  platform_.Files().ClearFaults();
  ASSERT_EQ(files_->Open("data.bin", kVxFileOpenRead, &handle), kVxOk);
  EXPECT_EQ(files_->Close(handle), kVxOk);
}

}  // namespace
