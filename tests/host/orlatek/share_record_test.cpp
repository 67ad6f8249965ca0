// The shared record: the four operations of message 1164 on the program's object, a null copy
// source, and the tail's view and handles released when an object ends.
#include <windows.h>

#include <cstring>
#include <vector>

#include "host/orlatek/share_record.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

// A record whose tail holds nothing to release, so the program's object ends cleanly.
std::vector<unsigned char> plainRecord(unsigned char fill) {
  // The fill stays in the head only. An object releases the view and handles it finds in its tail,
  // so fill bytes there would be taken for a pointer and handles to close.
  std::vector<unsigned char> record(kSharedRecordSize, fill);
  std::memset(record.data() + kSharedRecordHead, 0, kSharedRecordSize - kSharedRecordHead);
  return record;
}

TEST(SharedRecord, OperationsOnTheProgramsObject) {
  // Operation 0 gives the address of the record itself, so the comparisons below read the
  // program's memory and not a copy.
  const LRESULT address = SharedRecordExchange(0, 0);
  ASSERT_NE(address, 0);
  EXPECT_EQ(SharedRecordExchange(2, 0), 0) << "no pointer stored before operation 3";
  int anything = 0;
  EXPECT_EQ(SharedRecordExchange(3, reinterpret_cast<LPARAM>(&anything)), 0);
  EXPECT_EQ(SharedRecordExchange(2, 0), reinterpret_cast<LRESULT>(&anything));

  const std::vector<unsigned char> record = plainRecord(0x5A);
  EXPECT_EQ(SharedRecordExchange(1, reinterpret_cast<LPARAM>(record.data())), 0);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(address), record.data(), record.size()),
            0);
  EXPECT_EQ(SharedRecordExchange(1, 0), 0) << "a null source copies nothing";
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(address), record.data(), record.size()),
            0);
  // The operation is unsigned, so -1 arrives as the largest WPARAM; it must answer 0 like the
  // other unknown numbers.
  for (WPARAM other : {WPARAM{4}, WPARAM{1164}, static_cast<WPARAM>(-1)}) {
    EXPECT_EQ(SharedRecordExchange(other, reinterpret_cast<LPARAM>(&anything)), 0) << other;
  }
  EXPECT_EQ(SharedRecordExchange(2, 0), reinterpret_cast<LRESULT>(&anything));
  EXPECT_EQ(SharedRecordExchange(0, 0), address) << "the same record for the whole run";
  // The stored pointer leads to a local of this test. Clearing it leaves nothing dangling and lets
  // operation 2 answer 0 again if the test is repeated.
  SharedRecordExchange(3, 0);
}

TEST(SharedRecord, AnObjectStartsEmpty) {
  // An object of its own, so what the test above left in the program's object has no part in the
  // result.
  GlobalShareObject object;
  EXPECT_EQ(object.exchange(2, 0), 0);
  EXPECT_EQ(object.mappedView(), nullptr);
  EXPECT_EQ(object.mappedFile(), nullptr);
  EXPECT_EQ(object.mappedMapping(), nullptr);
  EXPECT_EQ(object.mappedSize(), 0);
}

TEST(SharedRecord, TheTailsViewAndHandlesAreReleasedWhenTheObjectEnds) {
  char path[MAX_PATH];
  char folder[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
  ASSERT_NE(GetTempFileNameA(folder, "shr", 0, path), 0u);
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file is still empty; a writable mapping of 4096 bytes extends it to that size.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 4096);
  ASSERT_NE(view, nullptr);
  static_cast<char*>(view)[0] = 'x';

  std::vector<unsigned char> record = plainRecord(0);
  const int32_t size = 4096;
  // The tail is filled by byte offset with the raw pointer and handle values; memcpy asks nothing
  // of the alignment.
  std::memcpy(record.data() + kMappedFileView, &view, sizeof view);
  std::memcpy(record.data() + kMappedFileFile, &file, sizeof file);
  std::memcpy(record.data() + kMappedFileMapping, &mapping, sizeof mapping);
  std::memcpy(record.data() + kMappedFileSize, &size, sizeof size);
  {
    GlobalShareObject object;
    // From this copy on the object owns the view and both handles, so the test does not close them
    // itself. The inner block ends the object before the checks that follow.
    object.exchange(1, reinterpret_cast<LPARAM>(record.data()));
    EXPECT_EQ(object.mappedView(), view);
    EXPECT_EQ(object.mappedFile(), file);
    EXPECT_EQ(object.mappedMapping(), mapping);
    EXPECT_EQ(object.mappedSize(), 4096);
    DWORD flags = 0;
    // Shows the handle is still open here, so the failure after the block comes from the object's
    // end.
    EXPECT_TRUE(GetHandleInformation(file, &flags));
  }
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(file, &flags)) << "the file handle is closed";
  EXPECT_FALSE(GetHandleInformation(mapping, &flags)) << "the mapping handle is closed";
  MEMORY_BASIC_INFORMATION info{};
  // VirtualQuery answers for an address that is no longer mapped too, so the released view can be
  // examined without touching it.
  ASSERT_NE(VirtualQuery(view, &info, sizeof info), 0u);
  EXPECT_NE(info.Type, static_cast<DWORD>(MEM_MAPPED)) << "the view is unmapped";
  // Closed means the file can be deleted now: no handle of this process holds it.
  EXPECT_TRUE(DeleteFileA(path));
}

}  // namespace
