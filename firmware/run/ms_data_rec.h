// The MS data records as the engine delivers them and the data buffer keeps them: the record
// types, the two revisions (1: big-endian 16-bit words; 2: little-endian with 32-bit lengths),
// the engine's INFO record, the size rules every transfer is armed by, and the shortening of a
// buffered record in place. msConfig.dataFormat chooses the revision.
//
// Records are read and written field by field with their byte order, never by overlaying a
// struct: the buffer holds them exactly as the host receives them.
//
// Context: any task; no locks. expectedDataBytes raises (-310) for a type without a size rule.
#pragma once

#include <cstddef>
#include <cstdint>

// Record types (4 bits of word 4 in revision 1, the u16 dataType in revision 2).
enum MSDataType : uint16_t {
  MSDT_NO_HEADER = 0,
  MSDT_SCAN = 1,
  MSDT_PROFILE = 2,
  MSDT_SIM = 3,
  MSDT_TOTAL_ION = 4,  // revision 1 only
  MSDT_CAPTURE = 5,
  MSDT_STEP1 = 6,
  MSDT_RAW = 7,
  MSDT_INFO = 8,       // the engine's information record, revision 1
};

// Revision-1 head word indexes (16-bit words from the record start).
constexpr uint32_t MSR1_NO_WORDS = 0;
constexpr uint32_t MSR1_RET_TIME = 1;   // u32 over words 1-2, milliseconds of run time
constexpr uint32_t MSR1_NO_WORDS1 = 3;
constexpr uint32_t MSR1_DATA_TYPE = 4;
constexpr uint32_t MSR1_STATUS = 5;
constexpr uint32_t MSR1_NO_PEAKS = 6;   // SCAN and SIM; noPoints of profile and capture
constexpr uint32_t MSR1_TRAILER_WORDS = 5;  // {noWords2, dataType, status, u32 totalIon}

// Revision-2 head byte offsets.
constexpr uint32_t MSR2_NO_WORDS = 0;    // u32
constexpr uint32_t MSR2_SIGNAL_ID = 4;   // u16
constexpr uint32_t MSR2_DATA_TYPE = 6;   // u16
constexpr uint32_t MSR2_STATUS = 16;     // u16
constexpr uint32_t MSR2_INST_STATUS = 18;  // u32
constexpr uint32_t MSR2_TOTAL_ION = 22;  // 48-bit
constexpr uint32_t MSR2_NO_POINTS = 28;  // u32

// Status bits the firmware adds.
constexpr uint16_t MSR_STATUS_TRUNCATED = 0x01;
constexpr uint16_t MSR_STATUS_MS_FAULT = 0x04;
constexpr uint16_t MSR_STATUS_IO_ERROR = 0x10;

// The INFO record: 312 bytes, byte offsets.
constexpr uint32_t MS_INFO_BYTES = 312;
constexpr uint32_t MS_INFO_NEXT_BYTES = 12;      // u32 bytes of the next package
constexpr uint32_t MS_INFO_SCAN_MARKS = 16;      // u32 start, u32 end
constexpr uint32_t MS_INFO_PROC_MARKS = 24;      // a zero start mark: no timing in the record
constexpr uint32_t MS_INFO_XMIT_MARKS = 32;
constexpr uint32_t MS_INFO_MON_VALUE = 40;       // u32 acquisition-monitor value
constexpr uint32_t MS_INFO_MON_BLOCK1 = 44;      // 128 bytes
constexpr uint32_t MS_INFO_MON_BLOCK2 = 172;     // 128 bytes
constexpr uint32_t MS_INFO_MON_BLOCK3 = 300;     // 12 bytes

// Field access in the record's own byte order. Word and byte indexes are from the record start.
uint16_t msRecGetBE16(const void* record, size_t byteOffset);
void msRecPutBE16(void* record, size_t byteOffset, uint16_t value);
uint32_t msRecGetBE32(const void* record, size_t byteOffset);   // high word first
uint16_t msRecGetLE16(const void* record, size_t byteOffset);
uint32_t msRecGetLE32(const void* record, size_t byteOffset);
void msRecPutLE16(void* record, size_t byteOffset, uint16_t value);
void msRecPutLE32(void* record, size_t byteOffset, uint32_t value);

// A record's length in 16-bit words in a word-count format (1: its first big-endian 16-bit word;
// 2: its first little-endian 32-bit word).
uint32_t msRecWords(const void* record, uint16_t wordCountFormat);

// Bytes of `records` records of one type with `points` points each, by the size rule of the
// configured revision. A type without a rule raises -310 "Unknown data type (%d) setting expected
// data words.".
uint32_t expectedDataBytes(uint16_t type, uint32_t records, uint32_t points);
// The same for a given revision (1 or 2).
uint32_t expectedDataBytesRev(uint16_t revision, uint16_t type, uint32_t records, uint32_t points);

// Shortens a buffered record in place to at most maxWords (the cut rounded up to even, never
// more peaks or points than it has) and gives its new length. 0.
int TruncateDataRec(void* record, uint32_t maxWords, uint32_t* newWords);
// The same for records of a given revision (1 or 2): the data buffer shortens records of its own
// word-count format.
int TruncateDataRecRev(uint16_t revision, void* record, uint32_t maxWords, uint32_t* newWords);

// "SCAN", "SIM", "STEP1", "RAW", "INFO", else "<unknown>".
const char* recTypeName(uint16_t type);
