// The instrument's status model as data: the nine status registers and how they summarise, one
// BIT_ cell per named bit, the happening rows of the session reporter (S_inst_shreporter) and of
// the background reporter (S_bkgd_shreporter), and the lock and message-catalogue tables handed to
// the library at start-up. Declared once here; the command-tree generator takes these names over.
#pragma once

#include "firmware/parser/message_catalogue.h"
#include "firmware/parser/resource_locks.h"
#include "firmware/parser/status_reporter.h"

// Registers (index order of the session table).
extern const RegisterDescriptor* const REG_statusByte;
extern const RegisterDescriptor* const REG_stdEventStatus;
extern const RegisterDescriptor* const REG_altEventStatus;
extern const RegisterDescriptor* const REG_runEventStatus;
extern const RegisterDescriptor* const REG_runEvent2Status;
extern const RegisterDescriptor* const REG_altEventStatus2;
extern const RegisterDescriptor* const REG_runEventStatus2;
extern const RegisterDescriptor* const REG_runEvent2Status2;
extern const RegisterDescriptor* const REG_stdEventStatus2;

// Named bits, by register: X(name, bit number, register).
#define HR_STD_BITS(X, p, reg)                                                       \
  X(p##OperationComplete, 0, reg) X(p##RequestControl, 1, reg) X(p##QueryError, 2, reg) \
  X(p##InternalError, 3, reg) X(p##ExecError, 4, reg) X(p##CommandError, 5, reg)        \
  X(p##UserRequest, 6, reg) X(p##PowerOn, 7, reg)
#define HR_ALT_BITS(X, p, reg)                                                       \
  X(p##OperationComplete, 0, reg) X(p##RequestControl, 1, reg) X(p##QueryError, 2, reg) \
  X(p##InternalError, 3, reg) X(p##ExecError, 4, reg) X(p##CommandError, 5, reg)        \
  X(p##PowerOn, 7, reg)
#define HR_RUN_BITS(X, p, reg)                                                           \
  X(p##RepeatStopped, 0, reg) X(p##RepeatStarted, 1, reg) X(p##ReadyForRun, 2, reg)         \
  X(p##NotReadyForRun, 3, reg) X(p##RunReady, 4, reg) X(p##RunNotReady, 5, reg)             \
  X(p##RunStopped, 6, reg) X(p##RunStarted, 7, reg) X(p##DataBufOverflow, 8, reg)           \
  X(p##PrepareForRun, 9, reg) X(p##QMTEventSet, 10, reg) X(p##AllQMTEventsClr, 11, reg)     \
  X(p##OpLevelChanged, 12, reg) X(p##FaultStatChanged, 13, reg) X(p##ZoneChanged, 14, reg)
#define HR_RUN2_BITS(X, p, reg)                                                          \
  X(p##QMTEventCleared, 0, reg) X(p##RCIReadyChanged, 1, reg) X(p##DataRecCompleted, 2, reg) \
  X(p##InstReadyChanged, 3, reg) X(p##InstAcqChanged, 4, reg) X(p##InstParmChanged, 5, reg)  \
  X(p##LUIRecvMsgPosted, 12, reg) X(p##LUIXmitMsgPosted, 13, reg)                           \
  X(p##ConnectChanged, 14, reg)
#define HR_ALL_BITS(X)                                                                   \
  X(stbDataAvailable, 3, statusByte)                                                      \
  HR_STD_BITS(X, std, stdEventStatus) HR_STD_BITS(X, std2, stdEventStatus2)               \
  HR_ALT_BITS(X, alt1, altEventStatus) HR_ALT_BITS(X, alt2, altEventStatus2)              \
  HR_RUN_BITS(X, run1, runEventStatus) HR_RUN_BITS(X, run2, runEventStatus2)              \
  HR_RUN2_BITS(X, run21, runEvent2Status) HR_RUN2_BITS(X, run22, runEvent2Status2)

#define HR_DECLARE_BIT(name, number, reg) extern const BitDescriptor* const BIT_##name;
HR_ALL_BITS(HR_DECLARE_BIT)
#undef HR_DECLARE_BIT

// Reporter tables: the session reporter (nine registers) and the background reporter.
extern const ReporterTable S_inst_shreporter;
extern const ReporterTable S_bkgd_shreporter;
constexpr int16_t S_INST_HAPPENING_COUNT = 119;
constexpr int16_t S_BKGD_HAPPENING_COUNT = 78;

// Resource locks: two locks no command refers to.
extern const LockDescriptor* const LOCK_ieee_demoLocks;
extern const LockDescriptor* const LOCK_common_demoLocks;
extern const RlLockTable inst_rlocks;

// Message catalogue: 52 language codes and one message whose English text is empty.
extern const CatalogueMessage* const MESS_ieee_empty;
extern const CatalogueTable inst_mcatalog;
