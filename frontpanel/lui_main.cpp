// The front panel's start-up: the shell entry LUImain (is this a Q500 at all?), the one-time
// start-up LUIInitialize with its queries, the module's shared globals and its debug switch.
#include "frontpanel/lui.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_http.h"
#include "frontpanel/lui_status.h"
#include "frontpanel/lui_vexo.h"
#include "platform/board/board.h"
#include "platform/kernel/kernel.h"

int LUIDebug = 0;
char LUIversion[41];
char LUIversionVexo[21];
int LUIticksPerSecond = 0;
char LUISysStatInst[41];
char LUISysStatCnct[21];
int LUIQuorvistLock = 0;
char LUIIPQuorvist[21];
char LUIIPGC[21];
char LUIInstrumentName[21];
char LUIPump[41];
char LUIQuorvistReply[41];
int LUILongProcessLock = 0;
int LUIVentInProgress = 0;
int LUIactive = 0;

OsSemId LUIMsgStack_sem = nullptr;
OsSemId LUICSReply_sem = nullptr;
OsSemId LUIInstrName_sem = nullptr;
OsSemId LUISysStatInst_sem = nullptr;
OsSemId LUIirq_sem = nullptr;

LUIStartupOps LUIstartupOps = {&cacheDmaMalloc, &cacheDmaFree, &LUIinit_spi};

namespace {

// The module's version string: a 16-character identification prefix and the version.
constexpr const char* LUI_IDENTIFICATION = "@(#)LUI version 03.161.20031009";
constexpr size_t LUI_IDENTIFICATION_PREFIX = 16;

constexpr int LUI_DISPLAY_BUFFER = 4096;

struct StatusWord {
  const char* reply;
  const char* line;
};
constexpr StatusWord STATUS_WORDS[] = {
    {"notready", "not ready"},  {"acquiring", "acquiring..."}, {"mson", "MS is ON"},
    {"pumpdown", "pump down..."}, {"venting", "venting..."},     {"vented", "system vented"},
};

template <void (*Body)()>
void taskEntry(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t) {
  Body();
}

void deleteSem(OsSemId& sem) {
  if (sem != nullptr) osSemDelete(sem);
  sem = nullptr;
}

// Under a semaphore of the module: the text copied in whole, at most n characters.
void setGuarded(OsSemId sem, char* dst, const char* src, int n) {
  osSemTake(sem, OS_WAIT_FOREVER);
  cpystrn(dst, src, n);
  osSemGive(sem);
}

// "maker,product,serial,revision" -> "product revision", or "n/a" with fewer than three commas.
void versionFromIdentification(const char* reply) {
  const char* c1 = std::strchr(reply, ',');
  const char* c2 = c1 ? std::strchr(c1 + 1, ',') : nullptr;
  const char* c3 = c2 ? std::strchr(c2 + 1, ',') : nullptr;
  if (c3 == nullptr) {
    cpystrn(LUIversionVexo, "n/a", sizeof LUIversionVexo - 1);
    return;
  }
  std::string text(c1 + 1, c2);
  text += ' ';
  text += c3 + 1;
  cpystrn(LUIversionVexo, text.c_str(), sizeof LUIversionVexo - 1);
}

// The start-up queries on connection LUIi (steps that need vexo).
void startupQueries() {
  std::vector<char> error(80), reply(64000);
  VexoHandle* handle = nullptr;
  if (LUIvexo.VexoCreateNamedConnection("LUIi", &handle) != 0 || handle == nullptr) {
    if (LUIDebug) LUIvexo.traceMsg("\nerror: Vexo create connection failed\n");
    cpystrn(LUIversionVexo, "n/a", sizeof LUIversionVexo - 1);
    return;
  }
  auto ask = [&](const char* text) {
    LUIvexo.VexoParse(handle, text, reply.data(), static_cast<int32_t>(reply.size()),
                      error.data(), static_cast<int32_t>(error.size()));
  };
  char first[21];

  ask("*IDN?");
  if (LUIDebug) LUIvexo.traceMsg("\nVexo message: %s\n", reply.data());
  versionFromIdentification(reply.data());

  ask("SYS:STAT:INST?");
  cpystrn(first, reply.data(), 20);
  setGuarded(LUISysStatInst_sem, LUISysStatInst, LUIStatusLineFor(first),
             sizeof LUISysStatInst - 1);

  ask("SYS:STAT:CNCT?");
  cpystrn(first, reply.data(), 20);
  if (char* comma = std::strchr(first, ',')) *comma = '\0';
  cpystrn(LUISysStatCnct, first, sizeof LUISysStatCnct - 1);
  if (LUIDebug) LUIvexo.traceMsg("LUI connection status = %s\n", LUISysStatCnct);

  ask("CONFIG:INST:LOCK?");
  LUIQuorvistLock = std::atoi(reply.data());
  if (LUIDebug) {
    LUIvexo.traceMsg("LUI message: LUIQuorvistLock at initialization = %d\n", LUIQuorvistLock);
  }

  cpystrn(LUIIPQuorvist, "n/a", sizeof LUIIPQuorvist - 1);
  cpystrn(LUIIPGC, "not found", sizeof LUIIPGC - 1);
  setGuarded(LUIInstrName_sem, LUIInstrumentName, "not found", sizeof LUIInstrumentName - 1);
  if (LUIQuorvistLock != 0) {
    const char* c1 = std::strchr(reply.data(), ',');
    const char* c2 = c1 ? std::strchr(c1 + 1, ',') : nullptr;
    if (c2 != nullptr) cpystrn(LUIIPQuorvist, c2 + 1, sizeof LUIIPQuorvist - 1);
    if (LUIDebug) LUIvexo.traceMsg("LUI message: waiting for Quorvist...\n");
    osTaskDelay(500);
    LUIHostNameRequest(true);
  }

  ask("CONFIG:INFO:OPTS:DESC? 1");
  cpystrn(LUIPump, reply.data(), 20);
  if (LUIDebug) LUIvexo.traceMsg("LUI message: Pump Type = %s\n", LUIPump);
  LUIvexo.VexoCloseConnection(handle);
}

}  // namespace

char* cpystrn(char* dst, const char* src, int n) {
  if (dst == nullptr || n < 0) return dst;
  int i = 0;
  for (; src != nullptr && i < n && src[i] != '\0'; ++i) dst[i] = src[i];
  for (; i <= n; ++i) dst[i] = '\0';
  return dst;
}

const char* LUIStatusLineFor(const char* reply) {
  char first[21];
  cpystrn(first, reply == nullptr ? "" : reply, 20);
  for (const StatusWord& word : STATUS_WORDS) {
    if (std::strcmp(first, word.reply) == 0) return word.line;
  }
  return "ready";
}

const char* LUIgetVersion() { return LUIversion; }
void LUISetDebug() { LUIDebug = 1; }
void LUIClearDebug() { LUIDebug = 0; }
int LUIInfoDebug() { return LUIDebug; }

int LUIInitialize() {
  LUIticksPerSecond = osClkRateGet();
  LUIVentInProgress = 0;
  osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
  LUIMessageStackTos = 0;
  osSemGive(LUIMsgStack_sem);
  osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
  LUIStackFull = 0;
  osSemGive(LUIMsgStack_sem);
  LUIIncomingMessageDisplay = 0;
  osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
  LUIMessageNewIncoming = 0;
  osSemGive(LUIMsgStack_sem);

  LUIvexo.VexoTaskInit();
  cpystrn(LUIversion, LUI_IDENTIFICATION + LUI_IDENTIFICATION_PREFIX, sizeof LUIversion - 1);
  LUIvexo.traceMsg("LUI: user-visible Front Panel version = %s", LUIversion);
  startupQueries();
  LUIvexo.VexoTaskTerm();

  // The display link. A failure here ends the start-up with nothing started: returning it lets
  // the caller (the start-up script's task) go on with the rest of the script.
  void* transmit = LUIstartupOps.dmaMalloc(LUI_DISPLAY_BUFFER);
  void* receive = LUIstartupOps.dmaMalloc(LUI_DISPLAY_BUFFER);
  if (transmit == nullptr || receive == nullptr) {
    if (transmit != nullptr) LUIstartupOps.dmaFree(transmit);
    if (receive != nullptr) LUIstartupOps.dmaFree(receive);
    if (LUIDebug) LUIvexo.traceMsg("error: could not malloc spi buffers\n");
    return -1;
  }
  int spi = LUIstartupOps.initSpi(transmit, receive);
  if (spi != 0) {
    if (LUIDebug) LUIvexo.traceMsg("error: spi initialization failed: %d\n", spi);
    LUIstartupOps.dmaFree(transmit);
    LUIstartupOps.dmaFree(receive);
    return spi;
  }
  LUIreset_display();
  static_cast<char*>(transmit)[0] = 0;
  static_cast<char*>(transmit)[1] = 0;
  LUIinit_lui_chipsel();

  LUIirq_sem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  LUIinit_irq6();
  LUIenable_irq6();

  LUIGetBootupInfo();
  LUISetup();
  return 0;
}

int LUImain() {
  // Without vexo's calls the module can neither ask nor trace; the loader's bind step fills them.
  if (!LUIVexoBound()) return -1;
  if (LUIactive != 0) {
    LUIvexo.traceMsg("LUI message: LUI related firmware code already active.\n");
    return -1;
  }
  LUIactive = 1;
  LUIDebug = 0;
  LUIvexo.traceMsg("LUI: %s", LUI_IDENTIFICATION);

  LUIvexo.VexoTaskInit();
  VexoHandle* handle = nullptr;
  if (LUIvexo.VexoCreateNamedConnection("LUI", &handle) != 0 || handle == nullptr) {
    if (LUIDebug) LUIvexo.traceMsg("\nerror: Vexo create connection failed\n");
    cpystrn(LUIversionVexo, "n/a", sizeof LUIversionVexo - 1);
    LUIvexo.VexoTaskTerm();
    LUIactive = 0;
    return -1;
  }
  char reply[128] = "";
  char error[128] = "";
  LUIvexo.VexoParse(handle, "*idn?", reply, sizeof reply, error, sizeof error);
  LUIvexo.VexoCloseConnection(handle);
  LUIvexo.VexoTaskTerm();

  const char* comma = std::strchr(reply, ',');
  if (comma == nullptr || comma[1] == '\0') {
    if (LUIDebug) {
      LUIvexo.traceMsg("LUI message: Problem with return string from *idn? query.\n");
    }
    LUIactive = 0;
    return -1;
  }
  char product[128];
  cpystrn(product, comma + 1, sizeof product - 1);
  LUIvexo.traceMsg("LUI: Instrument = %s\n", product);
  if (std::strncmp(product, "Q500", 4) != 0) {
    if (LUIDebug) {
      LUIvexo.traceMsg("LUI message: This is NOT a Q500 based mass spectrometer.\n");
      LUIvexo.traceMsg("LUI message: LUI related firmware code not activated.\n");
    }
    LUIactive = 0;
    return -1;
  }
  if (LUIDebug) LUIvexo.traceMsg("LUI message: Activating LUI related firmware code...\n");

  LUIMsgStack_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  LUICSReply_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  LUIInstrName_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  LUISysStatInst_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  int status = -1;
  if (LUIMsgStack_sem && LUICSReply_sem && LUIInstrName_sem && LUISysStatInst_sem) {
    status = LUIInitialize();
  }
  if (status != 0) {
    for (OsSemId* sem : {&LUIMsgStack_sem, &LUICSReply_sem, &LUIInstrName_sem,
                         &LUISysStatInst_sem}) {
      deleteSem(*sem);
    }
    LUIactive = 0;
    return -1;
  }
  osTaskSpawn("LUIhndlD", LUI_TASK_PRIORITY, 0, LUI_TASK_STACK, &taskEntry<&LUIHandleDisplay>);
  osTaskSpawn("LUIhndlB", LUI_TASK_PRIORITY, 0, LUI_TASK_STACK, &taskEntry<&LUIHandleButtons>);
  osTaskSpawn("LUImonSt", LUI_MONITOR_PRIORITY, 0, LUI_TASK_STACK, &taskEntry<&LUIMonitorStatus>);
  return 0;
}
