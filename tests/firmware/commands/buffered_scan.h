// A small data ring filled by the real data bus, for command tests whose acquisitions run into
// the buffer: the engine's external memory read, the fault table, a ring of RING_BYTES in place of
// the 2,000,000 bytes, the data bus started with its hooks, and the MS switched on as far as the
// readiness check looks; with the waits and reads a host would make.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/core/ms_config.h"
#include "firmware/control/ms_fault.h"
#include "firmware/engine/ae_config.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/services/tq_malloc.h"
#include "platform/kernel/kernel.h"

namespace bufferedscan {

inline constexpr uint32_t RING_BYTES = 256 * 1024;

// From a fixture's SetUp, which checks HasFatalFailure() afterwards.
inline void start() {
  ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
  initAcqCtlVars(1);
  ASSERT_EQ(initFaultCtl(1), 0);
  auto* info = static_cast<DataBufInfo*>(tqMalloc(sizeof(DataBufInfo), "Data Buffer Info"));
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(initDataBufInfo(info, RING_BYTES), 0);
  dataBufInfo = info;
  ASSERT_EQ(clearDataBuf(), 0);
  ASSERT_EQ(initMSDataBusVars(1), 0);
  ASSERT_EQ(initMSDataBus(1), 0);
  msDataBusInstallHooks();
  LastAcquireBufferAdr = nullptr;
}

// The MS switched on as far as the readiness check looks.
inline void switchOn() {
  msConfig.logAmpVersion = 1;
  msConfig.rsGroupMask[0] = 1;
  msConfig.autoGroupMask = 1;
  noteNewAcqLevel(ACQ_LEVEL_ON, 0);
}

inline void stop() {
  termMSDataBus();
  termDataBuf();
  DBNoteNewWordCountFormat(1);
  termFaultCtl();
}

// Waits on the virtual clock for the records (false after two seconds of board time).
inline bool waitForRecords(uint32_t records) {
  const uint64_t end = osMicrosecondsGet() + 2000000;
  while (recsInBufQuery() < records) {
    if (osMicrosecondsGet() >= end) return false;
    osTaskDelay(1);
  }
  return true;
}

// The buffered records as the host would read them, the ring's two pieces joined.
inline std::vector<uint8_t> readRecords(uint16_t records) {
  uint16_t *a1 = nullptr, *a2 = nullptr;
  uint32_t w1 = 0, w2 = 0;
  EXPECT_EQ(xmitRecs(records, &a1, &w1, &a2, &w2), 0);
  std::vector<uint8_t> bytes(2 * (w1 + w2));
  if (w1 != 0) std::memcpy(bytes.data(), a1, 2 * w1);
  if (w2 != 0) std::memcpy(bytes.data() + 2 * w1, a2, 2 * w2);
  return bytes;
}

}  // namespace bufferedscan
