// The vent, pump-down and full self-test sequences of lui_sequences.h: their opening (connection
// and lock), their polling loops and their closing (unlock, connection closed, the long-process
// flag cleared).
//
// Every loop tests its goal first with the readings of the previous pass, so the start values
// force one pass of polling, and a reading that reaches the goal is followed by one more progress
// text and one more wait.
#include "frontpanel/lui_sequences.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontpanel/lui.h"
#include "frontpanel/lui_network.h"
#include "frontpanel/lui_quote.h"
#include "frontpanel/lui_vexo.h"
#include "platform/board/board.h"
#include "platform/kernel/kernel.h"

int LUIventSuccess = 0;
int LUIpumpDownSuccess = 0;

namespace {

constexpr int kBufferSize = 128;
constexpr int kPostedText = 40;     // two display lines of 20
constexpr int kErrorTextCut = 39;   // behind the leading double quote of a self-test error
constexpr int kResultHold = 80;     // ticks a result stays before the next step
constexpr int kTestErrorsSize = 2048;  // every error the self-tests may post at once

// The fault summary's bit that the Quill table names "Excess Foreline Pressure": set while the
// foreline pressure is up (vented), clear once it has come down (pumped).
constexpr int kExcessForelinePressure = 0x80;

constexpr double kSourceCool = 100.0;      // degrees C
constexpr double kTurboStopped = 0.5;      // percent of full speed
constexpr double kTurboShownFrom = 1.0;
constexpr double kTurboAnnounce = 80.0;
constexpr double kTurboFullSpeed = 98.0;

constexpr uint32_t kVentLateUs = 900000000u;        // 15 minutes
constexpr uint32_t kVentLimitUs = 3600000000u;      // 60 minutes
constexpr uint32_t kPumpDownLimitUs = 1200000000u;  // 20 minutes
constexpr int kVentPoll = 900;
constexpr int kPumpDownPoll = 800;

constexpr const char* kTurboPump = "TURBO_PUMP";

// One sequence's connection and the buffers every command uses.
struct Sequence {
  VexoHandle* handle = nullptr;
  char reply[kBufferSize] = "";
  char error[kBufferSize] = "";

  void send(const char* command) {
    LUIvexo.VexoParse(handle, command, reply, kBufferSize, error, kBufferSize);
  }
  void send(const std::string& command) { send(command.c_str()); }

  // The text (at most 40 characters) into the front panel's receive mailbox.
  void post(const char* text) {
    char cut[kPostedText + 1];
    cpystrn(cut, text, kPostedText);
    send("LUI:MSG:RECV '" + LUIQuoted(cut) + "'");
  }
  template <typename... Args>
  void postf(const char* format, Args... args) {
    // snprintf cuts a value too wide for the display (9.91e37 from a failed sensor) instead of
    // writing past the text.
    char text[kPostedText + 1];
    std::snprintf(text, sizeof text, format, args...);
    post(text);
  }

  // The reply's leading decimal number; an empty or non-numeric reply counts as 0. Only a
  // decimal prefix is taken: "0x10", "inf" or "nan" from a failed query is no reading.
  double number() const {
    const char* p = reply;
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') {
      ++p;
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    if (p == digits || (p == digits + 1 && *digits == '.')) return 0.0;
    if (*p == 'e' || *p == 'E') {
      const char* exponent = p + 1;
      if (*exponent == '+' || *exponent == '-') ++exponent;
      if (std::isdigit(static_cast<unsigned char>(*exponent))) {
        p = exponent;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
      }
    }
    return std::strtod(std::string(start, p).c_str(), nullptr);
  }
  double ask(const char* query) {
    send(query);
    return number();
  }
  // The reply's leading integer (0 for none), as a fault summary or an error code is read.
  int integer() const { return static_cast<int>(std::strtol(reply, nullptr, 10)); }
};

// Opening: the task's vexo context, the named connection, the lock for the front panel. False
// when the sequence must not go on: no connection (nothing posted, nothing locked), or the lock
// refused because another session holds the instrument (the refusal posted, nothing run). In
// both cases the connection is closed and the long-process flag cleared here.
bool open(Sequence& s, const char* connection, const char* routine) {
  LUIvexo.VexoTaskInit();
  if (LUIvexo.VexoCreateNamedConnection(connection, &s.handle) != 0 || s.handle == nullptr) {
    if (LUIDebug) {
      LUIvexo.tracePrintf("error: cannot create Vexo connection in %s\n", routine);
    }
    LUIvexo.VexoTaskTerm();
    LUILongProcessLock = 0;
    return false;
  }
  const std::string lock = "CONFIG:INST:LOCK 1,'LUI','" + LUIQuoted(LUIIPAddress) + "'";
  if (LUIDebug) LUIvexo.traceMsg("LUI message: XDV locked with %s\n", lock.c_str());
  s.send(lock);
  if (s.error[0] != '\0') {
    // Another session holds the instrument. Driving it anyway would fight that session, and
    // the unlock at the end would take its lock away: do neither.
    if (LUIDebug) LUIvexo.traceMsg("LUI message: lock refused: %s\n", s.error);
    s.post("XDV locked...       request cancelled");
    LUIvexo.VexoCloseConnection(s.handle);
    LUIvexo.VexoTaskTerm();
    LUILongProcessLock = 0;
    return false;
  }
  LUIQuorvistLock = 1;
  return true;
}

// Closing, once the result has been posted and has stood for its time.
void close(Sequence& s) {
  s.send("CONFIG:INST:LOCK OFF");
  LUIQuorvistLock = 0;
  LUIvexo.VexoCloseConnection(s.handle);
  LUIvexo.VexoTaskTerm();
  LUILongProcessLock = 0;
}

double minutes(uint32_t elapsedUs) { return static_cast<double>(elapsedUs) / 60000000.0; }

bool turboPump() { return std::strcmp(LUIPump, kTurboPump) == 0; }

// The text of a self-test error entry: what follows the "):  " that closes its task and command
// field, cut to 39 characters; "unknown error" for a reply without one.
std::string diagnosticText(const char* reply) {
  const char* paren = std::strchr(reply, ')');
  if (paren == nullptr || std::strlen(paren + 1) < 4) return "unknown error";
  char cut[kErrorTextCut + 1];
  cpystrn(cut, paren + 4, kErrorTextCut);
  return cut;
}

// The errors in the error text that the connection's call leaves: 'code,"text"' entries
// separated by commas (a text may hold commas and quotes of its own, so an entry ends only at a
// double quote followed by the end, by ';' or by the next ',code,"'); a ';' ends them (the
// background messages follow it). Code 0 is the empty queue's entry. Text that does not begin
// as an entry is taken whole, so nothing reported is dropped.
bool entryStartsAt(const char* p) {
  if (*p == '+' || *p == '-') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  return p[0] == ',' && p[1] == '"';
}

std::vector<std::string> errorEntries(const char* text) {
  std::vector<std::string> entries;
  const char* p = text;
  while (*p != '\0' && *p != ';') {
    if (!entryStartsAt(p)) {
      entries.emplace_back(p);
      break;
    }
    if (std::strtol(p, nullptr, 10) == 0) break;
    const char* end = std::strchr(p, '"');
    for (;;) {
      end = std::strchr(end + 1, '"');
      if (end == nullptr || end[1] == '\0' || end[1] == ';' ||
          (end[1] == ',' && entryStartsAt(end + 2))) {
        break;
      }
    }
    if (end == nullptr) {
      entries.emplace_back(p);
      break;
    }
    entries.emplace_back(p, end + 1);
    p = end[1] == ',' ? end + 2 : end + 1;
  }
  return entries;
}

// One self-test error on the display for its time.
void showDiagnostic(Sequence& s, const std::string& entry) {
  if (LUIDebug) LUIvexo.traceMsg("LUI message: diagnostics = %s\n", entry.c_str());
  // The entry's own closing double quote usually ends the text on the display.
  s.send("LUI:MSG:RECV '\"" + LUIQuoted(diagnosticText(entry.c_str()).c_str()) + "'");
  osTaskDelay(kResultHold);
}

}  // namespace

void LUIVent() {
  Sequence s;
  if (!open(s, "LUIv", "LUIVent")) return;
  const uint64_t start = tmr860Read();
  s.send("MSC:RDY OFF");
  s.send("MSC:FLT:RVR OFF");
  s.send("MSC:PARM DIF, 0");
  LUIventSuccess = 1;
  LUIVentInProgress = 1;

  double temperature = 200.0;
  double turbo = 100.0;
  int faults = 0;
  if (turboPump()) {
    bool late = false;
    for (;;) {
      if (temperature < kSourceCool && late && (faults & kExcessForelinePressure)) break;
      temperature = s.ask("MSC:SENS? SRCTEMP");
      turbo = s.ask("MSC:SENS? TURBOPCT");
      s.send("MSC:FLT:STAT?");
      faults = s.integer();
      if (temperature <= kSourceCool && turbo <= kTurboStopped) {
        LUIventSuccess = 1;
        break;
      }
      const uint32_t elapsed = tmr860UsecSince(start);
      if (elapsed > kVentLateUs) late = true;
      if (elapsed > kVentLimitUs) {
        LUIventSuccess = 0;
        break;
      }
      if (turbo >= kTurboShownFrom) {
        s.postf("Turbo pump speed    %.2f %% of full", turbo);
      } else {
        s.postf("Ion source temp (C) %.2f", temperature);
      }
      osTaskDelay(kVentPoll);
    }
  } else {
    for (;;) {
      if (temperature < kSourceCool && (faults & kExcessForelinePressure)) break;
      temperature = s.ask("MSC:SENS? SRCTEMP");
      s.send("MSC:SENS? FORPRES");  // read, but the fault bit decides
      s.send("MSC:FLT:STAT?");
      faults = s.integer();
      const uint32_t elapsed = tmr860UsecSince(start);
      if (elapsed > kVentLimitUs) {
        LUIventSuccess = 0;
        break;
      }
      s.postf("Vent in progress    since %.2f min", minutes(elapsed));
      osTaskDelay(kVentPoll);
    }
  }
  LUIVentInProgress = 0;
  s.post(LUIventSuccess ? "OK to vent          Turn off XDV power"
                        : "ERROR during vent   Do NOT vent");
  osTaskDelay(kResultHold);
  close(s);
}

void LUIPumpDown() {
  Sequence s;
  if (!open(s, "LUIp", "LUIPumpDown")) return;
  const uint64_t start = tmr860Read();
  s.send("MSC:RDY OFF");
  s.send("MSC:FLT:RVR OFF");
  s.send("MSC:PARM DIF, 1");
  LUIpumpDownSuccess = 1;

  double turbo = 1.0;
  int faults = kExcessForelinePressure;
  const bool turboFitted = turboPump();
  bool announced = false;
  for (;;) {
    if ((faults & kExcessForelinePressure) == 0 && (!turboFitted || turbo > kTurboFullSpeed)) {
      break;
    }
    s.send("MSC:SENS? SRCTEMP");  // read, but decides nothing
    if (turboFitted) {
      turbo = s.ask("MSC:SENS? TURBOPCT");
      if (turbo >= kTurboAnnounce && !announced) {
        announced = true;
        s.post("Turbo has reached   80% spin speed");
      }
    } else {
      s.send("MSC:SENS? FORPRES");
    }
    s.send("MSC:FLT:STAT?");
    faults = s.integer();
    const uint32_t elapsed = tmr860UsecSince(start);
    if (elapsed > kPumpDownLimitUs) {
      LUIpumpDownSuccess = 0;
      break;
    }
    s.postf("PumpDown in progresssince %.2f min", minutes(elapsed));
    osTaskDelay(kPumpDownPoll);
  }
  s.post(LUIpumpDownSuccess ? "MS pump down        completed" : "ERROR in pump down");
  osTaskDelay(kResultHold);
  close(s);
}

void LUIFullDiagnostics() {
  Sequence s;
  if (!open(s, "LUId", "LUIFullDiagnostics")) return;
  // The call collects what the tests post into its error text and so empties the error queue:
  // those errors are shown from there, then whatever the queue still holds.
  char posted[kTestErrorsSize];
  LUIvexo.VexoParse(s.handle, "TEST:ALL", s.reply, kBufferSize, posted, sizeof posted);
  for (const std::string& entry : errorEntries(posted)) showDiagnostic(s, entry);
  for (;;) {
    s.send("ERR:READ?");
    if (s.integer() == 0) break;
    showDiagnostic(s, s.reply);
  }
  s.post("Self-test (full)    completed");
  osTaskDelay(kResultHold);
  close(s);
}

namespace {

template <void (*Body)()>
void sequenceEntry(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                   intptr_t, intptr_t, intptr_t) {
  Body();
}

int startSequence(const char* name, OsTaskEntry entry) {
  const OsTaskId id = osTaskSpawn(name, LUI_SEQUENCE_PRIORITY, LUI_SEQUENCE_OPTIONS,
                                  LUI_SEQUENCE_STACK, entry);
  if (id == OS_ERROR || id <= 0) {
    // No task will clear the flag: the panel would refuse every later request as busy.
    if (LUIDebug) LUIvexo.traceMsg("error: cannot spawn %s\n", name);
    LUILongProcessLock = 0;
    return -1;
  }
  return id;
}

}  // namespace

int LUIStartVent() { return startSequence("LUIVent", &sequenceEntry<&LUIVent>); }
int LUIStartPumpDown() { return startSequence("LUIPDwn", &sequenceEntry<&LUIPumpDown>); }
