// The MISC roots through real parser processes on the virtual clock: peek and poke by bus address
// into the board's regions (a buffered record in the MS data buffer's ring, battery RAM, the
// internal registers, flash read-only) and the addresses outside the map; BOOT's answer and its
// restart 5 s later; the trace ring read whole and in blocks, each reply a copy held until it is
// read or its session ends; and the forming of blocks over rings laid out by hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/commands/buf_root.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/dat_root.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/misc_roots.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "firmware/run/kiv.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/devices/remote_cable/remote_cable.h"
#include "tests/firmware/run/buffer_rig.h"
#include "tests/platform/temp_state_folder.h"

namespace {

constexpr uint32_t LINE = TRACE_MAIN_LINE_LENGTH;

// A bus address as the host types it: the commands take non-decimal numbers only.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "#H%X", value);
  return text;
}

// The body of a definite-length block, or "?" with the reply when it is none.
std::string blockBody(const std::string& reply) {
  if (reply.size() < 2 || reply[0] != '#' || reply[1] < '1' || reply[1] > '9') return "?" + reply;
  const size_t digits = static_cast<size_t>(reply[1] - '0');
  if (reply.size() < 2 + digits) return "?" + reply;
  const size_t length = std::strtoul(reply.substr(2, digits).c_str(), nullptr, 10);
  const std::string body = reply.substr(2 + digits);
  return body.size() == length ? body : "?" + reply;
}

// The lines of a block body: each LINE bytes, its text up to the first NUL.
std::vector<std::string> linesOf(const std::string& body) {
  std::vector<std::string> lines;
  for (size_t at = 0; at + LINE <= body.size(); at += LINE) {
    lines.emplace_back(body.c_str() + at);
  }
  return lines;
}

class MiscRootsTest : public BufferTest {
 protected:
  void SetUp() override {
    BufferTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(osFsConfigure(state_.path), OS_OK);
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(initMiscSubsys(1), 0);
    ASSERT_EQ(initBufSubsys(1), 0);
    ASSERT_EQ(initDatSubsys(1), 0);
    ASSERT_EQ(initErrSubsys(1), 0);
  }
  void TearDown() override {
    for (ScpiHandle* p : parsers_) PyxEndParserProcess(p);
    parsers_.clear();
    PyxTerm();
    osRebootActionSet(nullptr);
    BufferTest::TearDown();
  }

  ScpiHandle* session(const char* name) {
    ScpiHandle* p = nullptr;
    EXPECT_EQ(PyxCreateParserProcess(0, name, 100, 0, &p), 0);
    if (p != nullptr) parsers_.push_back(p);
    return p;
  }
  ScpiHandle* first() {
    if (parsers_.empty()) session("tMsc");
    return parsers_.front();
  }
  // The reply, binary bytes and all (the newline that ends it removed).
  static std::string query(ScpiHandle* p, const std::string& text) {
    static std::vector<char> reply(1 << 16);
    uint32_t size = static_cast<uint32_t>(reply.size());
    EXPECT_EQ(PyxSendQueryToParser(p, text.c_str(), -1, reply.data(), &size, 0), 0) << text;
    std::string out(reply.data(), size);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string query(const std::string& text) { return query(first(), text); }
  void command(const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(first(), text.c_str(), -1, 0, 0), 0) << text;
  }
  // The session's next error as "code,text" ("0,..." when none).
  std::string nextError() { return query("ERR:READ?"); }
  // The session's next error has the code and its text ends with the message (it begins with
  // the task and the command that posted it).
  ::testing::AssertionResult nextErrorIs(int code, const std::string& message) {
    const std::string error = nextError();
    const std::string end = message + "\"";
    if (error.rfind(std::to_string(code) + ",", 0) == 0 && error.size() >= end.size() &&
        error.compare(error.size() - end.size(), end.size(), end) == 0) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the error is " << error;
  }

  // Fills the whole trace ring with numbered marks, so that every line's text is known.
  static void fillRing(const std::string& tag) {
    for (uint32_t i = 0; i < TRACE_MAIN_LINES + 20; ++i) traceMsg("%s %u", tag.c_str(), i);
  }
  // The ring's lines now, oldest first, as whole lines of LINE bytes.
  static std::string ringBytes() {
    TraceBlocks ring;
    getTraceBlocks(&ring);
    return std::string(ring.older.data(), ring.olderCount * LINE) +
           std::string(ring.newer.data(), ring.newerCount * LINE);
  }

  // Lets the parser tasks run until `count` TRCE replies are held (false after 10 s).
  static bool waitHeld(size_t count) {
    for (int i = 0; i < 1000 && trceRepliesHeld() != count; ++i) YieldCPU(10000);
    return trceRepliesHeld() == count;
  }

  TempStateFolder state_;
  std::vector<ScpiHandle*> parsers_;
};

// ---- peek and poke ------------------------------------------------------------------------------

TEST_F(MiscRootsTest, PeekAndPokeReachTheBoardsRegionsByBusAddress) {
  smallBuffer(4096);
  const Words record = rev1Scan(3, 0x4d2);
  const uint16_t* at = commit({record});
  ASSERT_NE(at, nullptr);
  const uint32_t ring = boardBusAddress(at);
  ASSERT_NE(ring, 0u) << "the buffer's ring is DMA memory with a bus address";
  const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
  char firstWords[16], secondWords[16], third[8];
  std::snprintf(firstWords, sizeof firstWords, "0x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                bytes[3]);
  std::snprintf(secondWords, sizeof secondWords, "0x%02x%02x%02x%02x", bytes[4], bytes[5],
                bytes[6], bytes[7]);
  std::snprintf(third, sizeof third, "0x%02x", bytes[2]);
  immrWrite32(0x240, 0x01020304);
  struct Row {
    std::string command;  // empty: none
    std::string query;
    std::string reply;
  } rows[] = {
      // The record's first words, high byte first as the record lies in the ring.
      {"", "PEKL? " + hex(ring), firstWords},
      {"", "PEKL? " + hex(ring + 4), secondWords},
      {"", "PEK? " + hex(ring + 2), third},
      {"", "PEKL? " + hex(BOARD_IMMR_BUS + 0x240), "0x01020304"},
      {"", "PEK? " + hex(BOARD_IMMR_BUS + 0x243), "0x04"},
      {"", "PEKL? " + hex(BOARD_FLASH_BUS + 0x10), "0xffffffff"},
      {"POKL " + hex(BOARD_BBRAM_BUS + 0x7000) + "," + hex(0x89ABCDEF),
       "PEKL? " + hex(BOARD_BBRAM_BUS + 0x7000), "0x89abcdef"},
      {"POK " + hex(BOARD_BBRAM_BUS + 0x7001) + "," + hex(0x3C5), "PEKL? " +
       hex(BOARD_BBRAM_BUS + 0x7000), "0x89c5cdef"},  // only the low byte of the value
      {"POKL " + hex(BOARD_IMMR_BUS + 0x244) + "," + hex(0xFEEDF00D),
       "PEK? " + hex(BOARD_IMMR_BUS + 0x247), "0x0d"},
      {"POKL " + hex(ring + 8) + "," + hex(0x11223344), "PEKL? " + hex(ring + 8), "0x11223344"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command + " / " + row.query);
    if (!row.command.empty()) command(row.command);
    EXPECT_EQ(query(row.query), row.reply);
    EXPECT_EQ(nextError().rfind("0,", 0), 0u);
  }
  // The stores went where the map says.
  uint8_t nv[4] = {};
  ASSERT_EQ(bspBBRamRead(0x7000, nv, 4), 0);
  EXPECT_EQ(std::memcmp(nv, "\x89\xC5\xCD\xEF", 4), 0);
  EXPECT_EQ(immrRead32(0x244), 0xFEEDF00Du);
  EXPECT_EQ(at[4], 0x2211) << "the ring's word 4 holds the poked bytes in memory order";
  // Each access is traced with its bus address.
  char traced[64];
  std::snprintf(traced, sizeof traced, "com_pekl_q: Peeking from 0x%08x . . .", ring);
  EXPECT_NE(ringBytes().find(traced), std::string::npos) << traced;
}

TEST_F(MiscRootsTest, AddressesOutsideTheMapAndFlashWritesAreRefused) {
  smallBuffer(4096);
  const uint16_t* at = commit({rev1Scan(1, 7)});
  ASSERT_NE(at, nullptr);
  const uint32_t ring = boardBusAddress(at);
  const uint32_t ringEnd = boardBusAddress(dataBufInfo->bufEnd - 1) + 2;
  // The remote cable's chip at its chip-select window, mapped as the firmware maps it.
  ASSERT_EQ(remoteCableAttach(), 0);
  immrWrite32(BOARD_BR0 + 8 * 6, KIV_BR6);
  const uint32_t bbramEnd = BOARD_BBRAM_BUS + static_cast<uint32_t>(bspBBRamSize());
  const std::vector<std::string> refused = {
      "PEKL? " + hex(0),
      "PEK? " + hex(0x00001000),
      "PEKL? " + hex(REMOTE_CABLE_BASE),
      "PEK? " + hex(REMOTE_CABLE_BASE),
      "PEKL? " + hex(ringEnd - 2),  // runs out of the block
      "PEK? " + hex(ringEnd),
      "PEKL? " + hex(bbramEnd - 2),
      "PEKL? " + hex(BOARD_IMMR_BUS + static_cast<uint32_t>(BOARD_IMMR_SIZE)),
      "PEKL? " + hex(0xFFFFFFFE),
      "POK " + hex(REMOTE_CABLE_BASE) + "," + hex(0x55),
      "POKL " + hex(0x00001000) + "," + hex(1),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    const size_t blank = text.find(' ');
    const uint32_t address = static_cast<uint32_t>(
        std::strtoul(text.substr(blank + 3, text.find(',') - blank - 3).c_str(), nullptr, 16));
    if (text.find('?') != std::string::npos) {
      EXPECT_EQ(query(text), "") << "a refused peek answers nothing";
    } else {
      command(text);
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, "Address 0x%08x is outside the board's memory.",
                  address);
    EXPECT_TRUE(nextErrorIs(-222, expected));
  }
  // The flash sector is there but read-only: a poke says so, a peek reads it.
  const std::vector<std::string> readOnly = {
      "POKL " + hex(BOARD_FLASH_BUS) + "," + hex(0),
      "POK " + hex(BOARD_FLASH_BUS + 3) + "," + hex(0),
      "POK " + hex(BOARD_FLASH_BUS + 0x10) + "," + hex(0x12),
  };
  for (const std::string& text : readOnly) {
    SCOPED_TRACE(text);
    command(text);
    const size_t blank = text.find(' ');
    const uint32_t address = static_cast<uint32_t>(
        std::strtoul(text.substr(blank + 3, text.find(',') - blank - 3).c_str(), nullptr, 16));
    char expected[64];
    std::snprintf(expected, sizeof expected, "Address 0x%08x is in the read-only flash sector.",
                  address);
    EXPECT_TRUE(nextErrorIs(-222, expected));
  }
  EXPECT_EQ(query("PEK? " + hex(BOARD_FLASH_BUS + 0x10)), "0xff");
  EXPECT_EQ(query("PEKL? " + hex(BOARD_FLASH_BUS)), "0xffffffff");
  uint8_t flash[4] = {};
  ASSERT_EQ(bspFlashRegionRead(0, flash, 4), 0);
  EXPECT_EQ(std::memcmp(flash, "\xFF\xFF\xFF\xFF", 4), 0) << "flash unchanged";
  EXPECT_EQ(query("PEKL? " + hex(ring)).substr(0, 2), "0x") << "the session goes on";
  immrWrite32(BOARD_BR0 + 8 * 6, 0);
  remoteCableDetach();
}

// ---- BOOT -------------------------------------------------------------------------------------

struct Reboot {
  int calls = 0;
  int startType = -1;
  uint64_t at = 0;
  std::string task;
};
Reboot reboot;

TEST_F(MiscRootsTest, BootAnswersAtOnceAndTheRebootActionRunsFiveSecondsLater) {
  reboot = Reboot{};
  osRebootActionSet([](int startType) {
    ++reboot.calls;
    reboot.startType = startType;
    reboot.at = tmr860Read();
    reboot.task = osTaskName(0);
  });
  const uint64_t sent = tmr860Read();
  EXPECT_EQ(query("BOOT;:ERR:READ?").rfind("0,", 0), 0u) << "answered, without an error";
  EXPECT_EQ(reboot.calls, 0) << "answered before the restart";
  EXPECT_LT(tmr860Read() - sent, 1000000u);
  for (int i = 0; i < 100 && reboot.calls == 0; ++i) YieldCPU(100000);
  ASSERT_EQ(reboot.calls, 1);
  EXPECT_EQ(reboot.startType, 4);
  EXPECT_EQ(reboot.task, "BOOT");
  const uint64_t tick = 1000000 / OSTicksPerSecond();
  EXPECT_GE(reboot.at - sent, BOOT_DELAY_USEC);
  EXPECT_LE(reboot.at - sent, BOOT_DELAY_USEC + 2 * tick);
}

// ---- TRCE -------------------------------------------------------------------------------------

TEST_F(MiscRootsTest, BlocksBelow160BytesAreRefusedAnd160GivesTheTwoOldestLines) {
  fillRing("mark");
  for (const char* size : {"159", "0", "-160"}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(query(std::string("TRCE:BLCK:FIRST? ") + size), "#10");
    EXPECT_TRUE(nextErrorIs(-222, "Trace block size must be at least 160 bytes."));
  }
  EXPECT_EQ(query("TRCE:BLCK:NEXT? 159"), "#10");
  EXPECT_TRUE(nextErrorIs(-222, "Trace block size must be at least 160 bytes."));

  fillRing("mark");
  const std::string body = blockBody(query("TRCE:BLCK:FIRST? 160"));
  // Nothing has been traced since but the query's own line: the ring still starts with the
  // reply's lines, byte for byte.
  ASSERT_EQ(body.size(), 2 * LINE);
  EXPECT_EQ(body, ringBytes().substr(0, 2 * LINE));
  const std::vector<std::string> lines = linesOf(body);
  EXPECT_NE(lines[0].find("mark 21"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("mark 22"), std::string::npos) << lines[1];
  // TRCE:BLCK? is the first block; 239 bytes hold two whole lines.
  EXPECT_EQ(blockBody(query("TRCE:BLCK? 239")).size(), 2 * LINE);
}

TEST_F(MiscRootsTest, FirstThenNextUntilEmptyReturnsEveryLineOnce) {
  fillRing("line");
  const uint32_t size = 1000;  // twelve lines a block
  std::vector<std::string> got = linesOf(blockBody(query("TRCE:BLCK:FIRST? 1000")));
  int blocks = 1;
  for (;;) {
    const std::string body = blockBody(query("TRCE:BLCK:NEXT? 1000"));
    ASSERT_EQ(body.rfind('?', 0), std::string::npos) << body;
    ASSERT_LE(body.size(), size);
    if (body.empty()) break;
    ASSERT_EQ(body.size() % LINE, 0u);
    for (const std::string& line : linesOf(body)) got.push_back(line);
    ASSERT_LT(++blocks, 100);
  }
  EXPECT_EQ(blockBody(query("TRCE:BLCK:NEXT? 1000")), "") << "stays empty";
  // The FIRST query's own line took the place of the oldest mark, line 20; every other mark
  // comes once, oldest first.
  // (A command line's traced response may quote a mark too; the marks' own lines are the test
  // task's messages.)
  const std::string markLine = " {tMai}   0.00> line ";
  std::vector<int> marks;
  for (const std::string& line : got) {
    if (line.rfind(markLine, 0) == 0) marks.push_back(std::atoi(line.c_str() + markLine.size()));
  }
  std::vector<int> expected;
  for (int i = 21; i < int(TRACE_MAIN_LINES) + 20; ++i) expected.push_back(i);
  EXPECT_EQ(marks, expected);
  // The commands traced while reading were read too, each line once: FIRST's, and the NEXT
  // queries' up to the one that found nothing left.
  int firsts = 0;
  for (const std::string& line : got) firsts += line.find("TRCE:BLCK:FIRST? 1000") != std::string::npos;
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(got.size(), expected.size() + static_cast<size_t>(blocks)) << blocks << " blocks";
  EXPECT_EQ(postedCopy().size(), 0u);
}

TEST_F(MiscRootsTest, ListSendsTheWholeRingOldestFirst) {
  fillRing("entry");
  for (const char* form : {"TRCE:LIST?", "TRCE?"}) {
    SCOPED_TRACE(form);
    const std::string body = blockBody(query(form));
    ASSERT_EQ(body.size(), TRACE_MAIN_LINES * LINE);
    const std::vector<std::string> lines = linesOf(body);
    EXPECT_NE(lines.back().find(form), std::string::npos) << "the query's own line is newest";
    // Nothing was traced after it but its own line's response: the rest is the ring as it is.
    EXPECT_EQ(body.substr(0, (TRACE_MAIN_LINES - 1) * LINE),
              ringBytes().substr(0, (TRACE_MAIN_LINES - 1) * LINE));
  }
}

TEST_F(MiscRootsTest, AReplyIsACopyHeldUntilReadOrUntilItsSessionEnds) {
  fillRing("old");
  const std::string before = ringBytes();
  ScpiHandle* reader = first();
  ASSERT_EQ(PyxSendCmdToParser(reader, "TRCE:LIST?", -1, 0, 0), 0);
  ASSERT_TRUE(waitHeld(1));
  fillRing("new");  // the whole ring written over while the reply waits
  std::vector<char> reply(1 << 16);
  uint32_t size = static_cast<uint32_t>(reply.size());
  uint8_t end = 0;
  ASSERT_EQ(PyxGetFromParser(reader, reply.data(), &size, 0, 0, &end), 0);
  const std::string body = blockBody(std::string(reply.data(), size - 1));
  ASSERT_EQ(body.size(), TRACE_MAIN_LINES * LINE);
  EXPECT_EQ(body.find(" new "), std::string::npos) << "no line traced after the query";
  EXPECT_EQ(body.substr(0, LINE * 200), before.substr(LINE, LINE * 200))
      << "the lines as they were, the query's own line having taken the oldest place";
  EXPECT_EQ(trceRepliesHeld(), 0u) << "given back once read";

  // A reply nobody reads, of a session that ends.
  ScpiHandle* leaving = session("tMs3");
  ASSERT_EQ(PyxSendCmdToParser(leaving, "TRCE:BLCK:FIRST? 800", -1, 0, 0), 0);
  ASSERT_TRUE(waitHeld(1));
  ASSERT_EQ(PyxEndParserProcess(leaving), 0);
  parsers_.pop_back();
  EXPECT_EQ(trceRepliesHeld(), 0u);
  EXPECT_EQ(postedCopy().size(), 0u);
}

// A data reply and a trace reply of one message each carry their own owner; both still give back
// what they hold once read.
TEST_F(MiscRootsTest, DataAndTraceRepliesOfOneMessageAreBothGivenBackWhenRead) {
  smallBuffer(4096);
  const Words record = rev1Scan(3, 9);
  ScpiHandle* reader = first();
  for (const char* message : {"DAT:READ?;:TRCE:BLCK? 160", "TRCE:BLCK? 160;:DAT:READ?"}) {
    SCOPED_TRACE(message);
    ASSERT_EQ(clearDataBuf(), 0);
    ASSERT_NE(commit({record, record}), nullptr);  // DAT:READ? hands out one
    ASSERT_EQ(PyxSendCmdToParser(reader, message, -1, 0, 0), 0);
    ASSERT_TRUE(waitHeld(1));
    cleanDataBuf();
    EXPECT_EQ(bufFreeQuery(), (4096 - 2 * 2 * record.size()) / 2) << "both records held";
    std::vector<char> reply(1 << 16);
    uint32_t size = static_cast<uint32_t>(reply.size());
    uint8_t end = 0;
    ASSERT_EQ(PyxGetFromParser(reader, reply.data(), &size, 0, 0, &end), 0);
    EXPECT_EQ(trceRepliesHeld(), 0u);
    cleanDataBuf();
    EXPECT_EQ(bufFreeQuery(), (4096 - 2 * record.size()) / 2) << "the record read is free";
  }
}

// ---- forming blocks over rings laid out by hand -------------------------------------------------

// A ring of `lines` lines whose newest is `newest`; lines in `unwritten` were never written.
TraceBlocks ringOf(uint32_t lines, uint32_t newest, const std::set<uint32_t>& unwritten = {}) {
  TraceBlocks ring;
  ring.lineLength = LINE;
  auto add = [&](std::vector<char>* run, std::vector<uint32_t>* numbers, uint32_t i) {
    std::string text = "L" + std::to_string(i);
    text.resize(LINE, '\0');
    run->insert(run->end(), text.begin(), text.end());
    numbers->push_back(i);
  };
  for (uint32_t i = newest + 1; i < lines && unwritten.count(i) == 0; ++i) {
    add(&ring.older, &ring.olderLines, i);
  }
  for (uint32_t i = 0; i <= newest; ++i) {
    if (unwritten.count(i) == 0) add(&ring.newer, &ring.newerLines, i);
  }
  ring.olderCount = static_cast<uint32_t>(ring.olderLines.size());
  ring.newerCount = static_cast<uint32_t>(ring.newerLines.size());
  return ring;
}

// A block as "L3 L4 | L0 >2": the lines of each piece, and where it goes on (its ring line).
std::string shown(const TrceBlock& b) {
  auto piece = [](const char* data, uint32_t bytes) {
    std::string out;
    for (uint32_t at = 0; at < bytes; at += LINE) out += std::string(data + at) + " ";
    return out;
  };
  std::string out = piece(b.data1, b.bytes1) + "|";
  if (b.bytes2 > 0) out += " " + piece(b.data2, b.bytes2);
  if (out.back() == ' ') out.pop_back();
  return out + (b.nextLine == 0 ? " end" : " >" + std::to_string(b.nextLine - 1));
}

TEST(TrceBlocks, PiecesFollowTheRunsAndTheNextPositionIsARingLine) {
  struct Row {
    const char* what;
    TraceBlocks ring;
    uint32_t from;  // 0: the first block, else a nextLine
    uint32_t size;
    const char* block;
  };
  const TraceBlocks unwrapped = ringOf(8, 4, {0, 5, 6, 7});  // lines 1..4 written
  const TraceBlocks wrapped = ringOf(8, 2);         // older 3..7, newer 0..2
  const Row rows[] = {
      {"unwrapped: all in run 2", unwrapped, 0, 160, "| L1 L2 >3"},
      {"unwrapped: the rest", unwrapped, 4, 160, "| L3 L4 end"},
      {"unwrapped: more room than lines", unwrapped, 0, 8000, "| L1 L2 L3 L4 end"},
      {"wrapped: run 1 first", wrapped, 0, 160, "L3 L4 | >5"},
      {"wrapped: a part line is not sent", wrapped, 0, 239, "L3 L4 | >5"},
      {"wrapped: into run 2", wrapped, 0, 480, "L3 L4 L5 L6 L7 | L0 >1"},
      {"wrapped: run 1 exactly, go on past its end", wrapped, 0, 400, "L3 L4 L5 L6 L7 | >8"},
      {"from past run 1's end: run 2 from its start", wrapped, 9, 400, "| L0 L1 L2 end"},
      {"inside run 1: its rest, then run 2", wrapped, 6, 400, "L5 L6 L7 | L0 L1 >2"},
      {"inside run 2", wrapped, 2, 400, "| L1 L2 end"},
      {"empty ring", ringOf(8, 0, {0, 1, 2, 3, 4, 5, 6, 7}), 0, 400, "| end"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TrceBlock b = row.from == 0 ? trceFirstBlock(row.ring, row.size)
                                      : trceNextBlock(row.ring, row.from, row.size);
    EXPECT_EQ(shown(b), row.block);
    EXPECT_EQ(b.bytes1 % LINE + b.bytes2 % LINE, 0u);
    EXPECT_LE(b.bytes1 + b.bytes2, row.size);
  }
}

TEST(TrceBlocks, ReadingOnWhileTheRingMovesNeverRepeatsALine) {
  // Position 5 was handed out inside run 1; since then two lines were traced (newest 2 -> 4), which
  // overwrote lines 3 and 4 that the first block had sent. The next block goes on at 5.
  const TraceBlocks moved = ringOf(8, 4);
  EXPECT_EQ(shown(trceNextBlock(moved, 6, 240)), "L5 L6 L7 | >8") << "run 1's rest fits";
  EXPECT_EQ(shown(trceNextBlock(moved, 6, 400)), "L5 L6 L7 | L0 L1 >2");
  // A position the newest line has passed is in run 2: the lines from there on.
  EXPECT_EQ(shown(trceNextBlock(ringOf(8, 6), 6, 800)), "| L5 L6 end");
  EXPECT_EQ(shown(trceNextBlock(moved, 0, 800)), "| end") << "nothing left stays so";
}

}  // namespace
