// The data-bus stand-in of the engine tests, as data_bus_double.h says.
#include "tests/firmware/engine/data_bus_double.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "firmware/core/acq_recipe.h"
#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/control/ms_fault.h"
#include "firmware/engine/ae_dma.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "platform/board/board.h"
#include "platform/kernel/kernel.h"

namespace {

// Receives packages from the record DMA in place of run control. The hooks installed by
// dataBusStart size and arm the transfer; busTask waits for its end, unwraps the records, re-arms
// and stores the package. Hooks and task meet in one global State, where expectedWords carries the
// length of the next arm from a hook or an INFO record to the task. Arming goes through arm(),
// except after an overflow, when the task arms the sink itself. dataBusStop has to end the task
// before it frees the buffers the task reads.
constexpr uint16_t TYPE_INFO = 8;
constexpr uint32_t INFO_NEXT_BYTES_AT = 12;
constexpr uint32_t SINK_BYTES = 32;

// The atomics are touched by both the hooks and busTask, and lock guards only packages. buffer,
// sink and capacity can be plain because dataBusStart sets them before it creates the task.
struct State {
  uint8_t* buffer = nullptr;
  uint8_t* sink = nullptr;
  uint32_t capacity = 0;
  std::atomic<uint32_t> expectedWords{0};
  // -1 means counting is off: the reset hook sets both counts to 0, and busTask adds to them only
  // while records is not negative.
  std::atomic<int32_t> records{-1};
  std::atomic<int32_t> completions{-1};
  std::atomic<uint32_t> lastBytes{0};
  std::atomic<uint32_t> overflows{0};
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  OsTaskId task = 0;
  std::mutex lock;
  std::vector<DataBusPackage> packages;
};
State state;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void putBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
uint32_t be32(const uint8_t* p) { return uint32_t{be16(p)} << 16 | be16(p + 2); }
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The DMA length armed for a package of that many record bytes: the INFO allowance, the burst
// granule and one spare burst.
uint32_t dmaBytesFor(uint32_t recordBytes) {
  // The inner call rounds up to the granule, so the 1 added to its result pushes the length on by
  // one more granule: 100 record bytes give 413, rounded to 416, then 417, rounded to 432.
  return AEReqDMALen(AEReqDMALen(recordBytes + 313) + 1);
}

void* arm(uint32_t bytes) {
  // A length above the capacity leaves expectedWords untouched and arms the sink. With a capacity
  // of 4096, a request for 8368 bytes is posted as 4184 words.
  if (bytes > state.capacity) {
    postError(-310, "Error allocating new data buffer record of %d words.",
              static_cast<int>((bytes + 1) / 2));
    AEArmDMA(state.sink, -1, 1);
    return nullptr;
  }
  AEArmDMA(state.buffer, static_cast<int32_t>(bytes / 4), 1);
  state.expectedWords = bytes / 2;
  return state.buffer;
}

// Revision 1: heads rewritten in place, as the buffer keeps them.
void rewriteRev1(uint8_t* rec, uint16_t noWords, uint16_t type) {
  // Words 3 to 5 are read before anything is written, because the new head goes into the same
  // bytes.
  const uint16_t w3 = be16(rec + 6), w4 = be16(rec + 8), w5 = be16(rec + 10);
  const uint32_t istat = uint32_t{w3} << 16 | ((w4 >> 4) & 0xFFu) | (w5 & 0xFF00u);
  const uint16_t signal = static_cast<uint16_t>(w4 >> 12);
  uint16_t status = static_cast<uint16_t>(w5 & 0xFF);
  msFault faults;
  internalFaultQuery(&faults, 0, 0, 0);
  if (faults.summary != 0) {
    status |= 0x04;
    if (istat & 0x40000000u) status |= 0x10;
  }
  // The new word 3 counts what follows words 0 to 2, less a trailer of five words. A type 1 record
  // of 414 words gets 406, and its trailer status goes to byte 822, the third word of the trailer.
  uint16_t words1 = static_cast<uint16_t>(noWords - 3);
  const bool trailer = type == 1 || type == 3 || type == 6 || type == 7;
  if (trailer) {
    words1 = static_cast<uint16_t>(words1 - 5);
    uint16_t trailerStatus = faults.summary;
    if (faults.summary != 0) trailerStatus |= 0x04;
    putBe16(rec + 2 * (noWords - 3), trailerStatus);
  }
  putBe16(rec + 6, words1);
  putBe16(rec + 8, static_cast<uint16_t>(type | signal << 8));
  putBe16(rec + 10, status);
}

DataBusPackage unwrap(uint8_t* data, uint32_t bytes) {
  DataBusPackage package;
  const bool rev2 = msConfig.dataFormat == 2;
  uint32_t at = 0;
  uint32_t recordBytes = 0;
  // A rest shorter than a record head, or one that starts with a zero length, ends the package.
  while (at + (rev2 ? 8u : 10u) <= bytes) {
    uint8_t* rec = data + at;
    const uint32_t noWords = rev2 ? le32(rec) : be16(rec);
    if (noWords == 0) break;
    const uint32_t length = 2 * noWords;
    // The records unwrapped before a bad length stay in the package; nothing after it can be
    // located, so the walk ends.
    if (length > bytes - at) {
      postError(-310, "Bad record noWords=%d with %d words left.", static_cast<int>(noWords),
                static_cast<int>((bytes - at) / 2));
      break;
    }
    const uint16_t type = rev2 ? le16(rec + 6) : static_cast<uint16_t>(be16(rec + 8) & 0xF);
    if (type == TYPE_INFO) {
      package.hadInfo = true;
      if (length >= INFO_NEXT_BYTES_AT + 4) {
        const uint32_t next = rev2 ? le32(rec + INFO_NEXT_BYTES_AT) : be32(rec + INFO_NEXT_BYTES_AT);
        // Rounded up to 16-bit words, and armed by busTask as the record gives it, without the
        // allowance of dmaBytesFor. A package with no INFO record leaves the previous length in
        // force.
        state.expectedWords = (next + 1) / 2;
      }
    } else {
      // A revision 1 record of type 0 has no full head: its word 5 is already the first point's
      // mass, which a rewrite would overwrite.
      if (!rev2 && type != 0) rewriteRev1(rec, static_cast<uint16_t>(noWords), type);
      package.bytes.insert(package.bytes.end(), rec, rec + length);
      ++package.records;
      recordBytes += length;
    }
    at += length;
  }
  state.lastBytes = recordBytes;
  return package;
}

void busTask(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    uint8_t filled = 0;
    if (AEWaitForDMADone(0, &filled) != 0) return;
    if (state.stopping) return;
    void* destination = nullptr;
    uint32_t words = 0;
    AEStopDMA(&destination, &words);
    if (filled) {
      // The engine still sends: the surplus is lost in the sink.
      ++state.overflows;
      // The rest of the package drains into the sink. When that transfer ends, destination is not
      // the buffer, so it can count as a completion but adds no records and stores no package.
      AEArmDMA(state.sink, -1, 0);
      continue;
    }
    DataBusPackage package;
    // Unwrapping comes before arm() for two reasons: the next transfer reuses the same buffer, and
    // an INFO record may just have changed expectedWords.
    if (destination == state.buffer) package = unwrap(state.buffer, words * 4);
    arm(state.expectedWords.load() * 2);
    // Counted after re-arming, so code that sees the count move finds the next transfer already
    // armed.
    if (state.records.load() >= 0) {
      state.records += static_cast<int32_t>(package.records);
      ++state.completions;
    }
    if (destination == state.buffer) {
      std::lock_guard<std::mutex> guard(state.lock);
      state.packages.push_back(std::move(package));
    }
  }
}

// Kept outside State: dataBusStart does not reset it, so a test may set it before the start, while
// dataBusStop clears it.
std::atomic<bool> runInProgressFlag{false};

// One record per range of each signal, of the signal's data type with the range's points.
uint32_t recipeRecordBytes(const AcqRecipe* recipe) {
  // Signal and range counts are capped at the array sizes. A signal code without a size rule posts
  // an error and adds 0.
  uint32_t bytes = 0;
  const uint16_t signals = recipe->nSignals < ACQ_MAX_SIGNALS ? recipe->nSignals : ACQ_MAX_SIGNALS;
  for (uint16_t s = 0; s < signals; ++s) {
    const AcqSignalInfo& signal = recipe->signals[s];
    const uint16_t ranges = signal.nRanges < ACQ_MAX_RANGES ? signal.nRanges : ACQ_MAX_RANGES;
    for (uint16_t r = 0; r < ranges; ++r)
      bytes += dataBusExpectedDataBytes(signal.code, 1, signal.ranges[r].nPoints,
                                        msConfig.dataFormat);
  }
  return bytes;
}

}  // namespace

// The fixed part is multiplied by n, but x is the total of points over all n records: type 0 in
// revision 1 with n = 2 and x = 10 gives 20 + 40 = 60. Any revision other than 2 uses the first
// table.
uint32_t dataBusExpectedDataBytes(uint16_t type, uint32_t n, uint32_t x, uint16_t revision) {
  if (revision != 2) {
    switch (type) {
      case 0: return 10 * n + 4 * x;
      case 1: case 3: return 28 * n + 4 * x;
      case 2: return 34 * n + 4 * x;
      case 4: return 6 * n + 4 * x;
      case 5: return 28 * n + 4 * x;
      default: break;
    }
  } else {
    switch (type) {
      case 0: return 8 * (n + x);
      case 1: case 3: return 40 * n + 8 * x;
      case 2: return 60 * n + 4 * x;
      case 5: case 7: return 48 * n + 4 * x;
      default: break;
    }
  }
  postError(-310, "Unknown data type (%d) setting expected data words.", type);
  return 0;
}

void dataBusStart(uint32_t capacityBytes) {
  state.capacity = capacityBytes;
  state.buffer = static_cast<uint8_t*>(cacheDmaMalloc(capacityBytes));
  state.sink = static_cast<uint8_t*>(cacheDmaMalloc(SINK_BYTES));
  state.records = -1;
  state.completions = -1;
  state.lastBytes = 0;
  state.overflows = 0;
  state.stopping = false;
  dataBusClearPackages();
  EngineHooks hooks;
  hooks.setExpectedDataWords = [](uint16_t type, uint32_t records, uint32_t points,
                                  uint8_t) -> void* {
    const uint32_t bytes = dataBusExpectedDataBytes(type, records, points, msConfig.dataFormat);
    // A refused type arms nothing, so the transfer armed before stays as it is.
    if (bytes == 0) return nullptr;
    return arm(dmaBytesFor(bytes));
  };
  hooks.msResetDataBusPacketCount = [] {
    state.records = 0;
    state.completions = 0;
  };
  hooks.msStopDataBusPacketCount = [] {
    state.records = -1;
    state.completions = -1;
  };
  hooks.msDataBusPacketCount = [] { return state.records.load(); };
  hooks.msDataBusPacketCountISRs = [] { return state.completions.load(); };
  hooks.msDataBusLastBytesReceived = [] { return state.lastBytes.load(); };
  hooks.msDataBusExpectedDataWords = [] { return state.expectedWords.load(); };
  hooks.runInProgress = [] { return static_cast<uint8_t>(runInProgressFlag.load()); };
  hooks.totalExpectedDataBytes = [](const AcqRecipe* recipe) {
    return dmaBytesFor(recipeRecordBytes(recipe));
  };
  EngineHooksInstall(hooks);
  ControlHooks control;
  control.setTotalExpectedDataWords = [](const AcqRecipe* recipe, uint8_t) -> void* {
    return arm(dmaBytesFor(recipeRecordBytes(recipe)));
  };
  ControlHooksInstall(control);
  // Until a set-up arms for a recipe, packages go into the whole buffer.
  arm(capacityBytes / 16 * 16);
  // Created last, so the task's first wait finds the hooks installed and a transfer armed. The
  // rounding down above keeps that first arm within the capacity: 1000 bytes arm 992.
  state.task = CreateProcess(busTask, "MSDB", 0, 250, 0);
}

void dataBusStop() {
  if (state.task != 0) {
    // Set before the semaphore is given, so the task, once woken, sees it and returns instead of
    // handling a package.
    state.stopping = true;
    osSemGive(aeDmaResource);
    osTaskWaitEnd(state.task, 60);
    state.task = 0;
  }
  void* destination = nullptr;
  uint32_t words = 0;
  // The DMA is stopped and the hooks are removed before the buffers go, so neither a running
  // transfer nor a late arm() can reach freed memory.
  AEStopDMA(&destination, &words);
  EngineHooksReset();
  ControlHooksReset();
  cacheDmaFree(state.buffer);
  cacheDmaFree(state.sink);
  state.buffer = state.sink = nullptr;
  runInProgressFlag = false;
}

void dataBusSetRunInProgress(bool running) { runInProgressFlag = running; }

std::vector<DataBusPackage> dataBusPackages() {
  // Returns a copy made under the lock, so the caller can read it while busTask adds more
  // packages.
  std::lock_guard<std::mutex> guard(state.lock);
  return state.packages;
}

void dataBusClearPackages() {
  // Drops the packages only; the counts and the overflow total stay.
  std::lock_guard<std::mutex> guard(state.lock);
  state.packages.clear();
}

uint32_t dataBusOverflows() { return state.overflows.load(); }
