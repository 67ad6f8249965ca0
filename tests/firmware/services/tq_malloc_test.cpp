// Tracked allocation: zero-filled recorded blocks, labels, records beyond the pool, records of
// blocks allocated elsewhere, the printed map with its gap lines and 64-bit addresses, lists that
// stay whole under concurrent use, and the refusals tests ask for.
#include "firmware/services/tq_malloc.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services_fixture.h"

namespace {

// Follows blocks through the allocator's records, either one at a time with mallocFound or all
// together through the printed map. mapLines() clears the captured output, prints the map and
// splits it into lines, which tests compare with lines built by blockLine() and gapLine(). Blocks
// from tqMalloc and its relatives are recorded with 8 bytes of overhead, while noted blocks keep
// the size they were given. The map also lists blocks that the services own, so tests compare
// against an earlier map or search for their own lines.
class TqMallocTest : public ServicesTest {
 protected:
  std::vector<std::string> mapLines() {
    clearOutput();
    EXPECT_EQ(printTQMalloc(), 0);
    std::vector<std::string> lines;
    std::istringstream in(output());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// The end address is inclusive, hence size - 1. Addresses are padded to 8 hex digits but grow
// beyond that when they need to.
std::string blockLine(const char* label, uintptr_t address, size_t size) {
  char text[160];
  std::snprintf(text, sizeof text, "%-40s 0x%08lx - 0x%08lx [%8zu]", label,
                static_cast<unsigned long>(address),
                static_cast<unsigned long>(address + size - 1), size);
  return text;
}

// Both ends belong to the gap: from 100 to 999 is 900 bytes. Angle brackets mark it, where a block
// has square ones.
std::string gapLine(uintptr_t from, uintptr_t to) {
  char text[160];
  std::snprintf(text, sizeof text, "%-40s 0x%08lx - 0x%08lx <%8zu>", "...",
                static_cast<unsigned long>(from), static_cast<unsigned long>(to),
                static_cast<size_t>(to - from + 1));
  return text;
}

TEST_F(TqMallocTest, BlocksAreZeroedAndRecordedWithOverhead) {
  // Each allocator is paired with its own release; blocks from tqCacheDmaMalloc go back through
  // tqCacheDmaFree.
  struct Row {
    const char* what;
    void* (*allocate)(size_t, const char*);
    void (*release)(void*);
  } rows[] = {
      {"plain", tqMalloc, tqFree},
      {"aligned", [](size_t n, const char* l) { return tqMemalign(n, 256, l); }, tqFree},
      {"dma", tqCacheDmaMalloc, tqCacheDmaFree},
  };
  for (const Row& row : rows) {
    // Dirty memory first, so that a missing zero-fill shows.
    void* dirty = std::malloc(100);
    std::memset(dirty, 0xA5, 100);
    std::free(dirty);
    auto* block = static_cast<unsigned char*>(row.allocate(100, "Test Block"));
    ASSERT_NE(block, nullptr) << row.what;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0) << row.what << " byte " << i;
    TqMallocRecord record;
    ASSERT_TRUE(mallocFound(block, &record)) << row.what;
    // The 100 bytes asked for plus 8 of overhead.
    EXPECT_EQ(record.size, 108u) << row.what;
    EXPECT_STREQ(record.label, "Test Block");
    EXPECT_EQ(record.address, reinterpret_cast<uintptr_t>(block));
    row.release(block);
    EXPECT_FALSE(mallocFound(block, nullptr)) << row.what;
  }
}

TEST_F(TqMallocTest, AlignmentIsHonouredOrRefused) {
  for (size_t alignment : {8u, 64u, 4096u}) {
    void* block = tqMemalign(10, alignment, "aligned");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
    tqFree(block);
  }
  EXPECT_EQ(tqMemalign(10, 0, "bad"), nullptr);
  // 48 is a multiple of 16 but not a power of two, so it is refused just like 0.
  EXPECT_EQ(tqMemalign(10, 48, "bad"), nullptr);
}

TEST_F(TqMallocTest, LabelKeepsItsFirst39Characters) {
  std::string label(60, 'L');
  // Marks the last but one place, index 38, of the text's first 40, so a label cut one character
  // too short would lose the E.
  label[38] = 'E';
  void* block = tqMalloc(4, label.c_str());
  TqMallocRecord record;
  ASSERT_TRUE(mallocFound(block, &record));
  EXPECT_EQ(std::string(record.label), label.substr(0, 39));
  tqFree(block);
}

TEST_F(TqMallocTest, RecordsBeyondThePoolServeAndReturn) {
  constexpr int kBlocks = TQ_MALLOC_POOL_RECORDS + 100;
  // The second round shows that the records given back by the first, from the pool and from beyond
  // it, can be used again.
  for (int round = 0; round < 2; ++round) {
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) blocks.push_back(tqMalloc(16, "many"));
    for (void* block : blocks) ASSERT_TRUE(mallocFound(block, nullptr)) << round;
    for (void* block : blocks) tqFree(block);
    for (void* block : blocks) EXPECT_FALSE(mallocFound(block, nullptr)) << round;
  }
}

TEST_F(TqMallocTest, NotedBlocksUpdateInPlace) {
  char area[512] = {};
  size_t before = mapLines().size();
  noteAllocBlock(area, 100, "noted low");
  noteAllocBlock(area + 300, 50, "noted high");
  // An address 64 KiB below the top of the address space, so its record sorts behind the others.
  // It is only noted and never accessed.
  auto* highest = reinterpret_cast<void*>(~uintptr_t{0} - 0xFFFF);
  noteAllocBlock(highest, 16, "noted top");
  size_t withThree = mapLines().size();
  // At least three more lines, since new blocks may also split a gap and add gap lines.
  EXPECT_GE(withThree, before + 3);

  // Noting an address a second time changes its size but keeps the first label, and the map gains
  // no line.
  noteAllocBlock(area, 120, "other label");
  noteAllocBlock(highest, 32, "other label");
  EXPECT_EQ(mapLines().size(), withThree);
  TqMallocRecord record;
  ASSERT_TRUE(mallocFound(area, &record));
  EXPECT_EQ(record.size, 120u);
  EXPECT_STREQ(record.label, "noted low");
  ASSERT_TRUE(mallocFound(highest, &record));
  EXPECT_EQ(record.size, 32u);

  // The record moves: the old address is forgotten, and the new one takes both the new size and
  // the new label.
  noteReallocBlock(area + 300, area + 400, 60, "moved");
  EXPECT_FALSE(mallocFound(area + 300, nullptr));
  ASSERT_TRUE(mallocFound(area + 400, &record));
  EXPECT_EQ(record.size, 60u);
  EXPECT_STREQ(record.label, "moved");

  EXPECT_EQ(noteFreeBlock(area), 0);
  EXPECT_EQ(noteFreeBlock(area + 400), 0);
  EXPECT_EQ(noteFreeBlock(highest), 0);
  EXPECT_EQ(noteFreeBlock(highest), 0);  // not recorded any more: nothing to drop
  EXPECT_EQ(mapLines().size() <= before + 1, true);
  EXPECT_FALSE(mallocFound(highest, nullptr));
}

TEST_F(TqMallocTest, MapShowsGapsBetweenBlocks) {
  char area[2048] = {};
  auto base = reinterpret_cast<uintptr_t>(area);
  noteAllocBlock(area, 100, "first");
  // The area lies on the stack, so no heap block can fall between the two and the space from 100
  // to 999 must print as a single gap.
  noteAllocBlock(area + 1000, 200, "second");
  std::vector<std::string> lines = mapLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("...", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("0x00000000 - "), std::string::npos) << lines[0];
  size_t at = 0;
  while (at < lines.size() && lines[at] != blockLine("first", base, 100)) ++at;
  ASSERT_LT(at + 2, lines.size());
  EXPECT_EQ(lines[at - 1].rfind("...", 0), 0u);
  EXPECT_EQ(lines[at + 1], gapLine(base + 100, base + 999));
  EXPECT_EQ(lines[at + 2], blockLine("second", base + 1000, 200));
  noteFreeBlock(area);
  noteFreeBlock(area + 1000);
}

TEST_F(TqMallocTest, WideAddressesAndSizesPrintWhole) {
  auto* far = reinterpret_cast<void*>(uintptr_t{0x7ffe12345678});
  size_t big = size_t{5} << 32;  // more than 32 bits of size
  noteAllocBlock(far, big, "far block");
  std::string expected = blockLine("far block", 0x7ffe12345678, big);
  // Checks the helper against literal digits first; otherwise blockLine() and the map could both
  // cut the values and still agree. 5 << 32 is 21474836480, and start + size - 1 is
  // 0x800312345677.
  EXPECT_NE(expected.find("0x7ffe12345678 - 0x800312345677 [21474836480]"), std::string::npos);
  bool found = false;
  for (const std::string& line : mapLines()) found |= line == expected;
  EXPECT_TRUE(found);
  noteFreeBlock(far);
}

TEST_F(TqMallocTest, FreeingAnUnrecordedBlockChangesNoRecord) {
  std::vector<std::string> before = mapLines();
  void* foreign = std::malloc(64);
  tqFree(foreign);
  EXPECT_EQ(mapLines(), before);
}

TEST_F(TqMallocTest, ListsStayWholeUnderConcurrentUse) {
  auto churn = [] {
    std::vector<void*> mine;
    for (int i = 0; i < 2000; ++i) {
      mine.push_back(tqMalloc(24, "churn"));
      // Every third step frees the thread's oldest block, so removals hit the lists while other
      // threads insert. Of 2000 blocks 666 go this way, and 1334 remain to be looked up.
      if (i % 3 == 2) {
        tqFree(mine.front());
        mine.erase(mine.begin());
      }
    }
    bool allFound = true;
    for (void* block : mine) allFound &= mallocFound(block, nullptr);
    for (void* block : mine) tqFree(block);
    return allFound;
  };
  bool results[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes its own element of the array, and the results are read only after the
  // joins.
  for (bool& result : results) threads.emplace_back([&result, churn] { result = churn(); });
  for (std::thread& t : threads) t.join();
  for (bool result : results) EXPECT_TRUE(result);
  for (const std::string& line : mapLines()) EXPECT_EQ(line.find("churn"), std::string::npos);
}

TEST_F(TqMallocTest, RefusalsATestAsksForFailTheMatchingLabelsOnly) {
  tqMallocRefuse("Zone", 2);
  // A label that does not start with "Zone" is served and uses up none of the two refusals.
  void* other = tqMalloc(16, "Sensor Table");
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(tqMalloc(16, "Zone List"), nullptr);
  EXPECT_EQ(tqMalloc(16, "Zone Ramp"), nullptr);
  void* third = tqMalloc(16, "Zone List");  // the two refusals are used up
  EXPECT_NE(third, nullptr);
  // A refused request must leave no record behind.
  for (const std::string& line : mapLines()) EXPECT_EQ(line.find("Zone Ramp"), std::string::npos);
  tqMallocRefuse("Zone", 5);
  // Refusals still pending would otherwise hit later allocations with such labels.
  tqMallocRefuse(nullptr, 5);  // ends them
  void* fourth = tqMalloc(16, "Zone List");
  EXPECT_NE(fourth, nullptr);
  for (void* block : {other, third, fourth}) tqFree(block);
}

}  // namespace
