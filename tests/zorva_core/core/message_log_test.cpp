// message_log_test.cpp - entry texts, the log call, callback, replay, the
// bound on stored entries and the lock protocol.
#include "zorva_core/core/message_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"

namespace {

using zorva_test::ScopedLeakCheck;

// The count is passed explicitly, so a zero byte inside the text would show up in a comparison
// instead of ending the string early.
std::string Str(const mlString& s) { return std::string(s.CStr(), s.Count()); }

// The format tests pass the serial they want printed. Entries meant for AddEntry carry 0 here,
// because the log assigns the number and writes it back into the entry.
mlMessageLogEntry MakeEntry(int32_t level, int64_t serial, mlReturnCode code, const char* message,
                            const void* instance = nullptr, const char* function = "", const char* file = "",
                            int32_t line = 0, int32_t detail = 0) {
  mlMessageLogEntry e;
  e.level = level;
  e.serial = serial;
  e.code = code;
  e.message = message;
  e.instance = instance;
  e.function.Set(function);
  e.file.Set(file);
  e.line = line;
  e.detail = detail;
  return e;
}

std::string Format(const mlMessageLogEntry& e, bool multi_line) {
  char text[4096];
  // The return value is the number of characters without the terminating zero, so it must match
  // strlen. 4096 bytes leave room for the texts used here, so nothing is cut.
  int32_t n = mlLog_FormatEntry(&e, text, sizeof(text), multi_line);
  EXPECT_EQ(n, static_cast<int32_t>(std::strlen(text)));
  return text;
}

// A fixed address makes the printed instance field predictable: 16 hexadecimal digits, padded with
// zeros. The tests only print or compare it, they never dereference it.
const void* const kInstance = reinterpret_cast<const void*>(0x00007f00deadbeefull);

TEST(MessageLogFormat, GoldenTexts) {
  ScopedLeakCheck leaks;
  // The rows cover each choice the formatter makes. The serial is padded to four places, so 7
  // becomes "   7" while 12345 simply takes five. Code 0 prints no code name, and a missing
  // message gets the placeholder only when there is no code either. The instance and function part
  // belongs to levels 0 and 1, and multi-line only moves that part to its own line. A level
  // outside 0 to 3 replaces the serial, detail and level name with the corruption marker, which is
  // repeated at the end.
  struct Case {
    const char* name;
    mlMessageLogEntry entry;
    bool multi_line;
    const char* expected;
  } cases[] = {
      {"info, code 0, empty message", MakeEntry(2, 7, ZORVA_OK, ""), false, "   7 @ 00 - Info:    (no message provided)"},
      {"verbose with message", MakeEntry(3, 12345, ZORVA_OK, "Step done."), false, "12345 @ 00 - verbose: Step done."},
      {"error with code and message",
       MakeEntry(0, 12, ZORVA_ERROR_INVALID_PARAMETERS, "Bad value.", kInstance, "mlParameterTree::AddParameter",
                 "parameter_tree.cpp", 42),
       false,
       "  12 @ 00 - ERROR:   ZORVA_ERROR_INVALID_PARAMETERS:  Bad value.   [instance 0x00007f00deadbeef  / function "
       "\"mlParameterTree::AddParameter\" in \"parameter_tree.cpp\" line 42]"},
      {"error, code only", MakeEntry(0, 3, ZORVA_ERROR_CURRUPTED_DATA, "", nullptr, "F::G", "f.cpp", 1), false,
       "   3 @ 00 - ERROR:   ZORVA_ERROR_CURRUPTED_DATA   [instance 0x0000000000000000  / function \"F::G\" in "
       "\"f.cpp\" line 1]"},
      {"error, code 0, no message", MakeEntry(0, 1, ZORVA_OK, "", nullptr, "F::G", "f.cpp", 9), false,
       "   1 @ 00 - ERROR:   (no message provided)   [instance 0x0000000000000000  / function \"F::G\" in \"f.cpp\" "
       "line 9]"},
      {"warning, multi-line",
       MakeEntry(1, 44, ZORVA_WARN_FPEXCEPTION_OVERFLOW, "", kInstance, "mlMachineLearningModel::Predict",
                 "machine_learning_model.cpp", 311),
       true,
       "  44 @ 00 - Warning: ZORVA_WARN_FPEXCEPTION_OVERFLOW\n         [instance 0x00007f00deadbeef  / function "
       "\"mlMachineLearningModel::Predict\" in \"machine_learning_model.cpp\" line 311]"},
      {"info ignores multi-line", MakeEntry(2, 5, ZORVA_OK, "File logging activated."), true,
       "   5 @ 00 - Info:    File logging activated."},
      {"detail in hexadecimal", MakeEntry(2, 1, ZORVA_OK, "x", nullptr, "", "", 0, 0xAB), false,
       "   1 @ AB - Info:    x"},
      {"unknown code", MakeEntry(2, 1, 12, "m"), false, "   1 @ 00 - Info:    Unknown Zorva return code:  m"},
      {"percent and line breaks are kept", MakeEntry(3, 2, ZORVA_OK, "100%d\nnext"), false,
       "   2 @ 00 - verbose: 100%d\nnext"},
      {"level 5", MakeEntry(5, 9, ZORVA_ERROR_GENERIC, "x"), false,
       "!!!  ERROR  -  LOG CORRUPTED  -  ERROR  !!!ZORVA_ERROR_GENERIC:  x!!!  ERROR  -  LOG CORRUPTED  -  ERROR  !!!"},
      {"level -1", MakeEntry(-1, 9, ZORVA_OK, ""), false,
       "!!!  ERROR  -  LOG CORRUPTED  -  ERROR  !!!(no message provided)!!!  ERROR  -  LOG CORRUPTED  -  ERROR  !!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Format(c.entry, c.multi_line), c.expected);
  }
}

// A buffer of a given size holds at most size - 2 characters: one byte goes to the terminating
// zero and the last byte is left alone. With size 40 that gives 38 characters, the zero at index
// 38 and index 39 untouched.
TEST(MessageLogFormat, BoundsNeverWriteTheLastByte) {
  mlMessageLogEntry e = MakeEntry(0, 17, ZORVA_ERROR_FILE_NOT_FOUND, "Model file missing.", kInstance,
                                  "VxFileAccess::Open", "file_access.cpp", 120);
  const std::string full = Format(e, false);
  const char kSentinel = '\x7e';
  // The whole text first fits at full.size() + 2, so the loop covers every cut length and then two
  // sizes without a cut.
  for (int32_t size = 1; size <= static_cast<int32_t>(full.size()) + 3; ++size) {
    SCOPED_TRACE(size);
    // Eight extra bytes behind the announced size hold the sentinel, so a write past the end is
    // seen without leaving the vector.
    std::vector<char> buffer(size + 8, kSentinel);
    int32_t n = mlLog_FormatEntry(&e, buffer.data(), size, false);
    // Size 1 has no room for text. The zero then goes into byte 0, which is also the last byte,
    // and that is why the sentinel check below starts at size 2.
    size_t expected = std::min<size_t>(full.size(), size >= 2 ? size - 2 : 0);
    ASSERT_EQ(n, static_cast<int32_t>(expected));
    EXPECT_EQ(std::string(buffer.data(), n), full.substr(0, expected));
    EXPECT_EQ(buffer[n], '\0');
    if (size >= 2) {
      EXPECT_EQ(buffer[size - 1], kSentinel) << "the last byte was written";
    }
    for (int32_t i = size; i < size + 8; ++i) ASSERT_EQ(buffer[i], kSentinel) << "written past the buffer";
  }
  char forty[40];
  EXPECT_EQ(mlLog_FormatEntry(&e, forty, 40, false), 38);
  // A single byte is enough here: with a size of zero or less not even the terminating zero may be
  // written.
  char untouched = kSentinel;
  EXPECT_EQ(mlLog_FormatEntry(&e, &untouched, 0, false), 0);
  EXPECT_EQ(mlLog_FormatEntry(&e, &untouched, -5, false), 0);
  EXPECT_EQ(untouched, kSentinel);
  EXPECT_EQ(mlLog_FormatEntry(&e, nullptr, 40, false), 0);
  EXPECT_EQ(mlLog_FormatEntry(nullptr, forty, 40, false), 0);
}

TEST(MessageLog, SerialsContinueAfterClearAndStoredTexts) {
  ScopedLeakCheck leaks;
  mlMessageLog log;
  mlMessageLogEntry a = MakeEntry(0, 0, ZORVA_ERROR_GENERIC, "first", nullptr, "A::B", "a.cpp", 1);
  // AddEntry writes the assigned serial into the caller's entry, so a and b can be checked without
  // reading the log back.
  log.AddEntry(a);
  EXPECT_EQ(a.serial, 1);
  mlMessageLogEntry b = MakeEntry(3, 0, ZORVA_OK, "second");
  log.AddEntry(b);
  EXPECT_EQ(b.serial, 2);
  mlVector<mlString> texts;
  // The old element must be gone afterwards: GetMessages replaces the contents of the vector and
  // does not append to them.
  texts.EmplaceBack("stale");
  // The level is an upper limit. Limit 2 takes the error (0) and leaves out the verbose entry (3),
  // and limit 3 takes both.
  log.GetMessages(texts, 2, false);
  ASSERT_EQ(texts.Count(), 1u);
  EXPECT_EQ(Str(texts[0]),
            "   1 @ 00 - ERROR:   ZORVA_ERROR_GENERIC:  first   [instance 0x0000000000000000  / function \"A::B\" in "
            "\"a.cpp\" line 1]");
  log.GetMessages(texts, 3, false);
  EXPECT_EQ(texts.Count(), 2u);
  mlString all("stale");
  log.GetAllMessagesText(all);
  EXPECT_EQ(Str(all), "1:  " + Str(texts[0]) + "\n2:  " + Str(texts[1]) + "\n");
  // Clear removes the entries but not the serial counter, so after 1 and 2 the next entry gets 3
  // although it is stored at index 0.
  log.Clear();
  EXPECT_EQ(log.EntryCount(), 0u);
  log.GetAllMessagesText(all);
  EXPECT_EQ(Str(all), "");
  mlMessageLogEntry c = MakeEntry(2, 0, ZORVA_OK, "third");
  log.AddEntry(c);
  EXPECT_EQ(c.serial, 3);
  ASSERT_EQ(log.EntryCount(), 1u);
  EXPECT_EQ(log.Entry(0)->serial, 3);
  // An index past the end gives null, so callers can test the result instead of the count.
  EXPECT_EQ(log.Entry(1), nullptr);
}

// The text of a long log is built in one block: growing it entry by entry
// copied the whole text each time (quadratic, minutes for a full log).
TEST(MessageLog, AllMessagesTextTakesOneBlock) {
  ScopedLeakCheck leaks;
  mlMessageLog log;
  mlVector<mlString> texts;
  // Levels, codes and line numbers vary, so the formatted entries differ in length. A size worked
  // out from one typical entry would not match the real total.
  for (int i = 0; i < 3000; ++i) {
    mlMessageLogEntry e = MakeEntry(i % 4, 0, i % 2 == 0 ? ZORVA_OK : ZORVA_ERROR_GENERIC, "a message", kInstance,
                                    "Class::Method", "file.cpp", i);
    log.AddEntry(e);
  }
  // The expected text is built before the allocation counter is reset, so only the allocations of
  // GetAllMessagesText are counted below.
  log.GetMessages(texts, 3, false);
  std::string expected;
  for (uint64_t i = 0; i < texts.Count(); ++i) expected += std::to_string(i + 1) + ":  " + Str(texts[i]) + "\n";
  mlString all;
  VxMemTest_ResetPeak();
  log.GetAllMessagesText(all);
  EXPECT_LE(zorva_test::HostAllocationsSinceReset(), 1u);
  EXPECT_EQ(Str(all), expected);
  // Both values include the terminating zero. A single block that was too large would pass the
  // allocation check above but fail here.
  EXPECT_EQ(all.Capacity(), all.Length());
}

// The three vectors grow together, so one index refers to the same callback call in each of them.
struct Received {
  std::vector<int64_t> serials;
  std::vector<int32_t> levels;
  std::vector<std::string> messages;
};

// The user pointer is the Received object given to SetCallback. The values are copied out, so the
// results stay usable after the log has dropped the entry.
void Collect(const mlMessageLogEntry* entry, void* user) {
  Received* r = static_cast<Received*>(user);
  r->serials.push_back(entry->serial);
  r->levels.push_back(entry->level);
  r->messages.push_back(Str(entry->message));
}

TEST(MessageLog, CallbackLevelAndReplay) {
  ScopedLeakCheck leaks;
  mlMessageLog log;
  EXPECT_EQ(log.CallbackLevel(), 3);
  // These entries get serials 1 to 6. With callback level 2, the two verbose ones (4 and 5) are
  // skipped in the replay, which leaves 1, 2, 3 and 6.
  for (int32_t level : {0, 1, 2, 3, 3, 2}) {
    mlMessageLogEntry e = MakeEntry(level, 0, ZORVA_OK, ("level " + std::to_string(level)).c_str());
    log.AddEntry(e);
  }
  log.SetCallbackLevel(2);
  Received replayed;
  // Replay happens inside this call: the stored entries have already been delivered when it
  // returns.
  log.SetCallback(Collect, &replayed, true);
  EXPECT_EQ(replayed.serials, (std::vector<int64_t>{1, 2, 3, 6}));
  Received live;
  // Installing a callback replaces the previous one. Without replay it starts empty and sees only
  // what is logged from now on.
  log.SetCallback(Collect, &live, false);
  // This entry is filtered out for the callback but still stored and numbered. It takes serial 7,
  // so the warning after it arrives as 8.
  mlMessageLogEntry verbose = MakeEntry(3, 0, ZORVA_OK, "stored only");
  log.AddEntry(verbose);
  mlMessageLogEntry warning = MakeEntry(1, 0, ZORVA_WARN_EXCEPTION_RAISED, "passed on");
  log.AddEntry(warning);
  EXPECT_EQ(live.serials, (std::vector<int64_t>{8}));
  EXPECT_EQ(live.messages, (std::vector<std::string>{"passed on"}));
  EXPECT_EQ(log.EntryCount(), 8u);
  log.SetCallback(nullptr, nullptr, true);  // a null callback replays nothing
}

TEST(MessageLog, KeepsTheNewestEntriesUpToItsBound) {
  ScopedLeakCheck leaks;
  mlMessageLog log;
  EXPECT_EQ(log.MaxEntries(), 65536u);
  // Ten entries against a bound of 3 leave serials 8, 9 and 10. The oldest is dropped first, and
  // index 0 is the oldest one still stored.
  log.SetMaxEntries(3);
  Received all;
  log.SetCallback(Collect, &all, false);
  for (int i = 1; i <= 10; ++i) {
    mlMessageLogEntry e = MakeEntry(0, 0, ZORVA_ERROR_GENERIC, ("entry " + std::to_string(i)).c_str());
    log.AddEntry(e);
  }
  EXPECT_EQ(all.serials.size(), 10u);  // the callback sees every entry
  ASSERT_EQ(log.EntryCount(), 3u);
  EXPECT_EQ(log.Entry(0)->serial, 8);
  EXPECT_EQ(log.Entry(2)->serial, 10);
  EXPECT_EQ(Str(log.Entry(2)->message), "entry 10");
  // A higher bound does not bring dropped entries back: the three that are left plus the new one
  // make four.
  log.SetMaxEntries(5);
  mlMessageLogEntry e = MakeEntry(0, 0, ZORVA_OK, "eleven");
  log.AddEntry(e);
  ASSERT_EQ(log.EntryCount(), 4u);
  EXPECT_EQ(log.Entry(0)->serial, 8);
  EXPECT_EQ(log.Entry(3)->serial, 11);
  // A lower bound takes effect at once and not at the next AddEntry: 8 to 11 shrink to 10 and 11.
  log.SetMaxEntries(2);
  ASSERT_EQ(log.EntryCount(), 2u);
  EXPECT_EQ(log.Entry(0)->serial, 10);
  // With a bound of 0 nothing is stored, yet AddEntry still assigns a serial. The reused entry
  // goes from 11 to 12.
  log.SetMaxEntries(0);
  EXPECT_EQ(log.EntryCount(), 0u);
  log.AddEntry(e);
  EXPECT_EQ(log.EntryCount(), 0u);
  EXPECT_EQ(e.serial, 12);  // numbering goes on
}

// The process-wide log, created for each test and destroyed after it.
class GlobalLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lock is process-wide state like the log itself, so each test starts with none installed.
    // A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_TRUE(mlLog_SetLockObject(nullptr));
    ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);
  }
  void TearDown() override {
    mlLog_DestroyLogger();
    EXPECT_TRUE(mlLog_SetLockObject(nullptr));
  }
  // Copies the entries while the log is being visited, so tests can inspect them afterwards
  // without touching the log. When there is no log the visitor is not called and the result is
  // empty.
  static std::vector<mlMessageLogEntry> StoredEntries() {
    std::vector<mlMessageLogEntry> out;
    mlLog_WithLog(
        [](mlMessageLog* log, void* user) {
          auto* v = static_cast<std::vector<mlMessageLogEntry>*>(user);
          for (uint64_t i = 0; i < log->EntryCount(); ++i) v->push_back(*log->Entry(i));
        },
        &out);
    return out;
  }
};

TEST_F(GlobalLog, NothingHappensWithoutALog) {
  // SetUp has already created a log, so it must be removed first.
  mlLog_DestroyLogger();
  mlLog_DestroyLogger();  // twice is harmless
  // The logging macro reports no failure. That the message was lost shows only later, when the new
  // log holds nothing but "kept".
  ML_LOG_ERROR(ZORVA_ERROR_GENERIC, "T::U", nullptr, "lost %d", 1);
  mlLog_SetCallbackLevel(1);
  EXPECT_EQ(mlLog_SetCallback(Collect, nullptr, true), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  mlVector<mlString> texts;
  EXPECT_EQ(mlLog_GetMessages(texts, 3, false), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_TRUE(StoredEntries().empty());
  ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);
  ML_LOG_INFO(ZORVA_OK, "T::U", nullptr, "kept");
  auto stored = StoredEntries();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].serial, 1);
}

TEST_F(GlobalLog, TheLogCallFillsEveryField) {
  int object = 0;
  // This line must stay directly above the log call. Anything inserted between the two shifts the
  // call's line number and makes the comparison below fail.
  const int expected_line = __LINE__ + 1;
  ML_LOG_ERROR(ZORVA_ERROR_INVALID_OPTIONS, "mlParameterTree::AddParameter", &object, "value %g of '%s'", 1.5, "x");
  // A call without a format string stores an empty message.
  ML_LOG_WARNING(ZORVA_WARN_EXCEPTION_RAISED, "A::B", nullptr);
  // Both texts are longer than their bounds. The 100-character function name is cut to 79, and the
  // 5000-character message to 4094.
  ML_LOG_VERBOSE(ZORVA_OK, std::string(100, 'f').c_str(), nullptr, "%s", std::string(5000, 'm').c_str());
  // Null pointers for the texts must be accepted and stored as empty texts.
  mlLog_Message(2, ZORVA_OK, nullptr, nullptr, nullptr, 0, nullptr, 0);
  auto stored = StoredEntries();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0].level, 0);
  EXPECT_EQ(stored[0].code, ZORVA_ERROR_INVALID_OPTIONS);
  EXPECT_EQ(Str(stored[0].message), "value 1.5 of 'x'");
  EXPECT_STREQ(stored[0].function.CStr(), "mlParameterTree::AddParameter");
  // The file is stored without directories, so the expected value does not depend on where the
  // source tree lies.
  EXPECT_STREQ(stored[0].file.CStr(), "message_log_test.cpp");
  EXPECT_EQ(stored[0].line, expected_line);
  EXPECT_EQ(stored[0].instance, &object);
  EXPECT_EQ(stored[0].detail, 0);
  EXPECT_EQ(stored[1].level, 1);
  EXPECT_EQ(Str(stored[1].message), "");
  EXPECT_EQ(stored[2].level, 3);
  EXPECT_EQ(stored[2].message.Count(), 4094u);  // bound 4095: 4094 characters and the zero
  EXPECT_EQ(stored[2].function.Length(), 79u);
  EXPECT_EQ(Str(stored[3].message), "");
  EXPECT_STREQ(stored[3].function.CStr(), "");
  mlVector<mlString> texts;
  // Limit 1 selects the error and the warning out of the four stored entries.
  ASSERT_EQ(mlLog_GetMessages(texts, 1, true), ZORVA_OK);
  EXPECT_EQ(texts.Count(), 2u);
}

TEST_F(GlobalLog, MessageBufferIsZeroedEachTime) {
  char* buffer = mlLog_GetMessageBuffer();
  // Every byte is dirtied first, so the loop below proves that the second call cleared the whole
  // buffer and not just its first byte. Since the same buffer comes back, text left in it does not
  // survive the next request.
  std::memset(buffer, 'x', 4096);
  EXPECT_EQ(mlLog_GetMessageBuffer(), buffer);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(buffer[i], 0) << i;
}

TEST_F(GlobalLog, CallbackThroughTheFreeFunctions) {
  Received received;
  ML_LOG_VERBOSE(ZORVA_OK, "A::B", nullptr, "before");
  // The level is lowered before the callback is installed. In the other order, the replay would
  // deliver the verbose "before".
  mlLog_SetCallbackLevel(2);
  ASSERT_EQ(mlLog_SetCallback(Collect, &received, true), ZORVA_OK);
  EXPECT_TRUE(received.serials.empty());
  ML_LOG_INFO(ZORVA_OK, "A::B", nullptr, "after");
  ML_LOG_VERBOSE(ZORVA_OK, "A::B", nullptr, "quiet");
  EXPECT_EQ(received.messages, (std::vector<std::string>{"after"}));
  // The free function trims the live log at once as well: of three stored entries one remains.
  mlLog_SetMaxEntries(1);
  EXPECT_EQ(StoredEntries().size(), 1u);
}

TEST_F(GlobalLog, ANewLogStartsNumberingAgain) {
  ML_LOG_INFO(ZORVA_OK, "A::B", nullptr, "one");
  ML_LOG_INFO(ZORVA_OK, "A::B", nullptr, "two");
  // A second create succeeds without replacing the log, so both entries survive. Only destroying
  // the log resets the numbering, unlike Clear, which lets it go on.
  EXPECT_EQ(mlLog_CreateLogger(), ZORVA_OK);  // already there: kept
  EXPECT_EQ(StoredEntries().size(), 2u);
  mlLog_DestroyLogger();
  ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);
  ML_LOG_INFO(ZORVA_OK, "A::B", nullptr, "three");
  auto stored = StoredEntries();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].serial, 1);
}

TEST_F(GlobalLog, CreatingTheLogReportsAllocationFailure) {
  mlLog_DestroyLogger();
  {
    // The inner block limits the simulated failure to this one create call. Afterwards no
    // half-made log may remain, and a new attempt must succeed.
    zorva_test::ScopedAllocationFailure fail(1);
    EXPECT_EQ(mlLog_CreateLogger(), ZORVA_ERROR_INTERNAL_ALLOCATION);
  }
  EXPECT_TRUE(StoredEntries().empty());
  EXPECT_EQ(mlLog_CreateLogger(), ZORVA_OK);
}

// A lock that records what is done to it and can refuse.
class FakeLock : public mlLockObject {
 public:
  // Both pointers are kept as they are, so the name and the event list must outlive the lock. Two
  // locks sharing one list show the order of calls across both.
  FakeLock(const char* name, std::vector<std::string>* events) : name_(name), events_(events) {}
  bool Lock(bool wait) override {
    EXPECT_TRUE(wait);
    // A refusal is recorded but does not raise depth, so an Unlock after a refused Lock fails the
    // check in Unlock.
    events_->push_back(std::string(name_) + (refuse ? ".refuse" : ".lock"));
    if (refuse) return false;
    ++depth;
    return true;
  }
  void Unlock() override {
    events_->push_back(std::string(name_) + ".unlock");
    EXPECT_GT(depth, 0) << name_ << " unlocked while not held";
    --depth;
  }
  bool refuse = false;
  // Locks minus unlocks. It must be back at 0 after every operation.
  int depth = 0;

 private:
  const char* name_;
  std::vector<std::string>* events_;
};

TEST_F(GlobalLog, LockProtocol) {
  std::vector<std::string> events;
  FakeLock first("first", &events);
  FakeLock second("second", &events);
  // No lock was installed before, so only the new one is taken and released around the switch.
  ASSERT_TRUE(mlLog_SetLockObject(&first));
  EXPECT_EQ(events, (std::vector<std::string>{"first.lock", "first.unlock"}));
  events.clear();
  EXPECT_TRUE(mlLog_SetLockObject(&first));  // already installed: not even locked
  EXPECT_TRUE(events.empty());

  ML_LOG_ERROR(ZORVA_ERROR_GENERIC, "A::B", nullptr, "guarded");
  EXPECT_EQ(events, (std::vector<std::string>{"first.lock", "first.unlock"}));
  events.clear();

  // When one lock replaces another, the old one is taken first and both are held during the
  // switch. They are released in reverse order.
  ASSERT_TRUE(mlLog_SetLockObject(&second));
  EXPECT_EQ(events, (std::vector<std::string>{"first.lock", "second.lock", "second.unlock", "first.unlock"}));
  events.clear();

  // A refusing lock: every operation does nothing and leaves no lock held.
  second.refuse = true;
  ML_LOG_ERROR(ZORVA_ERROR_GENERIC, "A::B", nullptr, "dropped");
  EXPECT_EQ(mlLog_SetCallback(Collect, nullptr, false), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  mlLog_SetCallbackLevel(0);
  mlLog_DestroyLogger();  // refused too: the log survives
  // A refused lock gives the same code as a failed allocation, so the code alone does not tell the
  // two apart.
  EXPECT_EQ(mlLog_CreateLogger(), ZORVA_ERROR_INTERNAL_ALLOCATION);
  EXPECT_FALSE(mlLog_SetLockObject(&first));
  EXPECT_FALSE(mlLog_SetLockObject(nullptr));
  EXPECT_EQ(second.depth, 0);
  EXPECT_EQ(first.depth, 0);

  // The new lock refusing: the old one stays installed and is let go.
  second.refuse = false;
  first.refuse = true;
  // The refused attempts above left their own events, which would otherwise precede the three
  // expected here.
  events.clear();
  EXPECT_FALSE(mlLog_SetLockObject(&first));
  EXPECT_EQ(events, (std::vector<std::string>{"second.lock", "first.refuse", "second.unlock"}));
  first.refuse = false;

  // Reading works again because second no longer refuses. The single entry shows that "dropped"
  // was never stored and that the refused destroy left the log intact.
  auto stored = StoredEntries();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(Str(stored[0].message), "guarded");
  // The fake locks are locals and are gone before TearDown runs. They must be uninstalled here, or
  // TearDown would call into destroyed objects.
  ASSERT_TRUE(mlLog_SetLockObject(nullptr));
  EXPECT_EQ(first.depth, 0);
  EXPECT_EQ(second.depth, 0);
}

}  // namespace
