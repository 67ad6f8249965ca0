// The stand-ins of fp_standins.h, with the names and behaviour the user interface expects of the
// module's start-up, display, message stack and driver, of the bound vexo calls and of the
// platform's boot line and probe address.
#include "tests/frontpanel/fp_standins.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "frontpanel/lui_menus.h"
#include "frontpanel/lui_ui_uses.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"

// ---- the names the user interface uses -------------------------------------------------------

int LUIDebug;
char LUIversion[41];
char LUIversionVexo[21];
char LUISysStatInst[41];
char LUISysStatCnct[21];
int LUIQuorvistLock;
char LUIInstrumentName[21];
int LUILongProcessLock;
int LUIVentInProgress;
OsSemId LUIMsgStack_sem;
OsSemId LUISysStatInst_sem;
OsSemId LUIInstrName_sem;
OsSemId LUIirq_sem;
int LUIMessageStackTos;
int LUIStackFull;
int LUIMessageNewIncoming;

namespace {

struct StackEntry {
  char text[41];
  uint32_t word;
};
StackEntry stack[20];

std::mutex lock;  // the log is written by tasks and read by the test thread
std::vector<fpstand::Event> eventLog;
std::string cells(40, ' ');
int cursor = 0;
std::map<std::string, fpstand::Reply> replies;
std::vector<std::string> commandLog;
std::vector<std::string> connectionLog;
std::vector<std::string> traceLog;
bool connectionsFail = false;
std::string bootLine;
std::string probeAddress = "127.0.0.2";
uint8_t buttons = 0xff;
VexoHandle* const kHandle = reinterpret_cast<VexoHandle*>(uintptr_t{0x1000});

void record(const char* kind, const std::string& text) {
  std::lock_guard<std::mutex> guard(lock);
  eventLog.push_back({osTickGet(), kind, text});
}

int32_t fakeTaskInit() { return 0; }
int32_t fakeTaskTerm() { return 0; }
int32_t fakeCreate(const char* name, VexoHandle** handle) {
  std::lock_guard<std::mutex> guard(lock);
  connectionLog.push_back(name);
  if (connectionsFail) return -1;
  *handle = kHandle;
  return 0;
}
int32_t fakeParse(VexoHandle*, const char* command, char* reply, int32_t replySize, char* error,
                  int32_t errorSize) {
  fpstand::Reply r;
  {
    std::lock_guard<std::mutex> guard(lock);
    commandLog.push_back(command);
    auto it = replies.find(command);
    if (it != replies.end()) r = it->second;
  }
  std::snprintf(reply, static_cast<size_t>(replySize), "%s", r.reply.c_str());
  std::snprintf(error, static_cast<size_t>(errorSize), "%s", r.error.c_str());
  return r.error.empty() ? 0 : -1;
}
int32_t fakeClose(VexoHandle*) { return 0; }
void fakeTrace(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(lock);
  traceLog.push_back(text);
}

uint8_t readButtons(void*, uint32_t) { return buttons; }

}  // namespace

LUIVexoCalls LUIvexo = {fakeTaskInit, fakeTaskTerm, fakeCreate, fakeParse, fakeClose, fakeTrace};

char* cpystrn(char* dst, const char* src, int n) {
  std::strncpy(dst, src, static_cast<size_t>(n));
  dst[n] = '\0';
  return dst;
}

int LUIwrite_string(const char* text, int) {
  std::string t(text);
  if (t.size() > 40) t.resize(40);
  record("queue", t);
  return 0;
}

const char* LUIMessageStackScreen(int index) {
  if (index < 0 || index > 19) return nullptr;
  return stack[index].text;
}

void LUIDefaultMessage() {
  LUItone();
  LUIwrite_string("(not an active item)", 0);
  osTaskDelay(80);
  LUIwrite_string(LUIvalid_text, 0);
}

void LUIwriteSTR(const char* text, int whole) {
  if (whole) return;  // whole-screen writes go through the queue in these tests
  record("partial", std::to_string(cursor + 1) + ":" + text);
  std::lock_guard<std::mutex> guard(lock);
  for (const char* p = text; *p && cursor < 40; ++p) cells[static_cast<size_t>(cursor++)] = *p;
}

void LUIclear_display() {
  record("clear", "");
  std::lock_guard<std::mutex> guard(lock);
  cells.assign(40, ' ');
  cursor = 0;
}

void LUIset_cursor_position(int position) {
  std::lock_guard<std::mutex> guard(lock);
  if (position >= 1 && position <= 40) cursor = position - 1;
}

void LUItone() { record("tone", ""); }

const char* bootStringToStruct(const char* bootString, BOOT_PARAMS* params) {
  // The few keys the front panel reads, in any order, after the head.
  std::memset(params, 0, sizeof *params);
  const char* p = std::strchr(bootString, ' ');
  const char* end = bootString + std::strlen(bootString);
  while (p != nullptr && p < end) {
    while (*p == ' ') ++p;
    const char* stop = std::strchr(p, ' ');
    if (stop == nullptr) stop = end;
    const std::string field(p, stop);
    auto take = [&](const char* key, char* out, size_t size) {
      if (field.rfind(key, 0) == 0) std::snprintf(out, size, "%s", field.c_str() + std::strlen(key));
    };
    take("e=", params->ead, sizeof params->ead);
    take("g=", params->gad, sizeof params->gad);
    take("h=", params->had, sizeof params->had);
    take("s=", params->startupScript, sizeof params->startupScript);
    p = stop;
  }
  return end;
}

int sysNvRamGet(char* string, int strLen, int) {
  std::snprintf(string, static_cast<size_t>(strLen), "%s", bootLine.c_str());
  return 0;
}

const char* hostIdProbeAddress() { return probeAddress.c_str(); }

// ---- test control ---------------------------------------------------------------------------

namespace fpstand {

void reset() {
  for (OsSemId* sem : {&LUIMsgStack_sem, &LUISysStatInst_sem, &LUIInstrName_sem, &LUIirq_sem}) {
    if (*sem != nullptr) osSemDelete(*sem);
  }
  LUIMsgStack_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  LUISysStatInst_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  LUIInstrName_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  LUIirq_sem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  LUIDebug = 0;
  std::memset(LUIversion, 0, sizeof LUIversion);
  std::memset(LUIversionVexo, 0, sizeof LUIversionVexo);
  std::memset(LUISysStatInst, 0, sizeof LUISysStatInst);
  std::memset(LUISysStatCnct, 0, sizeof LUISysStatCnct);
  std::memset(LUIInstrumentName, 0, sizeof LUIInstrumentName);
  LUIQuorvistLock = 0;
  LUILongProcessLock = 0;
  LUIVentInProgress = 0;
  LUIMessageStackTos = 0;
  LUIStackFull = 0;
  LUIMessageNewIncoming = 0;
  std::memset(stack, 0, sizeof stack);
  std::lock_guard<std::mutex> guard(lock);
  eventLog.clear();
  cells.assign(40, ' ');
  cursor = 0;
  replies.clear();
  commandLog.clear();
  connectionLog.clear();
  traceLog.clear();
  connectionsFail = false;
  bootLine.clear();
  probeAddress = "127.0.0.2";
  buttons = 0xff;
}

std::vector<Event> events() {
  std::lock_guard<std::mutex> guard(lock);
  return eventLog;
}

std::vector<std::string> queued() {
  std::vector<std::string> texts;
  for (const Event& e : events())
    if (e.kind == "queue") texts.push_back(e.text);
  return texts;
}

int tones() {
  int n = 0;
  for (const Event& e : events()) n += e.kind == "tone" ? 1 : 0;
  return n;
}

std::string screen() {
  std::lock_guard<std::mutex> guard(lock);
  return cells;
}

void script(const std::string& command, const Reply& reply) {
  std::lock_guard<std::mutex> guard(lock);
  replies[command] = reply;
}

std::vector<std::string> commands() {
  std::lock_guard<std::mutex> guard(lock);
  return commandLog;
}

std::vector<std::string> connections() {
  std::lock_guard<std::mutex> guard(lock);
  return connectionLog;
}

void failConnections(bool fail) {
  std::lock_guard<std::mutex> guard(lock);
  connectionsFail = fail;
}

void push(const char* text) {
  osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
  if (LUIMessageStackTos > 19) {
    LUIMessageStackTos = 0;
    LUIStackFull = 1;
  }
  std::snprintf(stack[LUIMessageStackTos].text, 41, "%s", text);
  stack[LUIMessageStackTos].word = 0;
  LUIMessageNewIncoming = 1;
  ++LUIMessageStackTos;
  osSemGive(LUIMsgStack_sem);
}

void setBootLine(const std::string& line) { bootLine = line; }
void setProbeAddress(const std::string& address) { probeAddress = address; }

std::vector<std::string> traces() {
  std::lock_guard<std::mutex> guard(lock);
  return traceLog;
}

void buttonsAttach() {
  BoardCsDevice device;
  device.read8 = readButtons;
  boardCsAttach(0x04500000, 0x8000, device);
  // Chip select 2 as the driver programs it: 8-bit port, valid.
  immrWrite32(0x114, 0xFFFF87F2);
  immrWrite32(0x110, 0x04500401);
}

void buttonsDetach() { boardCsDetach(0x04500000); }

void press(int mask) {
  buttons = static_cast<uint8_t>(buttons & ~mask);
  osSemGive(LUIirq_sem);
}

void release(int mask) {
  buttons = static_cast<uint8_t>(buttons | mask);
  osSemGive(LUIirq_sem);
}

uint8_t buttonRegister() { return buttons; }

}  // namespace fpstand
