// Posting through the parser library's hooks: an error posted by a task without a parser
// instance reaches every session's background queue with its class raised in every session's
// alternate event registers, and a background happening reaches every session's registers.
#include "firmware/parser/posting_hooks.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware/parser/pyx_os.h"
#include "firmware/parser/reporter_tees.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/error_post.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "platform/kernel/kernel.h"

namespace {

// Gives two sessions a session reporter and a background reporter each, puts them into two tees,
// installs the tees as posting hooks, then reads every reporter back to see what a posted error
// and a signalled happening left there. The other test skips the tees and writes one entry through
// a parser handle straight into a single reporter. The hooks and the task's parser pointer outlive
// a test body, so they are put back before the reporters and tees are closed.
HrReporter* asReporter(HrTee* tee) { return reinterpret_cast<HrReporter*>(tee); }

PyxMemMgr* memmgr() {
  static PyxMemMgr* mm = os_memMgrOpen(nullptr);
  return mm;
}

TEST(PostingHooks, BackgroundErrorsAndHappeningsReachEverySession) {
  PyxMemMgr* mm = memmgr();
  HrTee* registers = hr_openTee(mm, 40);
  HrTee* errors = hr_openTee(mm, 40);
  HrReporter* session[2];
  HrReporter* background[2];
  for (int i = 0; i < 2; ++i) {
    session[i] = shr_open(mm, &S_inst_shreporter);
    background[i] = shr_open(mm, &S_bkgd_shreporter);
    // Slots 0 and 7 leave empty slots between them, which forwarding has to pass over.
    registers->regHapRep(registers, i * 7, session[i]);
    errors->regHapRep(errors, i * 7, background[i]);
  }
  ServicesHooksReset();
  PyxInstallPostingHooks(registers, errors);
  ProcessExtraInfo* info = MyProcessExtraInfo();
  void* parser = info != nullptr ? info->parser : nullptr;
  if (info != nullptr) info->parser = nullptr;  // posted as a background task

  postError(-241, "Hardware missing %s", "zone");
  SignalBGHappening(hap_rnsZoneChanged);
  const std::string task = osTaskName(0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    char text[256];
    int16_t number = 0;
    background[i]->readString(background[i], sizeof text, &number, text);
    // -241 lies in the -200 to -299 class, so it is queued under that class's code, -299, and its
    // own number survives only in the text.
    EXPECT_EQ(number, -299);
    EXPECT_NE(std::string(text).find("-241,\""), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("Hardware missing zone"), std::string::npos) << text;
    uint16_t v = 0;
    session[i]->readEvent(session[i], REG_altEventStatus, &v);
    // Bit 4 is the class bit for numbers from -200 to -299.
    EXPECT_EQ(v, 1 << 4);
    session[i]->readEvent(session[i], REG_altEventStatus2, &v);
    EXPECT_EQ(v, 1 << 4);
    session[i]->readEvent(session[i], REG_runEventStatus, &v);
    EXPECT_EQ(v, 1 << 14);
    // Nothing went to the session's own queue.
    session[i]->readString(session[i], sizeof text, &number, text);
    EXPECT_EQ(number, 0);
  }

  if (info != nullptr) info->parser = parser;
  // The hooks go first, because they still refer to the tees closed below.
  ServicesHooksReset();
  for (int i = 0; i < 2; ++i) {
    session[i]->close(session[i]);
    background[i]->close(background[i]);
  }
  registers->close(asReporter(registers));
  errors->close(asReporter(errors));
}

TEST(PostingHooks, ParserPathWritesTheEntryAsData) {
  PyxMemMgr* mm = memmgr();
  HrReporter* r = shr_open(mm, &S_inst_shreporter);
  ScpiHandle scpi{};
  scpi.scpiHapreporter = r;
  // The entry holds conversion specifiers with no arguments behind them. Used as a format it would
  // read missing arguments, so it must come back unchanged.
  EXPECT_EQ(PyxParserWriteError(&scpi, hap_std_cmdNoTextError, "-113,\"%s %n\""), 0);
  char text[256];
  int16_t number = 0;
  r->readString(r, sizeof text, &number, text);
  EXPECT_EQ(number, -199);
  EXPECT_STREQ(text, "-113,\"%s %n\"");
  EXPECT_EQ(PyxParserWriteError(nullptr, hap_std_cmdNoTextError, "x"), 1);
  r->close(r);
}

}  // namespace
