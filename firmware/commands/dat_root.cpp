// The DAT root's handlers: the read modes and DAT:READ?, which hands the response formatter up
// to two pieces of the MS data buffer's ring. The pieces are sent without copying and carry the
// buffer as their owner; it frees their words only once the session's transmitter reports them
// sent, so they stay valid after the "DAT" lock is released here.
#include "firmware/commands/dat_root.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/run/data_buf.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"

DatSubsysParms* datSubsysParms = nullptr;

namespace {

OsSemId datSet = nullptr;

// Runs work on the shared record under "DAT". A raised error releases the lock before it goes
// on to the caller's frame, so a failed command never leaves the set locked.
template <typename Work>
void underDatLock(Work&& work) {
  if (datSubsysParms == nullptr || datSet == nullptr) {
    errorRaise(ERR_SYSTEM, "Error allocating DAT subsystem parameters.");
  }
  if (LockParmSet(datSet, 0) != 0) errorRaise(0, "%s", "");  // the wait has posted its error
  const int32_t caught = CatchLongJump([&] { work(*datSubsysParms); });
  UnlockParmSet(datSet);
  if (caught != 0) LongJump(caught);
}

void setDefaults(DatSubsysParms& p) {
  p.readMode = DAT_MODE_REC;
  p.recCount = 1;
  p.byteLimit = 1;
  p.emptyReadsLeft = DAT_EMPTY_READS;
}

// A record count or byte limit given by the host: at least 1.
uint32_t atLeastOne(int32_t value, const char* name) {
  CheckIntFloor(value, 1, name);
  return static_cast<uint32_t>(value);
}

// The optional record count of REC and UREC: 1 when left out.
uint32_t optionalRecords(uint32_t kind, int32_t records) {
  return kind == SCPI_VK_NUMBER ? atLeastOne(records, "NUM RECS") : 1;
}

// xmitRecs takes a 16-bit count: a larger request hands out the most it can at once and leaves
// the rest for the next read (a count cut to 16 bits could hand out none of them).
uint16_t recordsAtOnce(uint32_t records) {
  return static_cast<uint16_t>(std::min<uint32_t>(records, std::numeric_limits<uint16_t>::max()));
}

struct Pieces {
  uint16_t* addr1 = nullptr;
  uint32_t words1 = 0;
  uint16_t* addr2 = nullptr;
  uint32_t words2 = 0;
  uint32_t words() const { return words1 + words2; }
};

// Whole records that fit the byte limit, or else the next record shortened (BREC) or its first
// part (BRECP) to the limit.
void handOutFitting(const DatSubsysParms& p, uint32_t available, bool partial, Pieces* out) {
  const uint32_t maxWords = p.byteLimit / 2;
  const uint32_t wanted = std::min(available, p.recCount);
  if (wanted == 0) return;
  const uint32_t fit = recsToFit(maxWords, wanted);
  if (fit > 0) {
    xmitRecs(recordsAtOnce(fit), &out->addr1, &out->words1, &out->addr2, &out->words2);
  } else if (partial) {
    xmitPartialRec(maxWords, &out->addr1, &out->words1, &out->addr2, &out->words2);
  } else {
    xmitTruncatedRec(maxWords, &out->addr1, &out->words1, &out->addr2, &out->words2);
  }
}

// What the read mode hands out of the buffer now; nothing when the buffer refuses (not on a
// record boundary, too few records).
void handOut(const DatSubsysParms& p, Pieces* out) {
  const uint32_t available = recsInBufQuery();
  switch (p.readMode) {
    case DAT_MODE_ALL:
      if (available > 0) {
        xmitRecs(recordsAtOnce(available), &out->addr1, &out->words1, &out->addr2, &out->words2);
      }
      break;
    case DAT_MODE_BREC:
      handOutFitting(p, available, false, out);
      break;
    case DAT_MODE_BRECP:
      if (available == 0) break;
      if (onRecBoundaryQuery()) {
        handOutFitting(p, available, true, out);
      } else {
        xmitPartialRec(p.byteLimit / 2, &out->addr1, &out->words1, &out->addr2, &out->words2);
      }
      break;
    case DAT_MODE_REC:
      if (available >= p.recCount) {
        xmitRecs(recordsAtOnce(p.recCount), &out->addr1, &out->words1, &out->addr2,
                 &out->words2);
      }
      break;
    case DAT_MODE_UREC: {
      const uint32_t records = std::min(available, p.recCount);
      if (records > 0) {
        xmitRecs(recordsAtOnce(records), &out->addr1, &out->words1, &out->addr2, &out->words2);
      }
      break;
    }
    default:  // BLCK, and any other value: nothing
      break;
  }
}

int16_t setMode(uint16_t mode, const uint32_t* records, const uint32_t* bytes) {
  underDatLock([&](DatSubsysParms& p) {
    if (records != nullptr) p.recCount = *records;
    if (bytes != nullptr) p.byteLimit = *bytes;
    p.readMode = mode;
  });
  return hap_OK;
}

}  // namespace

int initDatSubsys(uint8_t powerOn) {
  if (!powerOn) return 0;
  if (datSubsysParms == nullptr) {
    datSubsysParms =
        static_cast<DatSubsysParms*>(tqMalloc(sizeof(DatSubsysParms), "DAT Subsystem Parameters"));
    if (datSubsysParms == nullptr) {
      postError(ERR_SYSTEM, "Error allocating DAT subsystem parameters.");
      return -1;
    }
  }
  if (RegisterParmSet(&datSet, "DAT") != 0) return -1;
  if (LockParmSet(datSet, 0) != 0) return -1;
  setDefaults(*datSubsysParms);
  UnlockParmSet(datSet);
  return pyxRegisterUserInfo(pyxUserInfoId("DAT"), nullptr, sizeof(DatUserInfo));
}

const char* datModeName(uint16_t mode) {
  static const char* const kNames[] = {"ALL", "BLCK", "BREC", "BRECP", "REC", "UREC"};
  return mode < std::size(kNames) ? kNames[mode] : "<unknown>";
}

int16_t com_dat_mode_all(PyxUserInfo*) { return setMode(DAT_MODE_ALL, nullptr, nullptr); }

// Block reads are not offered: the count is taken and has no effect.
int16_t com_dat_mode_blck(PyxUserInfo*, int32_t) { return hap_OK; }

int16_t com_dat_mode_blck_q(PyxUserInfo*, const char** text) {
  *text = "Not implemented";
  return hap_OK;
}

int16_t com_dat_mode_brec(PyxUserInfo*, int32_t records, int32_t bytes) {
  const uint32_t r = atLeastOne(records, "NUM RECS");
  const uint32_t b = atLeastOne(bytes, "NUM BYTES");
  return setMode(DAT_MODE_BREC, &r, &b);
}

int16_t com_dat_mode_brecp(PyxUserInfo*, int32_t records, int32_t bytes) {
  const uint32_t r = atLeastOne(records, "NUM RECS");
  const uint32_t b = atLeastOne(bytes, "NUM BYTES");
  return setMode(DAT_MODE_BRECP, &r, &b);
}

int16_t com_dat_mode_cur_q(PyxUserInfo*, const char** text) {
  underDatLock([&](DatSubsysParms& p) { *text = datModeName(p.readMode); });
  return hap_OK;
}

int16_t com_dat_mode_rec(PyxUserInfo*, uint32_t kind, int32_t records) {
  const uint32_t r = optionalRecords(kind, records);
  return setMode(DAT_MODE_REC, &r, nullptr);
}

int16_t com_dat_mode_rec_q(PyxUserInfo*, int32_t* records) {
  underDatLock([&](DatSubsysParms& p) { *records = static_cast<int32_t>(p.recCount); });
  return hap_OK;
}

int16_t com_dat_mode_urec(PyxUserInfo*, uint32_t kind, int32_t records) {
  const uint32_t r = optionalRecords(kind, records);
  return setMode(DAT_MODE_UREC, &r, nullptr);
}

int16_t com_dat_read_q(PyxUserInfo*, ScpiBlockSegment* segment) {
  segment[0] = {0, nullptr};
  segment[1] = {0, nullptr};
  Pieces pieces;
  underDatLock([&](DatSubsysParms& p) {
    handOut(p, &pieces);
    if (pieces.words() > 0) {
      p.emptyReadsLeft = DAT_EMPTY_READS;
      return;
    }
    if (p.emptyReadsLeft > 0) --p.emptyReadsLeft;
    if (p.emptyReadsLeft == 0) errorRaise(ERR_SYSTEM, "Too many reads returning no data.");
  });
  segment[0] = {2 * pieces.words1, pieces.addr1, dataBufOwner()};
  segment[1] = {2 * pieces.words2, pieces.addr2, dataBufOwner()};
  return hap_OK;
}
