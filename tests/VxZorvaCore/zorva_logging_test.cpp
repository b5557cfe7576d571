// zorva_logging_test.cpp - the log file: header and entry bytes, replay,
// levels, second PS, PI and a later PS, failures, threads.
#include "VxZorvaCore/zorva_logging.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VxZorvaCore/host_glue_fixture.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/core/cpu_identification.h"
#include "zorva_core/core/library_version.h"
#include "zorva_core/core/log_capture.h"

namespace {

// Compares the log file's text with text built here, and checks what a failed or repeated start
// leaves behind. Messages enter a message log shared by the whole process.
// InitializeFileLogging_DuringPS gives that log a lock, opens the file, writes the header, replays
// earlier entries and passes on later ones. ShutdownFileLogging_DuringPI writes a last line,
// closes the file and ends the message log. Host time and processor are faked so the text is
// predictable, and because log, file glue and processor source are shared, each test must put them
// back.
constexpr const char* kLogFile = "Functions/RK52xx-Machine-Learning/Logs/zorva.log";
// Its 24 characters fit the 48-byte brand text, and the header's CPU line must show them
// unchanged.
constexpr const char* kBrand = "Fake Processor @ 3.00GHz";
// 2022-06-08 13:45:10.123 and 2024-02-29 12:34:56.789 (plus 0.9999 ms).
constexpr uint64_t kHeaderTicks = 132991695101230000ull;
// The 9999 ticks at the end must be cut off. Rounding would make the stamp end in .790.
constexpr uint64_t kLeapDayTicks = 133536836967899999ull;
// Spelled out and not computed, so an error in the date conversion shows as a difference in text.
constexpr const char* kHeaderStamp = "2022/06/08 13:45:10.123";
constexpr const char* kLeapDayStamp = "2024/02/29 12:34:56.789";

// Bits for leaf 1, register ECX. Those on the next line belong to leaf 7, register EBX, and the
// two sets are passed to the fake separately.
constexpr uint32_t kSSE3 = 1u << 0, kFMA = 1u << 12, kOSXSAVE = 1u << 27, kAVX = 1u << 28;
constexpr uint32_t kAVX2 = 1u << 5, kAVX512F = 1u << 16;

// A processor with the chosen leaf-1 ECX, leaf-7 EBX and XCR0, the brand
// text above, and no cache leaves.
class FakeCpu : public CpuidSource {
 public:
  FakeCpu(uint32_t leaf1_ecx, uint32_t leaf7_ebx, uint64_t xcr0) : ecx_(leaf1_ecx), ebx_(leaf7_ebx), xcr0_(xcr0) {
    // strncpy fills the rest of the 48 bytes with zeros, which ends the text for whoever joins the
    // three brand leaves.
    std::strncpy(brand_, kBrand, sizeof(brand_));
  }
  // Registers are in the order EAX, EBX, ECX, EDX. A leaf not handled below answers all zeros,
  // which is how the fake reports no caches.
  void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 0) {
      // The highest basic leaf. It has to reach 7 for the AVX2 and AVX-512 bits to be asked for.
      regs[0] = 7;
      // The vendor text is spread over EBX, EDX and ECX in that order, hence the indices 1, 3, 2.
      std::memcpy(&regs[1], "Genu", 4);
      std::memcpy(&regs[3], "ineI", 4);
      std::memcpy(&regs[2], "ntel", 4);
    } else if (leaf == 1) {
      regs[2] = ecx_;
    } else if (leaf == 7 && subleaf == 0) {
      regs[1] = ebx_;
    } else if (leaf == 0x80000000u) {
      // The highest extended leaf, which announces the three brand leaves below.
      regs[0] = 0x80000004u;
    } else if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
      // Each brand leaf carries 16 bytes in its four registers: 0x80000003 returns bytes 16 to 31.
      std::memcpy(regs, brand_ + 16 * (leaf - 0x80000002u), 16);
    }
  }
  uint64_t Xgetbv(uint32_t) override { return xcr0_; }

 private:
  uint32_t ecx_, ebx_;
  uint64_t xcr0_;
  char brand_[48] = {};
};

// Builds the banner with the library's own function, because it contains the build's compile date.
// A header comparison therefore can't catch a wrong banner, so the first test checks its wording
// separately.
std::string Banner() {
  char banner[1024];
  PrintLibraryBanner(banner, sizeof(banner), 3, true, 0);
  return banner;
}

// Ends with an empty line. As each entry starts with its own line break, two empty lines separate
// the header from the first entry.
std::string ExpectedHeader(const std::string& supporting, const std::string& stamp) {
  return "Orbelund Zorva log file\n***********************\n" + Banner() + "\nCPU: " + kBrand +
         "\nsupporting: " + supporting + "\nlog created at " + stamp + "\n\n";
}

void Log(int32_t level, mlReturnCode code, const char* message, const void* instance = nullptr) {
  mlLog_Message(level, code, message, "Test::Step", "step.cpp", 42, instance, 0);
}

// What the module does around the file logging: a message log made when an
// object is constructed, callback level info at PS, the file glue started.
class LogFileTest : public vxzorva_test::HostGlueTest {
 protected:
  // The base part comes first because it starts the host whose clock is fixed here. The Logs
  // folder has to be made, as opening the log file does not create it.
  void SetUp() override {
    HostGlueTest::SetUp();
    root_.MakeFolders("Functions/RK52xx-Machine-Learning/Logs");
    host_.Rt().FixTime(kHeaderTicks);
    UseCpu(kSSE3 | kFMA | kOSXSAVE | kAVX, kAVX2, 0x7);
    // Removes any log left by an earlier test, so that entry numbers start at 1.
    mlLog_DestroyLogger();
    ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);
    mlLog_SetCallbackLevel(ML_LOG_LEVEL_INFO);
    ASSERT_EQ(HostFile_Init(Server(), nullptr), kVxOk);
  }
  // Undoes SetUp from the top down. File logging ends while the file glue still runs, since it has
  // a last line to write and a file to close.
  void TearDown() override {
    CZorvaLogging::ShutdownFileLogging_DuringPI();
    mlLog_DestroyLogger();
    HostFile_Release();
    // The source points into cpu_, which is destroyed with the fixture, so it must be detached
    // before that.
    SetCpuidSource(nullptr);
    ResetCpuFeatureTests();
    HostGlueTest::TearDown();
  }

  // Replacing cpu_ destroys the fake set before, so the new one is installed at once. The feature
  // tests are reset last, to be answered by the new processor.
  void UseCpu(uint32_t ecx, uint32_t ebx, uint64_t xcr0) {
    cpu_.reset(new FakeCpu(ecx, ebx, xcr0));
    SetCpuidSource(cpu_.get());
    ResetCpuFeatureTests();
  }
  // kZorvaLogFilePath names the file through the function folder prefix. On the host it is the
  // file at kLogFile.
  VxResult Activate() { return CZorvaLogging::InitializeFileLogging_DuringPS(kZorvaLogFilePath, Server(), nullptr); }
  std::string LogText() { return root_.ReadFile(kLogFile); }

  std::unique_ptr<FakeCpu> cpu_;
};

// The number in each trailing comment is the entry's number in the log. Hidden messages use up a
// number too, so the file shows 1, 3, 4, 5 and 7.
TEST_F(LogFileTest, HeaderAndEntriesByteForByte) {
  Log(ML_LOG_LEVEL_INFO, ZORVA_OK, "before");                    // 1: replayed
  Log(ML_LOG_LEVEL_VERBOSE, ZORVA_OK, "hidden");                 // 2: above the level
  Log(ML_LOG_LEVEL_WARNING, ZORVA_ERROR_INVALID_PARAMETERS, "careful",
      reinterpret_cast<const void*>(0x1234));                    // 3: replayed
  ASSERT_EQ(Activate(), kVxOk);                                  // 4: "File logging activated."
  EXPECT_TRUE(CZorvaLogging::IsFileLoggingActive());
  // Moves the clock only after the start, so the header and the replayed entries carry the first
  // stamp and later entries the second.
  host_.Rt().FixTime(kLeapDayTicks);
  Log(ML_LOG_LEVEL_INFO, ZORVA_OK, "after");                     // 5
  Log(ML_LOG_LEVEL_VERBOSE, ZORVA_OK, "hidden too");             // 6
  Log(ML_LOG_LEVEL_ERROR, ZORVA_ERROR_FILE_NOT_FOUND, "");       // 7

  const std::string at_start = std::string("\n") + kHeaderStamp + " - ";
  const std::string later = std::string("\n") + kLeapDayStamp + " - ";
  // Info entries show only their text. Warnings and errors add the code's name, the instance as 16
  // hex digits and the source position. With an empty message, as in entry 7, the colon after the
  // code's name is dropped as well.
  std::string expected = ExpectedHeader("FPU SSE3 AVX FMA3", kHeaderStamp) +                             //
                         at_start + "   1 @ 00 - Info:    before" +                                          //
                         at_start + "   3 @ 00 - Warning: ZORVA_ERROR_INVALID_PARAMETERS:  careful   " +      //
                         "[instance 0x0000000000001234  / function \"Test::Step\" in \"step.cpp\" line 42]" +  //
                         at_start + "   4 @ 00 - Info:    File logging activated." +                         //
                         later + "   5 @ 00 - Info:    after" +                                              //
                         later + "   7 @ 00 - ERROR:   ZORVA_ERROR_FILE_NOT_FOUND   " +                      //
                         "[instance 0x0000000000000000  / function \"Test::Step\" in \"step.cpp\" line 42]";
  EXPECT_EQ(LogText(), expected);

  // The banner is the detailed multi-line one.
  EXPECT_EQ(Banner().rfind("Orbelund Zorva 3.1.220704.0 for Vantrel UM (x64)/Release\ncompiled on ", 0), 0u);
  EXPECT_NE(Banner().find("\nusing "), std::string::npos);

  // PI writes its own line last, and nothing after it reaches the file.
  EXPECT_EQ(CZorvaLogging::ShutdownFileLogging_DuringPI(), kVxOk);
  // The closing line is an ordinary entry: it takes the next number, 8, and the current time.
  expected += later + "   8 @ 00 - Info:    Shutting down logging system.";
  EXPECT_EQ(LogText(), expected);
  EXPECT_FALSE(CZorvaLogging::IsFileLoggingActive());
  EXPECT_EQ(host_.Rt().LiveCriticalSections(), 0);
  EXPECT_EQ(OpenHandles(), 0u);
  ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);  // the next object's log
  // An error passes the level filter, so only the ended file logging keeps it out of the file.
  Log(ML_LOG_LEVEL_ERROR, ZORVA_ERROR_GENERIC, "nowhere");
  EXPECT_EQ(CZorvaLogging::ShutdownFileLogging_DuringPI(), kVxOk);  // a second PI does nothing
  EXPECT_EQ(LogText(), expected);
}

TEST_F(LogFileTest, SupportingLineNamesUsableExtensions) {
  struct Case {
    const char* name;
    uint32_t ecx, ebx;
    uint64_t xcr0;
    const char* supporting;
  };
  const uint32_t avx_ecx = kSSE3 | kOSXSAVE | kAVX;
  // XCR0 decides what is usable: with 0x3 the AVX and FMA bits of the processor are ignored, with
  // 0x7 they count, and the AVX-512 row has 0xE7. FPU is printed even when all feature bits are 0.
  // AVX2 has no name of its own in the line, so the rows that set it still print only AVX.
  const Case cases[] = {
      {"none", 0, 0, 0, "FPU"},
      {"SSE3 only", kSSE3, 0, 0, "FPU SSE3"},
      {"AVX without OS support", avx_ecx | kFMA, kAVX2, 0x3, "FPU SSE3"},
      {"AVX2 and FMA, no AVX-512", avx_ecx | kFMA, kAVX2, 0x7, "FPU SSE3 AVX FMA3"},
      {"AVX2 without FMA", avx_ecx, kAVX2, 0x7, "FPU SSE3 AVX"},
      {"AVX-512F", avx_ecx | kFMA, kAVX2 | kAVX512F, 0xE7, "FPU SSE3 AVX FMA3 AVX512F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCpu(c.ecx, c.ebx, c.xcr0);
    // The shutdown at the end of a row also ends the message log. A new one makes the activation
    // entry number 1 again.
    ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);
    ASSERT_EQ(Activate(), kVxOk);
    EXPECT_EQ(LogText(), ExpectedHeader(c.supporting, kHeaderStamp) + "\n" + kHeaderStamp +
                             " -    1 @ 00 - Info:    File logging activated.");
    // Without this the next row would share the running file and keep the old header.
    ASSERT_EQ(CZorvaLogging::ShutdownFileLogging_DuringPI(), kVxOk);
  }
}

TEST_F(LogFileTest, SecondPSSharesTheRunningFile) {
  ASSERT_EQ(Activate(), kVxOk);
  Log(ML_LOG_LEVEL_INFO, ZORVA_OK, "first object");
  const std::string before = LogText();
  // A different time makes any header or entry written by the second start stand out.
  host_.Rt().FixTime(kLeapDayTicks);
  // While a file is running, a further start succeeds but its path is ignored.
  EXPECT_EQ(CZorvaLogging::InitializeFileLogging_DuringPS("[%VXMLFUNCDIR%]Logs/other.log", Server(), nullptr), kVxOk);
  EXPECT_EQ(LogText(), before);  // no second header, nothing emptied
  EXPECT_EQ(root_.ReadFile("Functions/RK52xx-Machine-Learning/Logs/other.log"), "");
  Log(ML_LOG_LEVEL_INFO, ZORVA_OK, "second object");
  // Number 3 follows the activation entry and the first object's message, so the second start
  // added no entry of its own.
  EXPECT_EQ(LogText(), before + "\n" + kLeapDayStamp + " -    3 @ 00 - Info:    second object");
  EXPECT_EQ(host_.Rt().LiveCriticalSections(), 1);
  EXPECT_EQ(OpenHandles(), 1u);
}

TEST_F(LogFileTest, PSAfterPIStartsAgainOnANewLog) {
  ASSERT_EQ(Activate(), kVxOk);
  ASSERT_EQ(CZorvaLogging::ShutdownFileLogging_DuringPI(), kVxOk);
  EXPECT_FALSE(mlLog_WithLog([](mlMessageLog*, void*) {}, nullptr));  // PI ended the message log

  // An object that already passed its construction runs PS again: the file
  // is started afresh and receives its entries, up to info.
  host_.Rt().FixTime(kLeapDayTicks);
  // Also makes a new message log, since none exists at this point. Its numbering starts again at
  // 1.
  ASSERT_EQ(Activate(), kVxOk);
  Log(ML_LOG_LEVEL_VERBOSE, ZORVA_OK, "not written");
  Log(ML_LOG_LEVEL_INFO, ZORVA_OK, "again");
  const std::string at = std::string("\n") + kLeapDayStamp + " - ";
  // The comparison covers the whole file, so the text of the first run must be gone. The hidden
  // verbose message accounts for the missing number 2.
  EXPECT_EQ(LogText(), ExpectedHeader("FPU SSE3 AVX FMA3", kLeapDayStamp) + at +
                           "   1 @ 00 - Info:    File logging activated." + at + "   3 @ 00 - Info:    again");
}

TEST_F(LogFileTest, MissingLogFolderLeavesLoggingOffWithAWarning) {
  // Opening for writing creates the file but not its folder, so the start will fail with "not
  // found".
  std::system(("rm -rf '" + root_.At("Functions/RK52xx-Machine-Learning/Logs") + "'").c_str());
  mlLog_DestroyLogger();  // the capture below makes and ends its own
  zorva_test::ScopedLeakCheck leaks;
  zorva_test::LogCapture capture;
  EXPECT_EQ(Activate(), kVxErrNotFound);
  EXPECT_FALSE(CZorvaLogging::IsFileLoggingActive());
  ASSERT_EQ(capture.Entries().size(), 1u);
  // A missing folder is only a warning. Other reasons for a failed open give the same code at
  // error level, as the failure table further down shows.
  EXPECT_EQ(capture.Entries()[0].level, ML_LOG_LEVEL_WARNING);
  EXPECT_EQ(capture.Entries()[0].code, ZORVA_ERROR_FILE_COULD_NOT_BE_OPENED);
  EXPECT_EQ(capture.Entries()[0].function, "CZorvaLogging::InitializeFileLogging_DuringPS");
  EXPECT_NE(capture.Entries()[0].message.find("'[%VXMLFUNCDIR%]Logs/zorva.log'"), std::string::npos);
  // The message log keeps its lock: tasks log through it, file or not.
  EXPECT_EQ(host_.Rt().LiveCriticalSections(), 1);
  EXPECT_EQ(OpenHandles(), 0u);
  EXPECT_TRUE(HostFile_IsReady());  // the model reader still has its file glue
  // The message log carries on in memory.
  Log(ML_LOG_LEVEL_INFO, ZORVA_OK, "still logged");
  // The warning of the failed start and the message just logged.
  EXPECT_EQ(capture.Entries().size(), 2u);
  // The PI of the last object takes the lock away.
  EXPECT_EQ(CZorvaLogging::ShutdownFileLogging_DuringPI(), kVxOk);
  EXPECT_EQ(host_.Rt().LiveCriticalSections(), 0);
}

// Without its file the message log still takes entries from many threads:
// the lock serialises them as it does with a file.
TEST_F(LogFileTest, WithoutItsFileEntriesFromManyThreadsAreAllKept) {
  std::system(("rm -rf '" + root_.At("Functions/RK52xx-Machine-Learning/Logs") + "'").c_str());
  ASSERT_EQ(Activate(), kVxErrNotFound);
  constexpr int kThreads = 6;
  constexpr int kEntries = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEntries; ++i) Log(ML_LOG_LEVEL_ERROR, ZORVA_ERROR_GENERIC, "from a task");
    });
  }
  for (std::thread& t : threads) t.join();
  mlVector<mlString> messages;
  // Asks for error level, so the warning from the failed start is not among the 6 * 150 = 900
  // messages.
  ASSERT_EQ(mlLog_GetMessages(messages, ML_LOG_LEVEL_ERROR, false), ZORVA_OK);
  EXPECT_EQ(messages.Count(), static_cast<uint64_t>(kThreads * kEntries));
}

TEST_F(LogFileTest, FailuresLogTheirReasonAndLeaveNothing) {
  // A row injects its failure either through fault, run just before the start, or through
  // fail_allocation. Each must give its own result and exactly one log entry.
  struct Case {
    const char* name;
    std::function<void()> fault;
    int fail_allocation;  // the n-th host allocation of the start fails (0: none)
    VxResult result;
    int32_t level;
    mlReturnCode code;
    std::string message;
  };
  const std::string open_failed = "Cannot open ZORVA log file '[%VXMLFUNCDIR%]Logs/zorva.log' for writing.";
  // The faulty file service comes last: from then on the glue uses it.
  const std::vector<Case> cases = {
      {"no clock or critical sections", [this] { host_.Server().RemoveObject(kVxRtSystemObjectId); }, 0,
       kVxErrGeneral, ML_LOG_LEVEL_ERROR, ZORVA_ERROR_GENERIC, "Could not create a critical section instance."},
      {"no memory for the lock", nullptr, 1, kVxErrGeneral, ML_LOG_LEVEL_ERROR, ZORVA_ERROR_GENERIC,
       "Could not create a critical section instance."},
      {"no memory for the callback record", nullptr, 2, kVxErrNoMemory, ML_LOG_LEVEL_ERROR, ZORVA_ERROR_GENERIC,
       "Could not allocate memory for logging file callback."},
      {"no memory for the instance", nullptr, 3, kVxErrNoMemory, ML_LOG_LEVEL_ERROR, ZORVA_ERROR_GENERIC,
       "Could not allocate memory for logging file system instance."},
      {"no memory for the path", nullptr, 4, kVxErrNoMemory, ML_LOG_LEVEL_ERROR, ZORVA_ERROR_FILE_COULD_NOT_BE_OPENED,
       open_failed},
      {"open refused", [this] { host_.Files().FailOpens(1, kVxErrAccessDenied); }, 0, kVxErrAccessDenied,
       ML_LOG_LEVEL_ERROR, ZORVA_ERROR_FILE_COULD_NOT_BE_OPENED, open_failed},
      {"header cut short", [this] { host_.Files().ShortWrites(1, 10); }, 0, kVxErrBufferTooSmall, ML_LOG_LEVEL_ERROR,
       ZORVA_ERROR_FILE_WRITE_ERROR, "Cannot write header to ZORVA log file '[%VXMLFUNCDIR%]Logs/zorva.log'."},
      {"no file service",
       [this] {
         HostFile_Release();
         UseFaultyFileService();
         faults_.create = kVxErrClassNotFound;
       },
       0, kVxErrClassNotFound, ML_LOG_LEVEL_ERROR, ZORVA_ERROR_GENERIC, "Could not create file access module instance."},
  };
  mlLog_DestroyLogger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the fault is applied, because the first row removes the system object from the
    // server and changes its reference count.
    const uint32_t rt_refs = host_.Rt().RefCount();
    {
      zorva_test::ScopedLeakCheck leaks;
      zorva_test::LogCapture capture;
      if (c.fault) c.fault();
      VxResult r;
      if (c.fail_allocation > 0) {
        // Armed around the start alone, so the count begins with its first host allocation: 1 is
        // the lock, 2 the callback record, 3 the instance, 4 the path.
        zorva_test::ScopedAllocationFailure fail(c.fail_allocation);
        r = Activate();
      } else {
        r = Activate();
      }
      EXPECT_EQ(r, c.result);
      EXPECT_FALSE(CZorvaLogging::IsFileLoggingActive());
      // Asserted, since the checks below index the first entry.
      ASSERT_EQ(capture.Entries().size(), 1u);
      EXPECT_EQ(capture.Entries()[0].level, c.level);
      EXPECT_EQ(capture.Entries()[0].code, c.code);
      EXPECT_EQ(capture.Entries()[0].message, c.message);
      // Only the message log's lock stays, once it could be made; the PI of
      // the last object takes it away.
      const bool lock_made = c.message != "Could not create a critical section instance.";
      EXPECT_EQ(host_.Rt().LiveCriticalSections(), lock_made ? 1 : 0);
      EXPECT_EQ(OpenHandles(), 0u);
      // Valid though file logging never became active. It still has the message log's lock to
      // remove.
      EXPECT_EQ(CZorvaLogging::ShutdownFileLogging_DuringPI(), kVxOk);
      EXPECT_EQ(host_.Rt().LiveCriticalSections(), 0);
    }
    // Restore the host for the next case.
    host_.Files().ClearFaults();
    // Only the first row takes the system object away. The test avoids adding it a second time
    // after the others.
    if (!host_.Server().IsRegistered(kVxRtSystemObjectId)) {
      ASSERT_EQ(host_.Server().AddObject(kVxRtSystemObjectId, kVxIidObject, static_cast<IVxObject*>(&host_.Rt())),
                kVxOk);
    }
    // The faulty service class stays registered, so only its fault is cleared.
    faults_.create = kVxOk;
    EXPECT_EQ(host_.Rt().RefCount(), rt_refs);
  }
  EXPECT_EQ(CZorvaLogging::InitializeFileLogging_DuringPS(kZorvaLogFilePath, nullptr, nullptr), kVxErrInvalidArg);
}

TEST_F(LogFileTest, TheCallbackIgnoresWhatIsMissing) {
  mlMessageLogEntry entry;
  // A fresh record is inactive and has neither clock nor file.
  LogFileCallbackRecord* record = new LogFileCallbackRecord;
  ASSERT_NE(record, nullptr);
  LogFileWriteEntry(nullptr, record);
  LogFileWriteEntry(&entry, nullptr);
  LogFileWriteEntry(&entry, record);  // inactive, no clock, no file
  // Marked active by hand, so the next call gets past that check and meets the missing clock and
  // file.
  record->active.store(1);
  LogFileWriteEntry(&entry, record);  // still no clock, no file
  delete record;
  EXPECT_EQ(OpenHandles(), 0u);
}

TEST_F(LogFileTest, EntriesFromManyThreadsStayWholeLines) {
  ASSERT_EQ(Activate(), kVxOk);
  constexpr int kThreads = 6;
  constexpr int kEntries = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Thirty copies of one letter per thread: two entries mixed within a line would show as a
      // tail of different letters.
      const std::string tail(30, static_cast<char>('a' + t));
      for (int i = 0; i < kEntries; ++i) {
        const std::string message = "thread " + std::to_string(t) + " entry " + std::to_string(i) + " " + tail;
        Log(ML_LOG_LEVEL_INFO, ZORVA_OK, message.c_str());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Closes the file before it is read, which also adds the last of the expected lines.
  ASSERT_EQ(CZorvaLogging::ShutdownFileLogging_DuringPI(), kVxOk);

  const std::string text = LogText();
  const std::string header = ExpectedHeader("FPU SSE3 AVX FMA3", kHeaderStamp);
  ASSERT_EQ(text.compare(0, header.size(), header), 0);
  std::istringstream lines(text.substr(header.size()));
  std::string line;
  std::getline(lines, line);  // the entry lines start with a line break
  EXPECT_EQ(line, "");
  std::vector<int> per_thread(kThreads, 0);
  int lines_seen = 0;
  const std::string prefix = std::string(kHeaderStamp) + " - ";
  while (std::getline(lines, line)) {
    ++lines_seen;
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    int serial = 0, t = -1, i = -1;
    char tail[64] = {};
    // Only the threads' entries fill all four fields. The activation and shutdown lines stop
    // matching after the number, so they count in lines_seen alone. The width 63 leaves room for
    // the terminator in tail.
    if (std::sscanf(line.c_str() + prefix.size(), "%d @ 00 - Info:    thread %d entry %d %63s", &serial, &t, &i,
                    tail) == 4) {
      // Checked before t is used as an index below.
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      EXPECT_EQ(std::string(tail), std::string(30, static_cast<char>('a' + t))) << line;
      ++per_thread[t];
    }
  }
  // 6 * 150 entries and the two lines of start and shutdown make 902. A torn or lost line would
  // change this total or a thread's own count. The order between threads is left open.
  EXPECT_EQ(lines_seen, kThreads * kEntries + 2);  // and "activated", "shutting down"
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(per_thread[t], kEntries) << t;
}

}  // namespace
