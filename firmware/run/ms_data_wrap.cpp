// The data bus's handling of one package: the walk over its records in the configured revision
// (heads and trailer status rewritten as the buffer keeps them, fault bits added, the INFO record
// taken for the next package's size, the engine's timing and the acquisition monitor), the checks
// of record lengths and trailing words with their rate-limited reports, the commit of what was
// found good, and the arming of the next transfer. A package that is not walked to its end loses
// what lies behind the bad place and is reported (error and data-loss bit), never dropped quietly.
//
// Hazard: a record length from the engine is never trusted to lie inside the package. A record
// shorter than the head its type is read and rewritten through is a bad length like one that
// runs past the package, so nothing is read or written outside the transfer.
#include <cstring>

#include "firmware/control/ms_fault.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_dma.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/ms_data_bus_internal.h"
#include "firmware/run/ms_data_rec.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/run_event_log.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

// Trailing zero words a package may end with after its last record.
constexpr uint32_t REV1_TRAILING_ZEROS_MAX = 8;
constexpr uint32_t REV2_TRAILING_ZEROS_MAX = 6;
constexpr uint32_t DUMP_WORDS = 64;
constexpr uint32_t IO_ERROR_BIT = 0x40000000u;  // instrument status: MSIO or ESIO error

// Shortest records (16-bit words) by what the walk reads of them.
constexpr uint32_t REV1_TYPE_WORDS = 5;       // through the type word
constexpr uint32_t REV1_HEAD_WORDS = 6;       // through the status word
constexpr uint32_t REV1_TRAILER_REC_WORDS = 14;  // head, peak fields and the 5-word trailer
constexpr uint32_t REV2_TYPE_WORDS = 4;       // noWords, signal, type
constexpr uint32_t REV2_HEAD_WORDS = 16;      // the common 32-byte head
constexpr uint32_t INFO_WORDS = MS_INFO_BYTES / 2;

struct Walk {
  uint8_t* package;
  uint32_t packageWords;
  uint32_t records = 0;
  uint32_t words = 0;
  MsdbSummary summary;
  bool dropping = false;  // a zero-retention record of a non-zero signal was met
};

bool hasTrailer(uint16_t type) {
  return type == MSDT_SCAN || type == MSDT_SIM || type == MSDT_STEP1 || type == MSDT_RAW;
}

bool faultPresent(const msFault& faults) { return faults.summary != 0 || !msFaultIsZero(&faults); }

// Up to 64 words from at (a word beyond `available` shows as 0) in 8 lines of 8.
void traceWords(const uint8_t* at, uint32_t available) {
  for (uint32_t line = 0; line < DUMP_WORDS / 8; ++line) {
    uint16_t w[8];
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t k = line * 8 + i;
      w[i] = k < available ? msRecGetBE16(at, 2 * k) : 0;
    }
    traceMsg("B[%2d:%2d]=0x%04x,%04x,%04x,%04x,%04x,%04x,%04x,%04x", static_cast<int>(line * 8),
             static_cast<int>(line * 8 + 7), w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
  }
}

void tracePackage(const Walk& walk) {
  traceMsg("Buffer Length = %d words.", static_cast<int>(walk.packageWords));
  traceWords(walk.package, walk.packageWords);
}

uint32_t get32(const uint8_t* rec, size_t at, bool rev2) {
  return rev2 ? msRecGetLE32(rec, at) : msRecGetBE32(rec, at);
}

// The INFO record: the next package's size, the engine's timing and the monitor's values.
void takeInfo(const uint8_t* rec, bool rev2) {
  const uint32_t nextWords = (get32(rec, MS_INFO_NEXT_BYTES, rev2) + 1) / 2;
  if (nextWords != msdb.expectedWords) {
    traceMsg("msdbWD: ExpectedDataRecWords = %d --> %d", static_cast<int>(msdb.expectedWords),
             static_cast<int>(nextWords));
    msdb.expectedWords = nextWords;
  }
  if (get32(rec, MS_INFO_PROC_MARKS, rev2) != 0) {
    const uint32_t marks[3] = {MS_INFO_SCAN_MARKS, MS_INFO_PROC_MARKS, MS_INFO_XMIT_MARKS};
    for (int i = 0; i < 3; ++i) {
      const uint32_t interval = get32(rec, marks[i] + 4, rev2) - get32(rec, marks[i], rev2);
      if (interval < msdb.dspMin[i]) msdb.dspMin[i] = interval;
      if (interval > msdb.dspMax[i]) msdb.dspMax[i] = interval;
    }
  }
  uint32_t inputStatus[32];
  float inputValue[32];
  uint32_t outputValue[3];
  for (int i = 0; i < 32; ++i) {
    inputStatus[i] = get32(rec, MS_INFO_MON_BLOCK1 + 4 * i, rev2);
    const uint32_t bits = get32(rec, MS_INFO_MON_BLOCK2 + 4 * i, rev2);
    std::memcpy(&inputValue[i], &bits, sizeof bits);
  }
  for (int i = 0; i < 3; ++i) outputValue[i] = get32(rec, MS_INFO_MON_BLOCK3 + 4 * i, rev2);
  AENoteAcqMonValues(get32(rec, MS_INFO_SCAN_MARKS + 4, rev2) / 2,
                     get32(rec, MS_INFO_MON_VALUE, rev2), inputStatus, inputValue, outputValue);
  const uint32_t retention = rev2 ? 0 : msRecGetBE32(rec, 2 * MSR1_RET_TIME);
  msdbLogEvent("DATA RECORD> %8.4f min., %-5s", retention / 60000.0, recTypeName(MSDT_INFO));
}

void reportBadLength(const Walk& walk, const uint8_t* rec, uint32_t noWords, uint32_t left,
                     bool rev2) {
  traceWords(rec, left);
  if (!rev2) tracePackage(walk);
  msdbPostRateLimited("Bad record noWords=%d with %d words left.", static_cast<int>(noWords),
                      static_cast<int>(left));
}

// A revision-1 record of a type with a trailer (SCAN, SIM, STEP1, RAW), its head rewritten.
void takeTrailerRecord(Walk& walk, uint8_t* rec, uint32_t noWords, uint16_t type, uint16_t signal,
                       uint32_t istat, uint16_t status, const msFault& faults) {
  msRecPutBE16(rec, 2 * MSR1_NO_WORDS1,
               static_cast<uint16_t>(msRecGetBE16(rec, 2 * MSR1_NO_WORDS1) - MSR1_TRAILER_WORDS));
  const size_t trailer = 2 * (noWords - MSR1_TRAILER_WORDS);
  uint16_t trailerStatus = faults.summary;
  if (faultPresent(faults)) trailerStatus |= MSR_STATUS_MS_FAULT;
  msRecPutBE16(rec, trailer + 4, trailerStatus);
  const uint32_t retention = msRecGetBE32(rec, 2 * MSR1_RET_TIME);
  if (signal != 0 && retention == 0 && !walk.dropping) {
    // A record from before the run clock restarted for the next group: neither it nor what
    // follows it in the package belongs to the run.
    walk.dropping = true;
    traceMsg("MSWDBD: Signal %d rec retTime=0 . . . ignoring sig %d-.", signal, signal);
    postRunEvent("Signal record(s) lost at group transition.");
  }
  if (walk.dropping) return;
  if (walk.summary.retentionTime == 0) walk.summary.retentionTime = retention;
  const uint32_t totalIon = msRecGetBE32(rec, trailer + 6);
  if (signal < MSDB_SIGNALS) {
    walk.summary.seen[signal] = 1;
    walk.summary.totalIon[signal] = totalIon;
  }
  msdbLogEvent("DATA RECORD> %8.4f min., [Sig=%d]%-5s> #W=%d, S=%d, #P=%d, bPM=%5.2f, bPA=%ld",
               retention / 60000.0, signal, recTypeName(type), static_cast<int>(noWords), status,
               msRecGetBE16(rec, 2 * MSR1_NO_PEAKS), msRecGetBE16(rec, 2 * 7) / 20.0,
               static_cast<long>(msRecGetBE16(rec, 2 * 8)));
  MsdbTraceState& t = msdb.traced;
  if (istat != t.instStatus || trailerStatus != t.trailerStatus || status != t.recStatus) {
    traceMsg("MSWDBD: iStat=0x%08lx, tiStat=0x%04x, drStat=0x%04x . . .",
             static_cast<unsigned long>(istat), trailerStatus, status);
    t.instStatus = istat;
    t.trailerStatus = trailerStatus;
    t.recStatus = status;
  }
}

bool walkRev1(Walk& walk) {
  uint8_t* rec = walk.package;
  uint32_t left = walk.packageWords;
  while (left > 0) {
    const uint32_t noWords = msRecGetBE16(rec, 0);
    if (noWords == 0) {
      if (left > REV1_TRAILING_ZEROS_MAX) {
        tracePackage(walk);
        msdbPostRateLimited("Zero data rec word count found with >8 (%d) data words left.",
                            static_cast<int>(left));
        return false;
      }
      return true;
    }
    if (noWords > left || noWords < REV1_TYPE_WORDS) {
      reportBadLength(walk, rec, noWords, left, false);
      return false;
    }
    const uint16_t word4 = msRecGetBE16(rec, 2 * MSR1_DATA_TYPE);
    const uint16_t type = word4 & 0xF;
    const uint32_t least = type == MSDT_INFO      ? INFO_WORDS
                           : hasTrailer(type)     ? REV1_TRAILER_REC_WORDS
                           : type != MSDT_NO_HEADER ? REV1_HEAD_WORDS
                                                    : REV1_TYPE_WORDS;
    if (noWords < least) {
      reportBadLength(walk, rec, noWords, left, false);
      return false;
    }
    bool counts = true;
    if (type == MSDT_INFO) {
      takeInfo(rec, false);
      counts = false;
    } else if (type != MSDT_NO_HEADER) {
      const uint16_t word3 = msRecGetBE16(rec, 2 * MSR1_NO_WORDS1);
      const uint16_t word5 = msRecGetBE16(rec, 2 * MSR1_STATUS);
      const uint32_t istat = uint32_t{word3} << 16 | ((word4 >> 4) & 0xFFu) | (word5 & 0xFF00u);
      const uint16_t signal = word4 >> 12;
      uint16_t status = word5 & 0xFF;
      msFault faults;
      internalFaultQuery(&faults, istat, 0, 0);
      if (faultPresent(faults)) {
        status |= MSR_STATUS_MS_FAULT;
        if (istat & IO_ERROR_BIT) status |= MSR_STATUS_IO_ERROR;
      }
      msRecPutBE16(rec, 2 * MSR1_NO_WORDS1, static_cast<uint16_t>(noWords - 3));
      msRecPutBE16(rec, 2 * MSR1_DATA_TYPE, static_cast<uint16_t>(type | signal << 8));
      msRecPutBE16(rec, 2 * MSR1_STATUS, status);
      if (hasTrailer(type)) {
        takeTrailerRecord(walk, rec, noWords, type, signal, istat, status, faults);
      } else {
        MsdbTraceState& t = msdb.traced;
        if (istat != t.instStatus || status != t.recStatus) {
          traceMsg("MSWDBD: iStat=0x%08lx, drStat=0x%04x . . .", static_cast<unsigned long>(istat),
                   status);
          t.instStatus = istat;
          t.recStatus = status;
        }
      }
    }
    if (counts && !walk.dropping) {
      ++walk.records;
      walk.words += noWords;
    }
    rec += 2 * noWords;
    left -= noWords;
  }
  return true;
}

bool walkRev2(Walk& walk) {
  uint8_t* rec = walk.package;
  uint32_t left = walk.packageWords;
  while (left > 0) {
    // A last lone word cannot hold a 32-bit length: its 16 bits are all there is.
    const uint32_t noWords = left >= 2 ? msRecGetLE32(rec, MSR2_NO_WORDS) : msRecGetLE16(rec, 0);
    if (noWords == 0) {
      if (left > REV2_TRAILING_ZEROS_MAX) {
        msdbPostRateLimited("Zero data rec word count found with >7 (%d) data words left.",
                            static_cast<int>(left));
        return false;
      }
      return true;
    }
    if (noWords > left || noWords < REV2_TYPE_WORDS) {
      reportBadLength(walk, rec, noWords, left, true);
      return false;
    }
    const uint16_t type = msRecGetLE16(rec, MSR2_DATA_TYPE);
    const uint32_t least = type == MSDT_INFO ? INFO_WORDS
                           : type != MSDT_NO_HEADER ? REV2_HEAD_WORDS
                                                    : REV2_TYPE_WORDS;
    if (noWords < least) {
      reportBadLength(walk, rec, noWords, left, true);
      return false;
    }
    bool counts = true;
    if (type == MSDT_INFO) {
      takeInfo(rec, true);
      counts = false;
    } else if (type != MSDT_NO_HEADER) {
      uint16_t status = msRecGetLE16(rec, MSR2_STATUS);
      msFault faults;
      internalFaultQuery(&faults, 0, 0, 0);
      if (faultPresent(faults)) {
        status |= MSR_STATUS_MS_FAULT;
        msRecPutLE16(rec, MSR2_STATUS, status);
      }
      const uint32_t hstat = msRecGetLE32(rec, MSR2_INST_STATUS);
      MsdbTraceState& t = msdb.traced;
      if (hstat != t.instStatus || status != t.recStatus) {
        traceMsg("MSWDBD: hStat=0x%08lx, rStat=0x%04x . . .", static_cast<unsigned long>(hstat),
                 status);
        t.instStatus = hstat;
        t.recStatus = status;
      }
    }
    if (counts) {
      ++walk.records;
      walk.words += noWords;
    }
    rec += 2 * noWords;
    left -= noWords;
  }
  return true;
}

}  // namespace

bool msdbWrapData(uint16_t* package, uint32_t bytes, uint32_t* records, uint32_t* words) {
  msdbLogEvent("DATA PACKAGE> %ld bytes.", static_cast<long>(bytes));
  if (bytes & 1u) {
    msdbPostRateLimited("Odd number of bytes (%d) received into data buffer.",
                        static_cast<int>(bytes));
    ++bytes;
  }
  *records = 0;
  *words = 0;
  Walk walk;
  walk.package = reinterpret_cast<uint8_t*>(package);
  walk.packageWords = bytes / 2;
  const bool clean = msConfig.dataFormat == 2 ? walkRev2(walk) : walkRev1(walk);
  *records = walk.records;
  *words = walk.words;
  if (!clean) {
    // What lies behind the bad place is lost. The error above is rate-limited and a burst of bad
    // packages posts it once; the data-loss bit of the run event register (the buffer overflow
    // bit, which a failed reservation sets for the same reason) is raised for every one, so no
    // loss goes unreported.
    SignalBGHappening(hap_rnsSetBufferOverflow);
    return false;
  }
  if (msdb.lastResource == nullptr ||
      LockResource(msdb.lastResource, 1, ServicesRecommendedTimeout()) != 0) {
    postError(ERR_SYSTEM, "Error locking last MS data recource.");
  } else {
    msdb.summary = walk.summary;
    UnlockResource(msdb.lastResource);
  }
  SignalBGHappening(hap_rnsDataRecCompleted);
  return true;
}

void msdbHandleNewData(void* package, uint32_t bytes) {
  uint32_t records = 0;
  uint32_t words = 0;
  const bool intoSink = package != nullptr && package == msdb.spareSink;
  if (package != nullptr && !intoSink && !msdb.ignoreOutstanding && !msdb.ignoreNext) {
    msdbWrapData(static_cast<uint16_t*>(package), bytes, &records, &words);
    msdb.lastRecs = records;
    msdb.lastWords = words;
    if (msdb.commit && records != 0 && words != 0)
      CatchLongJump([&] { addRecs(static_cast<uint16_t>(records), words); });
  }
  msdb.ignoreNext = 0;
  uint16_t* space = balloc(msdb.expectedWords);
  if (space != nullptr) {
    AEArmDMA(space, static_cast<int32_t>(msdb.expectedWords / 2), 1);
  } else {
    if (!intoSink) traceMsg("Error allocating new data buffer record.  Rec(s) will be lost.");
    AEArmDMA(msdbSpareSink(), -1, 1);
  }
  if (msdb.recCount.load() >= 0) {
    msdb.recCount += static_cast<int32_t>(records);
    ++msdb.dmaCount;
  }
}
