// Fuzz target: command lines of a host session through the real command tree into the command
// handlers, on a whole firmware started in this process. The start-up chain runs once, as
// vexo_start runs it, on the virtual clock against the device models of the default instrument;
// one parser process then takes the input's lines (split at LF) as a host session sends them,
// and what each line answers is read. The handlers' own argument paths see whatever the
// parser lets through: numbers at and past their ranges, strings, character data, and the blocks
// of REP:PROG, RMP:PROG and RUN:TBL:DEF.
//
// Lines whose commands legitimately take unbounded board time, restart the board or run the
// self-tests are not sent (they would stall the search, not show a fault): before the input goes
// to the session, the whole of it is parsed as the session's stream will carry it by a screening
// parser over the same tables, whose evaluator only notes each matched form, and an input with a
// refused form anywhere is skipped, however it spells or abbreviates the form. A block parameter
// is screened as command text too, since REP:PROG runs its block at once. The session's repeat
// programs are held to one pass (REP:DUR is refused). A device clear ends each input, so that a
// block or string left open does not swallow the next input's lines.
//
// Checks: the address and undefined-behaviour checks of the handlers, and every line returns
// within the session's wait (the fuzzer's time-out).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_board.h"
#include "firmware/access/lan_server.h"
#include "firmware/access/pyx_mq_dvr.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/commands/command_tables.h"
#include "firmware/control/control_hooks.h"
#include "firmware/engine/ae_init.h"
#include "firmware/engine/ae_port.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/scpi_parser.h"
#include "firmware/procedures/ae_selftest.h"
#include "platform/kernel/msgq.h"
#include "tests/firmware/commands/command_rig.h"

namespace {

// ---- screening ------------------------------------------------------------------------------

using Form = std::pair<const SeFcodRecord*, uint32_t>;  // function code, query

struct Screen {
  SeHandle base;  // first: the parser sees a SeHandle
  std::vector<Form> forms;
  std::vector<std::string> blocks;
};

int16_t noteForm(SeHandle* se, ScpiFop* fop, void**, int16_t*, uint8_t) {
  if (fop->fcod == nullptr) return hap_OK;  // end of message
  Screen* screen = reinterpret_cast<Screen*>(se);
  screen->forms.emplace_back(fop->fcod, fop->query);
  for (int i = 0; i < fop->parmCount; ++i) {
    const ScpiValue* v = fop->parm[i];
    if (v != nullptr && v->kind == SCPI_VK_BLOCK && v->block.data != nullptr) {
      screen->blocks.emplace_back(reinterpret_cast<const char*>(v->block.data), v->block.count);
    }
  }
  return hap_OK;
}

// The forms a line would run, and the texts of its block parameters.
Screen screened(const std::string& line) {
  Screen screen;
  std::memset(&screen.base, 0, sizeof screen.base);
  screen.base.evaluate = noteForm;
  cmdtest::Rig rig;
  rig.scpi->registerHandle(rig.scpi, scpiname::semeval, &screen.base);
  rig.parse(line);
  return screen;
}

std::set<Form>& refused() {
  static std::set<Form> forms;
  return forms;
}

// The refused forms, each learnt from the line that names it.
void learnRefused() {
  const char* lines[] = {
      // A restart of the board.
      "BOOT",
      // Self-tests and stress tests: minutes of engine and bus exchanges each, and a wait for
      // the MS electronics that takes what time it is given.
      "*TST?", "TST 1", "TST? 1", "TEST:ALL", "TEST?", "TEST:RCI?", "DIAG:STM 1", "MSDC:STM 1",
      "MSDC:MSE:WAIT 1",
      // Acquisitions, runs and ramps: continuous ones go on until stopped.
      "ACQ SCN", "ACQ:CONT", "ACQ:SIG:STRT", "SCN", "SIM", "PSCN", "CAP", "RUN", "SR",
      "RUN:CONT", "RMP", "ZONE:RAMP",
      // Repeat programs that run until stopped or for a time, and a pause that holds one.
      "REP:DUR:FOR", "REP:DUR:ITER 1", "REP:DUR:TIME 1", "REP:PAUS",
  };
  for (const char* line : lines) {
    const Screen screen = screened(line);
    if (screen.forms.size() != 1) {
      std::fprintf(stderr, "the refused line \"%s\" names %zu forms\n", line, screen.forms.size());
      __builtin_trap();
    }
    refused().insert(screen.forms[0]);
  }
}

bool allowed(const std::string& line, int depth) {
  if (depth > 4) return false;
  const Screen screen = screened(line);
  for (const Form& form : screen.forms) {
    if (refused().count(form) != 0) return false;
  }
  for (const std::string& block : screen.blocks) {
    if (!allowed(block, depth + 1)) return false;
  }
  return true;
}

// ---- the firmware ---------------------------------------------------------------------------

ScpiHandle* session = nullptr;
// FUZZ_ECHO set: every line sent and every answer read is printed, to follow what an input did.
const bool echo = std::getenv("FUZZ_ECHO") != nullptr;

void shellStart(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t) {
  vexo_start();
}

void waitGone(const char* name) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (osTaskNameToId(name) != OS_ERROR) {
    if (std::chrono::steady_clock::now() > limit) __builtin_trap();
    osTaskDelay(6);
  }
}

// The session's wait for a line to be taken, in microseconds. Lines that fill the session's
// output queue wait for a reader (this wait) before they go on.
constexpr uint32_t LINE_WAIT_USEC = 3000000;

// Sends a line and waits until the parser has taken it; then reads what it answered. Only what is
// in the output queue is read: a line that answers nothing (a command, or a query refused by the
// parser) is not waited for, which a reply read with a time-out would do for each such line.
void send(const std::string& line) {
  if (echo) std::fprintf(stderr, "-> %s\n", line.c_str());
  PyxSendCmdToParser(session, line.c_str(), static_cast<int32_t>(line.size()), 0, LINE_WAIT_USEC);
  MqStream* stream = pyxParserStream(session);
  if (stream == nullptr) __builtin_trap();
  while (osMsgQNumMsgs(stream->out.q) > 0 || stream->out.read < stream->out.end) {
    char reply[4096];
    uint32_t size = sizeof reply;
    uint8_t end = 0;
    if (PyxGetFromParser(session, reply, &size, LINE_WAIT_USEC, 0, &end) != 0) break;
    if (echo) std::fprintf(stderr, "  <- %.*s\n", static_cast<int>(size), reply);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!benchInstrumentStart("").empty()) __builtin_trap();
  osTaskStdSet(0, OS_STD_OUT, [](const char*, size_t) {});
  osConsoleSinkSet([](const char* text, size_t length) {
    if (echo) std::fprintf(stderr, "%.*s", static_cast<int>(length), text);
  });
  aePortInitState();
  if (aeSelfTestInitEngineVars(1) != 0) __builtin_trap();
  lanServerConfigure(0, "127.0.0.1", false);
  ControlHooksReset();
  if (osTaskSpawn("tShell", 1, 0, 0x10000, shellStart) == OS_ERROR) __builtin_trap();
  waitGone("tShell");
  waitGone("BOOT");
  if (PyxCreateParserProcess(0, "tFuzzHost", 100, 0, &session) != 0) __builtin_trap();
  learnRefused();
  // The firmware's tasks and the device models' threads run until the process ends, on tables
  // of function-local statics (the LON converter's selector map, the command tables): when the
  // fuzzer is done, the process ends as the board is switched off, before those tables are
  // destroyed under the threads that still read them.
  std::atexit([] { std::_Exit(0); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A repeat program started by a line runs one pass.
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!allowed(input, 0)) return 0;
  send("REP:DUR:ITER 1");
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(start, end - start);
    if (!line.empty()) send(line);
    start = end + 1;
  }
  // What a line left open or running ends with the input.
  PyxSendDCASToParser(session);
  send("REP:ABT");
  send("*CLS");
  return 0;
}
