// Parser instances on the real library objects and command tables: the common commands through
// a parser process, background errors reaching every session (and the homeless ones the first),
// the limit of 40 slot-taking instances, and the command-connection API.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/access/vexo_api.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "platform/kernel/sem.h"
#include "tests/firmware/services/posted_entries.h"

namespace {

// Fixture for the session tests: the parser library is started on top of the services rig.
// Instances made through instance() are freed at the end; a handle that comes from
// PyxCreateParserProcess is not in that list, so its test must end it itself.
class SessionTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    ASSERT_EQ(initParserLibrary(1), 0);
  }
  void TearDown() override {
    // Teardown undoes the set-up in reverse: instances go while the library is still up, then the
    // library, the handler hooks and last the services.
    for (ScpiHandle* p : instances_) PyxFreeParserStructures(p);
    PyxTerm();
    cmdResetHandlerHooks();
    ServicesTest::TearDown();
  }

  // Uses EXPECT because ASSERT macros need a void function; on failure it returns null and
  // registers nothing.
  ScpiHandle* instance(int32_t streamArg) {
    ScpiHandle* p = nullptr;
    EXPECT_EQ(PyxCreateParserInstanceSub(&p, streamArg, 0), 0);
    if (p != nullptr) instances_.push_back(p);
    return p;
  }

  // The evaluator's session reporter wraps another one. The tests write through the wrapper and
  // read what arrived from the inner reporter's queue.
  static HrReporter* sessionInner(ScpiHandle* p) {
    return vexo_shr_handle(pyxParserSessionReporter(p));
  }
  // The background reporter is looked up by name in the evaluator. Its error queue is separate
  // from the one sessionInner gives.
  static HrReporter* background(ScpiHandle* p) {
    void* handle = nullptr;
    SeHandle* se = pyxParserEvaluator(p);
    se->getHandle(se, "bkgdHr", &handle);
    return static_cast<HrReporter*>(handle);
  }
  // Every entry of a reporter's error queue, as "number:text".
  static std::vector<std::string> drainQueue(HrReporter* r) {
    // Reading removes an entry, and number 0 marks the empty queue. A second drain therefore shows
    // just what arrived since the first.
    std::vector<std::string> entries;
    for (;;) {
      char text[256] = {};
      int16_t number = 0;
      r->readString(r, sizeof text, &number, text);
      if (number == 0) break;
      entries.push_back(std::to_string(number) + ":" + text);
    }
    return entries;
  }

  // Instances that TearDown still has to free; a test that frees one itself must erase it here
  // too.
  std::vector<ScpiHandle*> instances_;
};

TEST_F(SessionTest, CommonCommandsThroughAParserProcess) {
  ScpiHandle* p = nullptr;
  ASSERT_EQ(PyxCreateParserProcess(0, "tSess", 100, 0, &p), 0);
  // The steps build on each other. 255 reads back as 191 because bit 6 (64) cannot be enabled; 256
  // and -1 are refused and leave 191. The 17 is 16 (execution error) plus 1 (operation complete),
  // and reading the register clears it. After *RST the last line still finds *ESE at 16.
  struct Step {
    const char* text;
    const char* reply;  // null: a command without a response
  } steps[] = {
      {"*SRE 255", nullptr},
      {"*SRE?", "191"},
      {"*SRE 256", nullptr},
      {"*SRE -1", nullptr},
      {"*SRE?", "191"},
      {"*ESE 16", nullptr},
      {"*ESE 256", nullptr},
      {"*ESE?", "16"},
      {"*OPC?", "1"},
      {"*OPC", nullptr},
      {"*ESR?", "17"},  // operation complete, and the execution errors above
      {"*ESR?", "0"},
      {"*IDN?", "TORVANE TECHNOLOGIES,44XX_,0,5.01.63"},
      {"*TST?", "0"},
      {"*RST", nullptr},
      {"*SRE 16;*SRE?;*ESE?", "16;16"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    if (s.reply == nullptr) {
      // Refused commands such as *SRE 256 also give 0 here: the call reports the sending, while
      // the refusal goes into the session's error queue.
      EXPECT_EQ(PyxSendCmdToParser(p, s.text, -1, 0, 0), 0);
    } else {
      char reply[128] = {};
      uint32_t size = sizeof reply;
      EXPECT_EQ(PyxSendQueryToParser(p, s.text, -1, reply, &size, 0), 0);
      EXPECT_STREQ(reply, s.reply);
    }
  }
  const std::vector<std::string> errors = drainQueue(sessionInner(p));
  // One entry each for *SRE 256, *SRE -1 and *ESE 256. rfind with position 0 is a test for the
  // prefix.
  ASSERT_EQ(errors.size(), 3u);
  for (const std::string& e : errors) EXPECT_EQ(e.rfind("-222:", 0), 0u) << e;

  // *CLS empties both error queues.
  PyxSendCmdToParser(p, "*ESE 256", -1, 0, 0);
  // Together with the refused *ESE 256 this puts an error into each of the two queues, so *CLS has
  // something to empty in both.
  postError(-310, "a background error");
  PyxSendCmdToParser(p, "*CLS", -1, 0, 0);
  EXPECT_TRUE(drainQueue(sessionInner(p)).empty());
  EXPECT_TRUE(drainQueue(background(p)).empty());
  EXPECT_EQ(PyxEndParserProcess(p), 0);
  EXPECT_EQ(PyxBkgdTeesUsed, 0) << "the ended process gave its slot back";
}

TEST_F(SessionTest, StatusByteReadClearsTheRequestForServiceOnly) {
  // 0x50 is the request for service (0x40) plus message available (0x10). The first read clears
  // only 0x40, which leaves 0x10. In the second row the answer is taken beforehand, so 0x10 is
  // gone but the request stays until the status byte is read.
  struct Row {
    const char* enable;  // null: the stream's enable as created
    bool readResponse;
    uint8_t first, second;
  } rows[] = {
      {"*SRE 16", false, 0x50, 0x10},  // message available stays until the answer is read
      {nullptr, true, 0x40, 0x00},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.enable != nullptr ? row.enable : "fresh");
    ScpiHandle* p = nullptr;
    ASSERT_EQ(PyxCreateParserProcess(0, "tStb", 100, 0, &p), 0);
    if (row.enable != nullptr) {
      ASSERT_EQ(PyxSendCmdToParser(p, row.enable, -1, 0, 0), 0);
    }
    // The query is sent as a plain command, so its answer stays in the stream until
    // PyxGetFromParser takes it.
    ASSERT_EQ(PyxSendCmdToParser(p, "*IDN?", -1, 0, 0), 0);
    char answer[128];
    uint32_t size = sizeof answer;
    uint8_t end = 0;
    if (row.readResponse) {
      ASSERT_EQ(PyxGetFromParser(p, answer, &size, 0, 0, &end), 0);
    }
    // Asking whether the request is set does not clear it: the status byte read next still shows
    // 0x40.
    EXPECT_EQ(PyxSRQIsSet(p), 1);
    EXPECT_EQ(PyxGetStatusByte(p), row.first);
    EXPECT_EQ(PyxSRQIsSet(p), 0);
    EXPECT_EQ(PyxGetStatusByte(p), row.second);
    // The first row takes its answer only now, so that the end flag is checked for both rows.
    if (!row.readResponse) {
      ASSERT_EQ(PyxGetFromParser(p, answer, &size, 0, 0, &end), 0);
    }
    EXPECT_EQ(end, 1);
    EXPECT_EQ(PyxEndParserProcess(p), 0);
  }
}

TEST_F(SessionTest, HomelessErrorsReachTheFirstSessionThenEveryErrorReachesEverySession) {
  // Posts 31 errors, -201 to -231, while no session exists; the homeless list keeps 30 of them.
  for (int i = 1; i <= 31; ++i) postError(static_cast<int16_t>(-200 - i), "early %d", i);
  EXPECT_EQ(HomelessBkgdErrorCount(), 30);
  ScpiHandle* first = instance(0);
  EXPECT_EQ(HomelessBkgdErrorCount(), 0);
  // A session's queue holds 29 errors and then the overflow entry (texts as far as the queue's
  // text room goes).
  const std::vector<std::string> early = drainQueue(background(first));
  // 29 errors and the overflow entry make 30. The posted codes come out as -299, so the first
  // entry is recognised by its text.
  ASSERT_EQ(early.size(), 30u);
  EXPECT_NE(early.front().find("early 1"), std::string::npos) << early.front();
  for (size_t i = 0; i + 1 < early.size(); ++i) EXPECT_EQ(early[i].rfind("-299:", 0), 0u) << i;
  EXPECT_EQ(early.back(), "-350:Queue overflow");
  uint16_t alt = 0;
  sessionInner(first)->readEvent(sessionInner(first), REG_altEventStatus, &alt);
  EXPECT_NE(alt & 0x10, 0) << "execution-error class raised";

  ScpiHandle* second = instance(0);
  ScpiHandle* inTask = instance(PYX_STREAM_IN_TASK);
  EXPECT_TRUE(drainQueue(background(second)).empty()) << "the homeless list was handed over";
  // The text is formatted exactly once: %% becomes a single %, and a second pass would take "% s"
  // for a conversion.
  postError(1234, "late 100%% sure");
  for (ScpiHandle* p : {first, second}) {
    const std::vector<std::string> late = drainQueue(background(p));
    // The first session's queue was drained above, so one entry means that each session got this
    // error once.
    ASSERT_EQ(late.size(), 1u);
    EXPECT_NE(late[0].find("late 100% sure"), std::string::npos) << late[0];
    uint16_t bits = 0;
    sessionInner(p)->readEvent(sessionInner(p), REG_altEventStatus, &bits);
    EXPECT_NE(bits & 0x08, 0) << "a positive code is a device-class error";
  }
  EXPECT_TRUE(drainQueue(background(inTask)).empty()) << "in-task instances take no slot";

  // A happening written by a session's own parser task stays in that session.
  MyProcessExtraInfo()->flags |= PEI_FLAG_FOREGROUND;
  // With the foreground flag set, the test's own task passes for a parser task. The flag must be
  // cleared again, or later errors from this task would count as foreground too.
  HrReporter* wrapper = pyxParserSessionReporter(first);
  wrapper->writeString(wrapper, hap_argOutOfRange, "%s", "own");
  MyProcessExtraInfo()->flags &= ~PEI_FLAG_FOREGROUND;
  // Exactly one entry also shows that the background errors above did not land in the session's
  // own queue.
  EXPECT_EQ(drainQueue(sessionInner(first)).size(), 1u);
  EXPECT_TRUE(drainQueue(sessionInner(second)).empty());
  EXPECT_TRUE(drainQueue(background(second)).empty());
}

TEST_F(SessionTest, FortyFirstSlotTakingInstanceIsRefused) {
  for (int i = 0; i < PYX_BKGD_SLOTS; ++i) ASSERT_NE(instance(0), nullptr);
  EXPECT_EQ(PyxBkgdTeesUsed, PYX_BKGD_SLOTS);
  ScpiHandle* refused = nullptr;
  EXPECT_EQ(PyxCreateParserInstanceSub(&refused, 7, 0), -31);
  EXPECT_EQ(refused, nullptr);
  // The refusal is itself posted as a background error, so it is the last entry in the queue of a
  // session that does hold a slot.
  const std::vector<std::string> seen = drainQueue(background(instances_.front()));
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen.back().find("Error registering HR: out of background HR indexes."),
            std::string::npos)
      << seen.back();
  EXPECT_EQ(PyxBkgdTeesUsed, PYX_BKGD_SLOTS);
  // Creating a whole process meets the same limit but reports it as -1, not as the -31 of the
  // instance call.
  EXPECT_EQ(PyxCreateParserProcess(0, "tMore", 100, 0, &refused), -1);
  EXPECT_NE(instance(PYX_STREAM_IN_TASK), nullptr) << "in-task instances need no slot";

  PyxFreeParserStructures(instances_.front());
  // Already freed by hand; left in the list it would be freed again by TearDown.
  instances_.erase(instances_.begin());
  EXPECT_EQ(PyxBkgdTeesUsed, PYX_BKGD_SLOTS - 1);
  EXPECT_NE(instance(0), nullptr);
}

TEST_F(SessionTest, InTaskParseAnswersThroughItsOwnStream) {
  ScpiHandle* p = instance(PYX_STREAM_IN_TASK);
  ASSERT_EQ(PyxParse(p, "*SRE 4", -1), 0);
  // No parser process is involved, so the enable set by *SRE is read straight from the reporter's
  // register.
  HrReporter* hr = sessionInner(p);
  uint16_t mask = 0;
  hr->readEnable(hr, REG_statusByte, &mask);
  EXPECT_EQ(mask, 4);
}

// Runs *body in a task of its own; the body outlives the task.
OsTaskId spawnBody(const char* name, int priority, std::function<void()>* body) {
  // A task entry takes only integers, so the address of the function object travels as the first
  // argument. The lambda captures nothing, which lets it convert to a plain function pointer.
  return osTaskSpawn(
      name, priority, 0, 0,
      [](intptr_t a1, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
         intptr_t, intptr_t) { (*reinterpret_cast<std::function<void()>*>(a1))(); },
      reinterpret_cast<intptr_t>(body));
}

TEST_F(SessionTest, StopWaitsForAnOpeningUnderWayAndLaterOpeningsAreRefused) {
  // A task printing the resource list holds the list's lock until released; an opening then
  // stops in the middle, at its first resource, and a stop is asked for meanwhile.
  OsSemId holding = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  // Both semaphores start empty: holding tells the test that the printer has the lock, release
  // lets the printer go on.
  OsSemId release = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  std::vector<std::string> order;
  std::function<void()> printer = [&] {
    bool first = true;
    osTaskStdSet(0, OS_STD_OUT, [&](const char*, size_t) {
      // Only the first output blocks. The release is given once, so a wait at each output would
      // hang the printer.
      if (!first) return;
      first = false;
      osSemGive(holding);
      osSemTake(release, OS_WAIT_FOREVER);
    });
    ShowResourceStatus(nullptr);
  };
  ScpiHandle* opened = nullptr;
  // Starts at a value other than 0, so the 0 checked at the end must come from the call.
  int openStatus = 1;
  std::function<void()> opening = [&] {
    openStatus = PyxCreateParserInstanceSub(&opened, PYX_STREAM_IN_TASK, 0);
    order.push_back("opened");
  };
  std::function<void()> stop = [&] {
    PyxTerm();
    order.push_back("stopped");
  };
  ASSERT_GT(spawnBody("tPrint", 100, &printer), 0);
  ASSERT_EQ(osSemTake(holding, 600), OS_OK);
  ASSERT_GT(spawnBody("tOpen", 100, &opening), 0);
  osTaskDelay(1);  // the opening runs until it waits for the list
  ASSERT_GT(spawnBody("tStop", 100, &stop), 0);
  // Gives the stop its chance to run. If it did not wait for the opening, "stopped" would already
  // be in the list. The front() in the message is evaluated only when the list is not empty.
  osTaskDelay(1);
  EXPECT_TRUE(order.empty()) << order.front();
  osSemGive(release);
  // The task bodies capture locals of this test by reference, so the tasks must have ended before
  // it returns.
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  EXPECT_EQ(order, (std::vector<std::string>{"opened", "stopped"}));
  EXPECT_EQ(openStatus, 0);
  ASSERT_NE(opened, nullptr);
  // Opened before the stop took effect, so it is a valid instance that TearDown frees; PyxTerm
  // then runs a second time.
  instances_.push_back(opened);

  ScpiHandle* refused = nullptr;
  EXPECT_EQ(PyxCreateParserInstanceSub(&refused, PYX_STREAM_IN_TASK, 0), PYX_LIBRARY_STOPPED);
  EXPECT_EQ(refused, nullptr);
  osSemDelete(holding);
  osSemDelete(release);
}

// ---- command connections --------------------------------------------------------------------

class ConnectionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(VexoCreateNamedConnection("tConn", &handle_), 0);
  }
  void TearDown() override {
    // Null when SetUp failed before the connection existed. The connection is closed before the
    // base class stops the library.
    if (handle_ != nullptr) {
      EXPECT_EQ(VexoCloseConnection(handle_), 0);
    }
    SessionTest::TearDown();
  }
  VexoHandle* handle_ = nullptr;
};

TEST_F(ConnectionTest, ParseAnswersCutsLongRepliesAndRestoresEnables) {
  HrReporter* hr = pyxParserSessionReporter(handle_->parser);
  // Two different values, so that a lost enable and a swapped one would both show after each
  // parse.
  hr->enable(hr, REG_stdEventStatus, 0x01);
  hr->enable(hr, REG_altEventStatus, 0x02);
  // A size of 3 leaves room for "TO" and the terminator. The *OPC? after it answers "1", which
  // shows that the rest of the long reply does not reach the next one.
  struct Case {
    const char* command;
    int32_t replySize;
    const char* reply;
  } cases[] = {
      {"*OPC?", 64, "1"},
      {"*IDN?", 3, "TO"},  // the rest is read and dropped
      {"*OPC?", 64, "1"},
      {"*SRE 32", 64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    char reply[64];
    char error[64];
    // Filled with a visible character, so an empty reply proves that a terminator was written.
    std::memset(reply, 'Z', sizeof reply);
    EXPECT_EQ(VexoParse(handle_, c.command, reply, c.replySize, error, sizeof error), 0);
    EXPECT_STREQ(reply, c.reply);
    EXPECT_STREQ(error, "");
    uint16_t std = 0, alt = 0;
    hr->readEnable(hr, REG_stdEventStatus, &std);
    hr->readEnable(hr, REG_altEventStatus, &alt);
    EXPECT_EQ(std, 0x01);
    EXPECT_EQ(alt, 0x02);
  }
  // Buffers of no size get nothing written.
  char reply[4] = {'Z', 'Z', 'Z', 0};
  char error[4] = {'Z', 'Z', 'Z', 0};
  EXPECT_EQ(VexoParse(handle_, "*OPC?", reply, 0, error, 0), 0);
  EXPECT_STREQ(reply, "ZZZ");
  EXPECT_STREQ(error, "ZZZ");
}

struct HookRun {
  int calls = 0;
  OsTaskId task = 0;
};
// The hook gets back the pointer given at set-up and notes which task it runs in.
void recordHook(void* argument) {
  auto* run = static_cast<HookRun*>(argument);
  ++run->calls;
  run->task = osTaskIdSelf();
}

TEST_F(ConnectionTest, EventHookRunsInTheConnectionsParserTask) {
  HookRun run;
  // Message available is enabled: the answer of a query raises the request.
  ASSERT_EQ(VexoSetupEventHook(handle_, 0x10, 0, 0, 0, 0, recordHook, &run), 0);
  char reply[16];
  char error[16];
  VexoParse(handle_, "*OPC?", reply, sizeof reply, error, sizeof error);
  EXPECT_STREQ(reply, "1");
  EXPECT_EQ(run.calls, 1);
  // The parser task bears the connection's name; the test's own task, which called VexoParse, has
  // another id.
  EXPECT_EQ(run.task, osTaskNameToId("tConn"));
  uint16_t stb = 0, std = 0, alt = 0, runReg = 0, run2 = 0;
  EXPECT_EQ(VexoGetStatus(handle_, &stb, &std, &alt, &runReg, &run2), 0);
  EXPECT_EQ(VexoMinStackSize(), 0x10000);
}

}  // namespace
