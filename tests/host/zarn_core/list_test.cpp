// The list class as the program keeps its data-file channels: 274-byte elements ordered by the
// channel number in their first four bytes, found, replaced and removed by that number.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/host/zarn/core/zarn_core.h"

namespace {

// The number takes bytes 0 to 3 and the path starts at byte 10, which leaves 264 bytes for it.
constexpr int CHANNEL_SIZE = 274;

struct Channel {
  unsigned char bytes[CHANNEL_SIZE];
};

// The braces zero the whole element first. As strncpy writes at most 259 of the 264 path bytes, a
// longer path is cut but still ends in a zero.
Channel Make(int32_t number, const char *path) {
  Channel channel{};
  std::memcpy(channel.bytes, &number, sizeof number);
  std::strncpy(reinterpret_cast<char *>(channel.bytes + 10), path, 259);
  return channel;
}

// Copying the bytes out avoids reading an int32_t through a pointer that may not be aligned for
// it.
int32_t NumberOf(const void *element) {
  int32_t number = 0;
  std::memcpy(&number, element, sizeof number);
  return number;
}

// Only the numbers count, so a key with an empty path matches a stored channel. Comparing instead
// of subtracting avoids overflow for numbers far apart.
int CompareChannels(const void *a, const void *b) {
  const int32_t x = NumberOf(a);
  const int32_t y = NumberOf(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

const char *PathOf(const Channel &channel) {
  return reinterpret_cast<const char *>(channel.bytes + 10);
}

TEST(CoreList, ChannelsByNumber) {
  CLList list(CHANNEL_SIZE, CompareChannels);
  // The numbers go in unsorted, and channel 10 alone gets a different path, so finding the wrong
  // element would show in its path.
  for (int number : {7, 2, 10, 5}) {
    const Channel channel = Make(number, number == 10 ? "C:\\TUNE.D" : "C:\\X.D");
    ASSERT_EQ(CVList_SetElem(&list, &channel), 0);
  }
  EXPECT_EQ(CVList_Count(&list), 4);

  // The key is input and output at once: its number selects the element, and a successful lookup
  // overwrites it with the stored bytes.
  Channel key = Make(10, "");
  ASSERT_EQ(CVList_GetElem(&list, &key), 0);
  EXPECT_STREQ(PathOf(key), "C:\\TUNE.D");

  // Storing a channel again replaces it.
  const Channel moved = Make(10, "C:\\OTHER.D");
  ASSERT_EQ(CVList_SetElem(&list, &moved), 0);
  EXPECT_EQ(CVList_Count(&list), 4);
  key = Make(10, "");
  ASSERT_EQ(CVList_GetElem(&list, &key), 0);
  EXPECT_STREQ(PathOf(key), "C:\\OTHER.D");

  // The path is a marker that shows a failed lookup leaves the caller's element as it was.
  Channel missing = Make(3, "untouched");
  EXPECT_EQ(CVList_GetElem(&list, &missing), CP_ST_NOT_FOUND);
  EXPECT_STREQ(PathOf(missing), "untouched");
  EXPECT_EQ(CVList_DelElem(&list, &missing), CP_ST_NOT_FOUND);

  key = Make(5, "");
  ASSERT_EQ(CVList_DelElem(&list, &key), 0);
  EXPECT_EQ(CVList_GetElem(&list, &key), CP_ST_NOT_FOUND);
  // Removing 5, which lies between the others in order, must not lose its neighbours.
  for (int number : {2, 7, 10}) {
    Channel present = Make(number, "");
    EXPECT_EQ(CVList_GetElem(&list, &present), 0) << number;
  }
  EXPECT_EQ(CVList_Empty(&list), 0);
  EXPECT_EQ(CVList_Count(&list), 0);
  key = Make(2, "");
  EXPECT_EQ(CVList_GetElem(&list, &key), CP_ST_NOT_FOUND);
}

TEST(CoreList, UnusableListsRefuseInsteadOfFailingLater) {
  CLList noCompare(CHANNEL_SIZE, nullptr);
  CLList noSize(0, CompareChannels);
  Channel channel = Make(1, "x");
  // Both lists refuse the store with a status, so they stay empty and the lookup reports a plain
  // miss.
  for (CLList *list : {&noCompare, &noSize}) {
    EXPECT_EQ(CVList_SetElem(list, &channel), CP_ST_OBJECT_STORE);
    EXPECT_EQ(CVList_GetElem(list, &channel), CP_ST_NOT_FOUND);
    EXPECT_EQ(CVList_Count(list), 0);
  }
  CLList list(CHANNEL_SIZE, CompareChannels);
  EXPECT_EQ(CVList_SetElem(&list, nullptr), CP_ST_OBJECT_STORE);
  EXPECT_EQ(CVList_SetElem(nullptr, &channel), CP_ST_OBJECT_STORE);
}

}  // namespace
