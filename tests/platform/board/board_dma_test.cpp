// Cache-safe memory: zero-filled, aligned blocks known to the memory map, and releases of
// anything else refused.
#include <cstring>

#include "tests/platform/board/board_fixture.h"

namespace {

TEST_F(BoardTest, DmaBlocksAreZeroFilledAlignedAndMapped) {
  auto* block = static_cast<uint8_t*>(cacheDmaMalloc(1000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << "whole cache lines";
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(block[i], 0) << i;
  std::memset(block, 0xA5, 1000);  // the whole block is usable
  uintptr_t address = reinterpret_cast<uintptr_t>(block);
  EXPECT_TRUE(boardAddressValid(address, 1000));
  EXPECT_TRUE(boardAddressValid(address + 999, 1));
  EXPECT_FALSE(boardAddressValid(address + 999, 2));
  EXPECT_EQ(cacheDmaFree(block), 0);
  EXPECT_FALSE(boardAddressValid(address, 1));
}

TEST_F(BoardTest, DmaFreeRefusesWhatItDidNotHandOut) {
  void* block = cacheDmaMalloc(64);
  ASSERT_NE(block, nullptr);
  int local = 0;
  EXPECT_EQ(cacheDmaFree(&local), -1);
  EXPECT_EQ(cacheDmaFree(nullptr), -1);
  EXPECT_EQ(cacheDmaFree(static_cast<uint8_t*>(block) + 8), -1);  // inside, not the start
  EXPECT_EQ(cacheDmaFree(block), 0);
  EXPECT_EQ(cacheDmaFree(block), -1);  // twice
}

TEST_F(BoardTest, DmaAllocationOfNothingOrTooMuchFails) {
  EXPECT_EQ(cacheDmaMalloc(0), nullptr);
  EXPECT_EQ(cacheDmaMalloc(SIZE_MAX), nullptr);
  EXPECT_EQ(cacheDmaMalloc(SIZE_MAX - 8), nullptr);
}

}  // namespace
