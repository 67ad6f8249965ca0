// The device-log shell commands of the simulated controller.
#include "controller/device_logs.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/board/board_nvram_control.h"
#include "platform/devices/engine/engine_control.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/symbols.h"

namespace {

// Where the logs stood at the last mark. The opcode log only grows; the write log keeps its
// newest entries, so past its capacity the mark falls back on the time.
struct Mark {
  size_t opcodes = 0;
  size_t writes = 0;
  uint64_t timeUs = 0;
};
Mark mark;
constexpr size_t WRITE_LOG_CAPACITY = 65536;

int deviceLogMark() {
  mark.opcodes = engineOpcodeLog().size();
  mark.writes = engineMseWriteLog().size();
  mark.timeUs = osMicrosecondsGet();
  osPrintf("devlog mark %zu %zu\n", mark.opcodes, mark.writes);
  return 0;
}

int deviceLogShow(const char* tag) {
  const std::vector<EngineOpcode> opcodes = engineOpcodeLog();
  for (size_t i = mark.opcodes; i < opcodes.size(); ++i) {
    const EngineOpcode& o = opcodes[i];
    osPrintf("devlog opc %" PRIu64 " %c 0x%02x 0x%04x %u 0x%04x %s\n", o.sequence,
             o.write ? 'W' : 'R', static_cast<unsigned>(o.address),
             static_cast<unsigned>(o.data & 0xFFFF), static_cast<unsigned>(o.waitUs),
             static_cast<unsigned>(o.response & 0xFFFF), o.origin.c_str());
  }
  const std::vector<EngineMseWrite> writes = engineMseWriteLog();
  const bool byIndex = writes.size() < WRITE_LOG_CAPACITY;
  for (size_t i = byIndex ? mark.writes : 0; i < writes.size(); ++i) {
    const EngineMseWrite& w = writes[i];
    if (!byIndex && w.timeUs < mark.timeUs) continue;
    osPrintf("devlog mse %" PRIu64 " 0x%02x 0x%04x %d\n", w.timeUs, static_cast<unsigned>(w.opcode),
             static_cast<unsigned>(w.data & 0xFFFF), static_cast<int>(w.reg));
  }
  osPrintf("devlog end %s\n", tag != nullptr ? tag : "");
  return 0;
}

int engineSendsShow(unsigned id) {
  const uint32_t n = engineSends(id);
  osPrintf("devlog sends %u %u %" PRIu64 "\n", id, static_cast<unsigned>(n), osMicrosecondsGet());
  return static_cast<int>(n);
}

// The MS electronics' whole write log, oldest first, one "mse-write OPCODE DATA" line per entry
// (hexadecimal), only the entries of the opcode when it is 0 to 0xFF, then "mse-write end N".
int mseWriteLogShow(int opcode) {
  int shown = 0;
  for (const EngineMseWrite& w : engineMseWriteLog()) {
    if (opcode >= 0 && opcode <= 0xFF && w.opcode != static_cast<uint32_t>(opcode)) continue;
    osPrintf("mse-write 0x%02x 0x%04x\n", static_cast<unsigned>(w.opcode),
             static_cast<unsigned>(w.data));
    ++shown;
  }
  osPrintf("mse-write end %d\n", shown);
  return shown;
}

// Words first .. first + count - 1 of the last block the engine took with the command id, in
// hex, as one line; words past the block's end are left out.
int engineBlockShow(unsigned id, unsigned first, unsigned count) {
  const std::vector<uint32_t> block = engineBlock(id);
  std::string line =
      std::string("devlog block ") + std::to_string(id) + " " + std::to_string(first);
  for (size_t i = first; i < block.size() && i - first < count; ++i) {
    char word[16];
    std::snprintf(word, sizeof word, " %08x", static_cast<unsigned>(block[i]));
    line += word;
  }
  osPrintf("%s\n", line.c_str());
  return static_cast<int>(block.size());
}

// The flash disk's saves since the board started: one line "devlog flash DISKFLASH FLASHDISK"
// with the counts of diskFlash and flashDisk calls.
int flashSavesShow() {
  const BoardFlashSaves saves = boardFlashSaves();
  osPrintf("devlog flash %d %d\n", saves.diskFlash, saves.flashDisk);
  return saves.diskFlash + saves.flashDisk;
}

// Writes the lines `write` gives into the file the environment variable names, when it names one;
// the file appears whole or not at all.
void writeLogFile(const char* variable, const std::function<void(std::FILE*)>& write) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return;
  const std::string temporary = std::string(path) + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return;
  write(file);
  const bool written = std::fflush(file) == 0;
  if (std::fclose(file) == 0 && written) std::rename(temporary.c_str(), path);
}

}  // namespace

void controllerDeviceLogsWrite() {
  writeLogFile("CONTROLLER_MSE_LOG", [](std::FILE* file) {
    for (const EngineMseWrite& w : engineMseWriteLog()) {
      std::fprintf(file, "%llu %02x %04x %d\n", static_cast<unsigned long long>(w.timeUs),
                   static_cast<unsigned>(w.opcode), static_cast<unsigned>(w.data),
                   static_cast<int>(w.reg));
    }
  });
  writeLogFile("CONTROLLER_ENGINE_FRAMES", [](std::FILE* file) {
    for (const EngineFrame& f : engineFrames()) {
      std::fprintf(file, "%llu %u", static_cast<unsigned long long>(f.timeUs),
                   static_cast<unsigned>(f.id));
      for (uint32_t a : f.args) std::fprintf(file, " %08x", static_cast<unsigned>(a));
      std::fputc('\n', file);
    }
  });
}

int controllerDeviceLogSymbolsAdd() {
  std::string clash;
  return shellSymAddAll(
      {shellFunc("deviceLogMark", &deviceLogMark), shellFunc("deviceLogShow", &deviceLogShow),
       shellFunc("engineSendsShow", &engineSendsShow),
       shellFunc("engineBlockShow", &engineBlockShow),
       shellFunc("mseWriteLogShow", &mseWriteLogShow),
       shellFunc("flashSavesShow", &flashSavesShow)},
      &clash);
}
