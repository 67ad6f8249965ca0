// The status task: its start (connection, semaphore, event hook) and its loop, one pass per
// wake-up, acting bit by bit on the registers read then. Several changes before a wake-up
// collapse into one pass; the registers read then carry all of them.
#include "frontpanel/lui_status.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_http.h"
#include "frontpanel/lui_vexo.h"
#include "platform/kernel/kernel.h"

// Turns vexo's status events into the panel's shared texts and messages. LUIMonitorStatus opens
// the connection, makes the semaphore and installs the hook; each wake-up then runs onEvent, which
// reads the registers and calls a handler for each group of set bits. The handlers query over the
// shared handle, update shared texts under their semaphores, and push and display messages.
// LUIQuorvistLock, refreshed by lockChanged, decides whether status lines are fetched and
// announced.
OsSemId LUIMonStat_sem = nullptr;
// The display's 40 characters and the terminator.
char LUIQMTEvent[41];

namespace {

constexpr int kReplySize = 128;
constexpr int kStatusHold = 50;   // ticks a status line is announced
constexpr int kMailboxHold = 100; // ticks a mailbox text is announced

// Bits the task acts on.
constexpr uint16_t kStbAltSummary = 0x04;
constexpr uint16_t kAltRunSummary = 0x40;
// Contains kRunFault (0x2000), so a fault can refresh the status line before faultChanged reports
// it.
constexpr uint16_t kRunStatusLine = 0x70c0;
constexpr uint16_t kRunCounterSet = 0x0400;
constexpr uint16_t kRunCountersCleared = 0x0800;
constexpr uint16_t kRunFault = 0x2000;
constexpr uint16_t kRun2CounterCleared = 0x0001;
constexpr uint16_t kRun2RemoteCable = 0x0002;
// Neither this bit nor kRun2Acquiring is in LUI_STATUS_ENABLE_RUN2 (0x5007), so they are acted on
// when another enabled change wakes the task.
constexpr uint16_t kRun2Ready = 0x0008;
constexpr uint16_t kRun2Acquiring = 0x0010;
constexpr uint16_t kRun2Mailbox = 0x1000;
constexpr uint16_t kRun2Lock = 0x4000;

VexoHandle* handle = nullptr;

// One query on the task's connection; the reply as it came (empty when the query failed).
void ask(const char* command, char* reply) {
  char error[kReplySize];
  // Emptied first, so a query that writes nothing leaves an empty reply, which atoi reads as 0.
  reply[0] = '\0';
  // The size is fixed, so each caller's reply buffer must have kReplySize bytes.
  LUIvexo.VexoParse(handle, command, reply, kReplySize, error, kReplySize);
}

// Takes the stack's semaphore itself. Callers give back the status line's semaphore first, since
// the order is stack before status line.
void pushGuarded(const char* text) {
  osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
  LUIMessageStackPush(text, 0);
  osSemGive(LUIMsgStack_sem);
}

void statusLineUpdate() {
  char reply[kReplySize];
  ask("SYS:STAT:INST?", reply);
  char first[21];
  cpystrn(first, reply, 20);
  char line[41];
  osSemTake(LUISysStatInst_sem, OS_WAIT_FOREVER);
  cpystrn(LUISysStatInst, LUIStatusLineFor(first), sizeof LUISysStatInst - 1);
  // A private copy, so the push and the announcement run without the status line's semaphore.
  cpystrn(line, LUISysStatInst, sizeof line - 1);
  osSemGive(LUISysStatInst_sem);
  // Tested again although onEvent has tested it: a sequence task may have set it during the query.
  // The line is stored in either case, but not announced.
  if (LUIQuorvistLock == 0) {
    pushGuarded(line);
    LUIAnnounce(line, kStatusHold);
  }
}

// The lock reply's text after its second comma (the locker's address), or "n/a" without one.
void lockerAddress(const char* reply) {
  // For 1,name,addr the two pointers mark the commas and addr is kept; with a single comma c2 is
  // null.
  const char* c1 = std::strchr(reply, ',');
  const char* c2 = c1 != nullptr ? std::strchr(c1 + 1, ',') : nullptr;
  cpystrn(LUIIPQuorvist, c2 != nullptr ? c2 + 1 : "n/a", sizeof LUIIPQuorvist - 1);
}

void lockChanged() {
  char reply[kReplySize];
  ask("SYS:STAT:CNCT?", reply);
  char word[21];
  cpystrn(word, reply, 20);
  // Keeps only the first field, so that buildLocalRemote can compare the whole word with
  // "connected".
  if (char* comma = std::strchr(word, ',')) *comma = '\0';
  cpystrn(LUISysStatCnct, word, sizeof LUISysStatCnct - 1);

  char lock[kReplySize];
  ask("CONFIG:INST:LOCK?", lock);
  // Still the previous value, as the new one is stored only further down. The status line is
  // therefore replaced whenever the flag was set before, whatever the lock reply says now.
  if (LUIQuorvistLock != 0) {
    // The host let go: the status line becomes its newest message (stack before status line,
    // the order the status screen takes them in).
    osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
    const char* newest = LUIMessageStackScreen(LUIMessageStackTos - 1);
    if (newest != nullptr) {
      osSemTake(LUISysStatInst_sem, OS_WAIT_FOREVER);
      cpystrn(LUISysStatInst, newest, sizeof LUISysStatInst - 1);
      osSemGive(LUISysStatInst_sem);
    }
    osSemGive(LUIMsgStack_sem);
  }
  LUIQuorvistLock = std::atoi(lock);
  if (LUIDebug) {
    LUIvexo.traceMsg("LUI message: LUIQuorvistLock = %d\n", LUIQuorvistLock);
    LUIvexo.traceMsg("LUI message: LUILongProcessLock = %d\n", LUILongProcessLock);
  }
  // The panel's own vent or pump-down also changes the lock, but with LUILongProcessLock set; no
  // host is looked up then and the address and names are reset.
  if (LUIQuorvistLock != 0 && LUILongProcessLock == 0) {
    if (LUIDebug) LUIvexo.traceMsg("LUI message: An rs2&0x4000 just came in...\n");
    lockerAddress(lock);
    LUIHostNameRequest(false);
  } else {
    cpystrn(LUIIPQuorvist, "n/a", sizeof LUIIPQuorvist - 1);
    cpystrn(LUIIPGC, "not found", sizeof LUIIPGC - 1);
    osSemTake(LUIInstrName_sem, OS_WAIT_FOREVER);
    cpystrn(LUIInstrumentName, "not found", sizeof LUIInstrumentName - 1);
    osSemGive(LUIInstrName_sem);
  }
  if (LUIDebug) {
    LUIvexo.traceMsg("LUI message: LUIIPQuorvist  = %s\n", LUIIPQuorvist);
    LUIvexo.traceMsg("LUI message: LUIIPGC           = %s\n", LUIIPGC);
    osSemTake(LUIInstrName_sem, OS_WAIT_FOREVER);
    LUIvexo.traceMsg("LUI message: LUIInstrumentName = %s\n", LUIInstrumentName);
    osSemGive(LUIInstrName_sem);
  }
}

void remoteCableChanged() {
  char reply[kReplySize];
  ask("RUN:REM:KIV:STAT?", reply);
  // Only bit 0x20 counts: 33 has it, 31 does not. An empty reply reads as 0 and gives the NOT
  // ready text.
  const char* text = (std::atoi(reply) & 0x20) != 0 ? "KIV Status:         Remote is ready"
                                                    : "KIV status:         Remote is NOT ready";
  pushGuarded(text);
  LUIwrite_string(text, 0);
}

void mailboxPosted() {
  osSemTake(LUICSReply_sem, OS_WAIT_FOREVER);
  // Reset before the query, so an earlier answer cannot be taken for the new one while it runs.
  cpystrn(LUIQuorvistReply, "n/a", sizeof LUIQuorvistReply - 1);
  osSemGive(LUICSReply_sem);
  char reply[kReplySize];
  ask("LUI:MSG:RECV?", reply);
  char text[41];
  cpystrn(text, reply, 40);
  // Compares only the beginnings, so whatever follows the word is kept. Such answers go to
  // LUIQuorvistReply alone, not to the stack or the display.
  if (std::strncmp(text, "ANSWER", 6) == 0 || std::strncmp(text, "REQUEST", 7) == 0 ||
      std::strncmp(text, "COMPLETE", 8) == 0) {
    osSemTake(LUICSReply_sem, OS_WAIT_FOREVER);
    cpystrn(LUIQuorvistReply, text, sizeof LUIQuorvistReply - 1);
    osSemGive(LUICSReply_sem);
    return;
  }
  // The progress and result texts of the sequences, posted with LUI:MSG:RECV, come through here.
  pushGuarded(text);
  LUIAnnounce(text, kMailboxHold);
}

void faultChanged() {
  char reply[kReplySize];
  ask("MSC:FLT:STAT?", reply);
  const int v = std::atoi(reply);
  char text[41];
  bool pushed = true;
  // The all-clear is displayed but not pushed onto the message stack.
  if (v == 0) {
    cpystrn(text, "Operation complete", 40);
    pushed = false;
  } else if (v == 128) {
    cpystrn(text, "HIGH VACUUM PUMP ON PUMP DWN IN PROGRESS", 40);
  } else if (v == 256 || v == 384) {
    // 384 is 256 + 128, so bit 256 matches with or without bit 128. Whole values are compared: 129
    // gets the numeric text below.
    cpystrn(text, "HIGH VACUUM PUMP OFFVENT IN PROGRESS", 40);
  } else {
    // A message is at most the display's 40 characters.
    std::string status = "Q500 MS Status      STAT = ";
    // The heading takes 27 characters, which leaves 13 for the reply before the cut at 40.
    status += reply;
    cpystrn(text, status.c_str(), 40);
  }
  if (pushed) pushGuarded(text);
  LUIwrite_string(text, 0);
}

void countersChanged() {
  char reply[kReplySize];
  ask("SYS:QMT:FSTS?", reply);
  // Taken out before the loop, because reply is reused for each counter's answer.
  const unsigned flags = static_cast<unsigned>(std::atoi(reply));
  for (int n = 0; n < 16; ++n) {
    // Bit n stands for counter n: flags of 5 (binary 101) query counters 0 and 2.
    if ((flags & (1u << n)) == 0) continue;
    char query[32];
    std::snprintf(query, sizeof query, "SYS:QMT:CSTS? %d", n);
    ask(query, reply);
    char first[13];
    cpystrn(first, reply, 12);
    // At its longest, "CES 15: " and 12 characters make 20, one display line.
    std::snprintf(LUIQMTEvent, sizeof LUIQMTEvent, "CES %d: %s", n, first);
    pushGuarded(LUIQMTEvent);
    LUIwrite_string(LUIQMTEvent, 0);
  }
}

void onEvent() {
  uint16_t stb = 0, esr = 0, aer = 0, run = 0, run2 = 0;
  LUIvexo.VexoGetStatus(handle, &stb, &esr, &aer, &run, &run2);
  if (LUIDebug) {
    LUIvexo.traceMsg("LUI message: %x,%x,%x,%x,%x,%x\n",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)), stb, esr, aer,
                     run, run2);
  }
  // Both summary bits must be set; otherwise the run registers are not acted on.
  if ((stb & kStbAltSummary) == 0 || (aer & kAltRunSummary) == 0) return;

  const bool readyOrAcquiring = (run2 & (kRun2Ready | kRun2Acquiring)) != 0;
  // The two status line calls exclude each other through readyOrAcquiring, so a pass makes at most
  // one. With ready or acquiring set it comes after lockChanged and so goes by the new lock value.
  if ((run & kRunStatusLine) != 0 && LUIQuorvistLock == 0 && !readyOrAcquiring) {
    statusLineUpdate();
  }
  if ((run2 & kRun2Lock) != 0) lockChanged();
  if ((run2 & kRun2RemoteCable) != 0) remoteCableChanged();
  if (readyOrAcquiring && LUIQuorvistLock == 0) statusLineUpdate();
  if ((run2 & kRun2Mailbox) != 0) mailboxPosted();
  if ((run & kRunFault) != 0) faultChanged();
  if ((run & (kRunCounterSet | kRunCountersCleared)) != 0 || (run2 & kRun2CounterCleared) != 0) {
    countersChanged();
  }
}

}  // namespace

// The argument is the LUIMonStat_sem handed over at set-up.
void LUIVexoEventHook(void* argument) { osSemGive(static_cast<OsSemId>(argument)); }

void LUIMonitorStatus() {
  LUIvexo.VexoTaskInit();
  if (LUIvexo.VexoCreateNamedConnection("LUIm", &handle) != 0 || handle == nullptr) {
    if (LUIDebug) LUIvexo.traceMsg("error: cannot create Vexo connection in LUIMonitorStatus\n");
    LUIvexo.VexoTaskTerm();
    return;
  }
  // Created empty, so the first take waits for an event.
  LUIMonStat_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Empty);
  if (LUIMonStat_sem == nullptr) {
    if (LUIDebug) {
      LUIvexo.traceMsg("error: cannot create binary semaphore in LUIMonitorStatus\n");
    }
    LUIvexo.VexoCloseConnection(handle);
    LUIvexo.VexoTaskTerm();
    return;
  }
  // Installed last, since the hook may run as soon as it is in place and needs the semaphore. On
  // failure the earlier steps are undone in reverse order.
  if (LUIvexo.VexoSetupEventHook(handle, LUI_STATUS_ENABLE_STB, LUI_STATUS_ENABLE_STD,
                                 LUI_STATUS_ENABLE_ALT, LUI_STATUS_ENABLE_RUN,
                                 LUI_STATUS_ENABLE_RUN2, &LUIVexoEventHook,
                                 LUIMonStat_sem) != 0) {
    if (LUIDebug) LUIvexo.traceMsg("error: cannot setup Vexo EventHook in LUIMonitorStatus\n");
    osSemDelete(LUIMonStat_sem);
    LUIMonStat_sem = nullptr;
    LUIvexo.VexoCloseConnection(handle);
    LUIvexo.VexoTaskTerm();
    return;
  }
  for (;;) {
    // A failed wait is tried again, after a tick: a wait that fails at once would otherwise
    // keep the processor from every other task.
    if (osSemTake(LUIMonStat_sem, OS_WAIT_FOREVER) != OS_OK) {
      osTaskDelay(1);
      continue;
    }
    onEvent();
  }
}
