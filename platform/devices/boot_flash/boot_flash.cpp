// The boot flash's four chips: each lane's command decoding, programming and erasing, the busy
// state judged against kernel time at each access, the log of write cycles and the test control.
#include <algorithm>
#include <cstdint>

#include "platform/board/board_units.h"
#include "platform/devices/boot_flash/boot_flash_internal.h"
#include "platform/kernel/kernel.h"

namespace bootflash {

namespace {

// Splits a word access inside the array into four byte accesses, one per lane, and joins the
// results into a word or a single log entry. An access first spends its bus time without the lock,
// then takes the model's mutex, and a lane ends any operation whose time has passed before it
// decodes or reads. Array bytes change as soon as a command is accepted; the busy state only hides
// them until the clock catches up. Changes are reported through arrayChangedLocked, which leads to
// the commit to file.
constexpr uint32_t UNLOCK_ADDRESS_1 = 0x5555;  // lane addresses of the command cycles
constexpr uint32_t UNLOCK_ADDRESS_2 = 0x2AAA;
constexpr uint64_t SLOW_PROGRAM_US = 250000;   // over 10 ticks at 60 Hz
constexpr size_t LOG_CAPACITY = 65536;
// Sizes in lane addresses: a chip is 0x400000 / 4 = 0x100000 bytes, a sector 0x40000 / 4 =
// 0x10000.
constexpr uint32_t CHIP_BYTES = BOOT_FLASH_SIZE / LANES;
constexpr uint32_t CHIP_SECTOR_BYTES = BOOT_FLASH_SECTOR / LANES;

// Byte `lane` of a big-endian word.
uint8_t laneByte(uint32_t word, int lane) { return static_cast<uint8_t>(word >> (8 * (3 - lane))); }

// Ends an operation whose time is up: the lane reads the array again.
void settle(Lane& lane, uint64_t nowUs) {
  // The end time is inclusive: an access at exactly busyUntilUs finds the lane free.
  if (lane.busy != Busy::None && nowUs >= lane.busyUntilUs) {
    lane.busy = Busy::None;
    lane.step = Step::Reading;
  }
}

// Saturates instead of wrapping: a wrapped sum would lie in the past and end the operation at
// once.
uint64_t busyEnd(uint64_t nowUs, uint64_t durationUs) {
  return durationUs > UINT64_MAX - nowUs ? UINT64_MAX : nowUs + durationUs;
}

// Erases one chip's bytes at lane addresses [from, to): byte `lane` of each of those words.
void eraseLane(Model& m, int lane, uint32_t from, uint32_t to) {
  for (uint32_t at = from; at < to; ++at) m.array[at * LANES + lane] = 0xFF;
}

// One lane's part of a write cycle at lane address `at`. What the lane made of it.
BootFlashAction laneWrite(Model& m, int laneIndex, uint32_t at, uint8_t data, uint64_t nowUs) {
  Lane& lane = m.lanes[laneIndex];
  settle(lane, nowUs);
  // Returns before the decoder, so a write to a busy lane leaves its command step alone.
  if (lane.busy != Busy::None) return BootFlashAction::WhileBusy;
  const BootFlashKnobs& k = m.knobs;
  auto next = [&lane](Step step) {
    lane.step = step;
    return BootFlashAction::Cycle;
  };
  switch (lane.step) {
    case Step::Reading:
      // Lane address 0x5555 is byte offset 0x15554 in the window, and 0x2AAA is 0xAAA8.
      if (at == UNLOCK_ADDRESS_1 && data == 0xAA) return next(Step::Unlocked1);
      break;
    case Step::Unlocked1:
      if (at == UNLOCK_ADDRESS_2 && data == 0x55) return next(Step::Unlocked2);
      break;
    case Step::Unlocked2:
      if (at == UNLOCK_ADDRESS_1 && data == 0xA0) return next(Step::ProgramArmed);
      if (at == UNLOCK_ADDRESS_1 && data == 0x80) return next(Step::EraseArmed);
      break;
    case Step::EraseArmed:
      if (at == UNLOCK_ADDRESS_1 && data == 0xAA) return next(Step::EraseUnlocked1);
      break;
    case Step::EraseUnlocked1:
      if (at == UNLOCK_ADDRESS_2 && data == 0x55) return next(Step::EraseUnlocked2);
      break;
    case Step::ProgramArmed: {
      // The armed state covers one write only, at whatever address it comes; programming another
      // byte needs the whole unlock again.
      lane.step = Step::Reading;
      if (k.programmingIgnored) return BootFlashAction::Program;
      const uint32_t offset = at * LANES + static_cast<uint32_t>(laneIndex);
      // Programming 0x3C over 0xF0 leaves 0x30. The stuck bits are put back after the AND, so they
      // read 1 even where the data clears them.
      uint8_t value = m.array[offset] & data;
      if (k.stuckOffset == static_cast<int64_t>(offset)) value |= k.stuckBits;
      // An unchanged byte is not reported, so it causes no commit, but the lane still goes busy
      // below.
      if (value != m.array[offset]) {
        m.array[offset] = value;
        arrayChangedLocked(m);
      }
      const uint64_t duration = k.slowProgramming ? SLOW_PROGRAM_US : k.programUs;
      if (duration > 0) {
        lane.busy = Busy::Programming;
        lane.programData = data;
        lane.busyUntilUs = busyEnd(nowUs, duration);
      }
      return BootFlashAction::Program;
    }
    case Step::EraseUnlocked2: {
      lane.step = Step::Reading;
      uint64_t duration;
      BootFlashAction action;
      if (data == 0x30) {
        // Any address within the sector selects it: lane address 0x10001 rounds down to 0x10000,
        // and the erase runs up to 0x20000.
        const uint32_t first = at / CHIP_SECTOR_BYTES * CHIP_SECTOR_BYTES;
        eraseLane(m, laneIndex, first, first + CHIP_SECTOR_BYTES);
        duration = k.sectorEraseUs;
        action = BootFlashAction::SectorErase;
      } else if (at == UNLOCK_ADDRESS_1 && data == 0x10) {
        eraseLane(m, laneIndex, 0, CHIP_BYTES);
        duration = k.chipEraseUs;
        action = BootFlashAction::ChipErase;
      } else {
        break;
      }
      arrayChangedLocked(m);
      if (k.eraseNeverEnds || duration > 0) {
        lane.busy = Busy::Erasing;
        lane.busyUntilUs = k.eraseNeverEnds ? UINT64_MAX : busyEnd(nowUs, duration);
      }
      return action;
    }
  }
  // Reached by a cycle that does not fit the current step. It is not tried again as the start of a
  // new sequence, so a repeated AA at 0x5555 drops the unlock.
  lane.step = Step::Reading;
  return BootFlashAction::Reset;
}

// `offset` is the byte offset in the whole array, not a lane address. A read leaves the command
// step as it is, so reads may fall between the cycles of a sequence.
uint8_t laneRead(Model& m, int laneIndex, uint32_t offset, uint64_t nowUs) {
  Lane& lane = m.lanes[laneIndex];
  settle(lane, nowUs);
  switch (lane.busy) {
    case Busy::Programming:
      // While 0x41 is being programmed the lane reads 0x80; while 0x80 is, it reads 0.
      return static_cast<uint8_t>(~lane.programData & 0x80);  // data polling: bit 7 inverted
    case Busy::Erasing:
      return 0;
    case Busy::None:
      break;
  }
  return m.array[offset];
}

void logLocked(Model& m, const BootFlashEvent& event) {
  if (m.log.size() >= LOG_CAPACITY) m.log.pop_front();
  m.log.push_back(event);
}

// Every access costs the bus time of a cycle, outside the model's lock: the advance may run
// another task at once.
uint64_t accessTime(Model& m) {
  uint64_t cost;
  {
    std::lock_guard<std::mutex> g(m.m);
    cost = m.knobs.accessUs;
  }
  if (cost > 0) osClockAdvanceUs(cost);
  // Read after the advance, so an access's own cost counts towards ending a busy period.
  return osMicrosecondsGet();
}

}  // namespace

uint32_t windowRead(void* context, uint32_t offset) {
  Model& m = *static_cast<Model*>(context);
  const uint64_t nowUs = accessTime(m);
  std::lock_guard<std::mutex> g(m.m);
  if (!m.attached || offset >= BOOT_FLASH_SIZE) return 0xFFFFFFFFu;
  // Low offset bits are dropped, so the whole aligned word is read. Lane 0 is shifted in first and
  // ends up in the top byte.
  const uint32_t word = offset & ~3u;
  uint32_t value = 0;
  for (int lane = 0; lane < LANES; ++lane)
    value = value << 8 | laneRead(m, lane, word + static_cast<uint32_t>(lane), nowUs);
  return value;
}

void windowWrite(void* context, uint32_t offset, uint32_t value) {
  Model& m = *static_cast<Model*>(context);
  const uint64_t nowUs = accessTime(m);
  // Taken before the model's lock, so that the board's call does not run under it.
  const uint64_t sequence = boardEventSequenceNext();
  std::lock_guard<std::mutex> g(m.m);
  if (!m.attached) return;
  BootFlashEvent event;
  event.timeUs = nowUs;
  event.sequence = sequence;
  event.offset = offset;
  event.value = value;
  if (offset >= BOOT_FLASH_SIZE) {
    event.action = BootFlashAction::OutsideArray;
    event.lanes = 0x0F;
    logLocked(m, event);
    return;
  }
  BootFlashAction actions[LANES];
  for (int lane = 0; lane < LANES; ++lane)
    actions[lane] = laneWrite(m, lane, offset / LANES, laneByte(value, lane), nowUs);
  // One entry stands for four lanes. If 0xAAAAAA00 is written at 0x15554 with all lanes reading,
  // lanes 0 to 2 take Cycle and lane 3 Reset, so the entry says Cycle with lanes 0x07.
  event.action = actions[0];
  for (int lane = 0; lane < LANES; ++lane)
    if (actions[lane] == actions[0]) event.lanes |= static_cast<uint8_t>(1u << lane);
  if (event.action == BootFlashAction::SectorErase)
    event.sector = static_cast<int>(offset / BOOT_FLASH_SECTOR);
  logLocked(m, event);
}

// Drops a running operation too, but leaves the array alone: bytes already programmed or erased
// stay so. The caller holds the lock.
void lanesResetLocked(Model& m) {
  for (Lane& lane : m.lanes) lane = Lane{};
}

}  // namespace bootflash

using bootflash::model;

std::vector<uint8_t> bootFlashArray() {
  std::lock_guard<std::mutex> g(model().m);
  return model().attached ? model().array : std::vector<uint8_t>{};
}

void bootFlashArrayPut(uint32_t offset, const std::vector<uint8_t>& bytes) {
  bootflash::Model& m = model();
  std::lock_guard<std::mutex> g(m.m);
  if (!m.attached || offset >= m.array.size()) return;
  // Bytes past the end of the array are cut off. Unlike programming, this can turn 0 bits back to
  // 1.
  const size_t n = std::min(bytes.size(), m.array.size() - offset);
  std::copy_n(bytes.begin(), n, m.array.begin() + offset);
  bootflash::arrayChangedLocked(m);
}

std::vector<BootFlashEvent> bootFlashLog() {
  std::lock_guard<std::mutex> g(model().m);
  // Returns a copy, so the caller can walk it while new cycles are logged.
  return {model().log.begin(), model().log.end()};
}

void bootFlashClearLog() {
  std::lock_guard<std::mutex> g(model().m);
  model().log.clear();
}

const char* bootFlashActionName(BootFlashAction action) {
  switch (action) {
    case BootFlashAction::Cycle:
      return "Cycle";
    case BootFlashAction::Program:
      return "Program";
    case BootFlashAction::SectorErase:
      return "SectorErase";
    case BootFlashAction::ChipErase:
      return "ChipErase";
    case BootFlashAction::Reset:
      return "Reset";
    case BootFlashAction::WhileBusy:
      return "WhileBusy";
    case BootFlashAction::OutsideArray:
      return "OutsideArray";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

BootFlashKnobs bootFlashKnobs() {
  std::lock_guard<std::mutex> g(model().m);
  return model().knobs;
}

// Takes effect from the next access. A lane already busy keeps the end time worked out when its
// operation began, so shorter durations do not release it early.
void bootFlashKnobsSet(const BootFlashKnobs& knobs) {
  std::lock_guard<std::mutex> g(model().m);
  model().knobs = knobs;
}
