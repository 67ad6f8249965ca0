// The data-file library under Wine: a session's header, records and directory as the reader finds
// them after a snapshot and after the finish, mode 2's scan numbers, a finish that finds its files
// in use (the test knob, and a file really held open) put into place later, and the errors.
#include "platform/host/kelfile/kelfile.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/host/vexodata/vexodata.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

// A fresh folder NAME.D under the temporary directory, removed with its files afterwards.
class DataFolder {
 public:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folders. Cleaning before creating removes what a killed run with the same id may have left, so
  // every test starts from an empty folder.
  explicit DataFolder(const char* name) {
    char temp[MAX_PATH] = "";
    GetTempPathA(sizeof temp, temp);
    directory_ = temp;
    name_ = std::string(name) + "_" + std::to_string(GetCurrentProcessId()) + ".D";
    clean();
    CreateDirectoryA(path().c_str(), nullptr);
  }
  ~DataFolder() { clean(); }
  const std::string& directory() const { return directory_; }
  const std::string& name() const { return name_; }
  std::string path() const { return directory_ + name_; }
  bool has(const char* file) const {
    return GetFileAttributesA((path() + "\\" + file).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

 private:
  // RemoveDirectoryA removes only an empty folder, so the files go first. A file under a name not
  // listed here would keep the folder on disk. Failures are ignored, since usually some of the
  // names do not exist.
  void clean() {
    for (const char* f : {"HEADER.TXT", "DATA.MS", "DIR.TXT", "HEADER.TXT.TMP", "DATA.MS.TMP",
                          "DIR.TXT.TMP"}) {
      DeleteFileA((path() + "\\" + f).c_str());
    }
    RemoveDirectoryA(path().c_str());
  }
  // Ends with the backslash that GetTempPathA puts there, so path() joins the two parts without
  // adding a separator.
  std::string directory_;
  std::string name_;
};

// A scan record of the controller's format built by the record library.
std::vector<uint8_t> scanRecord(uint32_t retention, std::vector<MsdatPoint> points) {
  // The buffer is larger than these few points need and is then cut to the byte count that
  // msdat_BuildScan returns. A failed build yields an empty record, because a negative count cast
  // to size_t would ask for an enormous size.
  std::vector<uint8_t> record(1024);
  const long bytes = msdat_BuildScan(record.data(), static_cast<long>(record.size()), MSDAT_SCAN,
                                     retention, points.data(), static_cast<long>(points.size()));
  EXPECT_GT(bytes, 0);
  record.resize(static_cast<size_t>(bytes > 0 ? bytes : 0));
  return record;
}

// Accepts both forms of status: a plain number, 0 included, comes back as it is, while an error
// object is read and closed. Without the close, the count in TearDown would not match.
int errorNumber(int status) {
  int number = status;
  if (err_IsErrorObject(status)) {
    err_GetError(status, &number, nullptr, 0);
    err_CloseError(status);
  }
  return number;
}

// The table points into the strings of texts. Assigning to a text can move its characters, so its
// table entry must be set again afterwards, and a copied Slots would still point into the
// original.
struct Slots {
  std::vector<std::string> texts;
  std::vector<const char*> table;
  // Slots that are not set here are empty strings, not null pointers. Slots 0 and 1 together name
  // the data folder, so the DataFolder must exist before kelfile_Init is called.
  Slots(const DataFolder& folder) : texts(KELFILE_SLOTS) {
    texts[0] = folder.directory();
    texts[1] = folder.name();
    texts[2] = "sample A";
    texts[4] = "operator";
    texts[7] = "AUX";
    for (const std::string& t : texts) table.push_back(t.c_str());
  }
};

// The record must go first, because a directory line without its record is refused with
// KELFILE_ERR_ARG. If the first call fails, the second is skipped and the first status is
// returned.
int writeRecord(int32_t h, const std::vector<uint8_t>& r) {
  int status = kelfile_WriteScan(h, r.data(), static_cast<long>(r.size()));
  if (status == 0) {
    status = kelfile_WriteDirAndBase(h, r.data(), static_cast<long>(r.size()), 0);
  }
  return status;
}

// Every test must leave no session and no additional error object open. The busy knob is cleared
// first, so a test that stopped early cannot make a finish in the next test busy.
class KelfileTest : public ::testing::Test {
 protected:
  void SetUp() override { openBefore_ = err_OpenCount(); }
  void TearDown() override {
    kelfile_TestFinishBusy(0);
    EXPECT_EQ(kelfile_TestOpenSessions(), 0);
    EXPECT_EQ(err_OpenCount(), openBefore_) << "an error object was left open";
  }
  int openBefore_ = 0;
};

TEST_F(KelfileTest, SnapshotShowsTheRecordsSoFarAndFinishShowsThemAll) {
  DataFolder folder("SNAP");
  Slots slots(folder);
  int32_t h = 0;
  ASSERT_EQ(kelfile_Init(&h, slots.table.data(), KELFILE_HEADER_SIZE, KELFILE_HEADER_LAYOUT, 1, 0),
            0);
  ASSERT_NE(h, 0);
  ASSERT_EQ(kelfile_PostInject(h, "post"), 0);

  const auto first = scanRecord(1500, {{30000, 10}, {20000, 900}, {10000, 40}});
  const auto second = scanRecord(2750, {{40000, 20000}, {5000, 7}});
  ASSERT_EQ(writeRecord(h, first), 0);
  ASSERT_EQ(kelfile_Snapshot(h), 0);

  KelfileContents seen;
  ASSERT_EQ(kelfile_Read(folder.path().c_str(), &seen), 0);
  EXPECT_EQ(seen.slots[0], folder.directory());
  EXPECT_EQ(seen.slots[1], folder.name());
  EXPECT_EQ(seen.slots[2], "sample A");
  EXPECT_EQ(seen.slots[7], "AUX");
  EXPECT_EQ(seen.slots[KELFILE_SLOT_POSTINJECT], "post");
  EXPECT_EQ(seen.slots[3], "");
  ASSERT_EQ(seen.records.size(), 1u);
  EXPECT_EQ(seen.records[0], first);

  // Written after the snapshot, so a reader still finds one record until the finish puts both in
  // place.
  ASSERT_EQ(writeRecord(h, second), 0);
  ASSERT_EQ(kelfile_Read(folder.path().c_str(), &seen), 0);
  EXPECT_EQ(seen.records.size(), 1u) << "a record is on disk before the snapshot or finish";

  ASSERT_EQ(kelfile_Finish(h, 0, 0, 0, 0), 0);
  ASSERT_EQ(kelfile_Read(folder.path().c_str(), &seen), 0);
  ASSERT_EQ(seen.records.size(), 2u);
  EXPECT_EQ(seen.records[0], first);
  EXPECT_EQ(seen.records[1], second);
  ASSERT_EQ(seen.directory.size(), 2u);
  // Records lie one after another without gaps, and offsets count from the start of the first. The
  // second record's offset is therefore the first one's length.
  EXPECT_EQ(seen.directory[0].offset, 0);
  EXPECT_EQ(seen.directory[1].offset, static_cast<long>(first.size()));
  EXPECT_EQ(seen.directory[0].retention, 1500u);
  EXPECT_EQ(seen.directory[1].retention, 2750u);
  // Mode 1 leaves the scan number at 0; mode 2 counts from 1.
  EXPECT_EQ(seen.directory[0].scan, 0);

  // The base peaks as the record library reads them from the records themselves.
  for (size_t i = 0; i < 2; ++i) {
    MSDAT_HANDLE r = nullptr;
    ASSERT_EQ(msdat_Init(seen.records[i].data(), static_cast<long>(seen.records[i].size()), 1, &r),
              0);
    long abundance = 0;
    ASSERT_EQ(msdat_GetScanInfo(r, 2, &abundance), 0);
    EXPECT_EQ(msdat_UnpackAbundance(seen.directory[i].baseAbundance), abundance);
    msdat_Finish(r);
  }
  // The strongest point of the first scan is {20000, 900}, so its base abundance is 900. The
  // directory holds one fifth of the point's mass value: 20000 / 5 = 4000, and 40000 / 5 = 8000
  // for the second scan.
  EXPECT_EQ(msdat_UnpackAbundance(seen.directory[0].baseAbundance), 900u);
  EXPECT_EQ(seen.directory[0].baseMass, 20000u / 5);
  EXPECT_EQ(seen.directory[1].baseMass, 40000u / 5);

  for (const char* t : {"HEADER.TXT.TMP", "DATA.MS.TMP", "DIR.TXT.TMP"}) EXPECT_FALSE(folder.has(t));
  EXPECT_NE(errorNumber(kelfile_Snapshot(h)), 0) << "the session is still open after finishing";
}

TEST_F(KelfileTest, ModeTwoNumbersTheScansAndHeaderTextsRoundTrip) {
  DataFolder folder("MODE2");
  Slots slots(folder);
  // Line breaks and a backslash must come back unchanged from the header, where they could be
  // confused with its own line structure.
  slots.texts[3] = "line one\r\nline two \\ end";
  // Longer than a slot, so it is read back cut to KELFILE_SLOT_SIZE - 1 characters.
  slots.texts[13] = std::string(400, 'x');
  // The two assignments above may have moved the characters, so all the pointers are taken again.
  // The null entry has to be set after this loop, which would otherwise overwrite it; it reads
  // back as an empty text.
  for (size_t i = 0; i < slots.texts.size(); ++i) slots.table[i] = slots.texts[i].c_str();
  slots.table[5] = nullptr;
  int32_t h = 0;
  ASSERT_EQ(kelfile_Init(&h, slots.table.data(), KELFILE_HEADER_SIZE, KELFILE_HEADER_LAYOUT, 2, 0),
            0);
  for (uint32_t rt : {100u, 200u, 300u}) ASSERT_EQ(writeRecord(h, scanRecord(rt, {{5000, 1}})), 0);
  ASSERT_EQ(kelfile_Finish(h, 0, 0, 0, 0), 0);
  KelfileContents seen;
  ASSERT_EQ(kelfile_Read(folder.path().c_str(), &seen), 0);
  ASSERT_EQ(seen.directory.size(), 3u);
  // For i = 2 this expects scan 3 with retention 300, so numbering follows the order of writing.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen.directory[i].scan, static_cast<long>(i) + 1);
    EXPECT_EQ(seen.directory[i].retention, 100u * (i + 1));
  }
  EXPECT_EQ(seen.slots[3], slots.texts[3]);
  EXPECT_EQ(seen.slots[13], std::string(KELFILE_SLOT_SIZE - 1, 'x'));
  EXPECT_EQ(seen.slots[5], "");
}

TEST_F(KelfileTest, BusyFinishLeavesTheOldFilesUntilRemoveAndRename) {
  DataFolder folder("BUSY");
  Slots slots(folder);
  int32_t h = 0;
  ASSERT_EQ(kelfile_Init(&h, slots.table.data(), KELFILE_HEADER_SIZE, KELFILE_HEADER_LAYOUT, 1, 0),
            0);
  ASSERT_EQ(writeRecord(h, scanRecord(10, {{5000, 3}})), 0);
  // Puts files with one record in place, so the busy finish below has old content to leave alone.
  ASSERT_EQ(kelfile_Snapshot(h), 0);
  ASSERT_EQ(writeRecord(h, scanRecord(20, {{6000, 4}})), 0);

  kelfile_TestFinishBusy(1);
  EXPECT_EQ(errorNumber(kelfile_Finish(h, 0, 0, 0, 0)), KELFILE_ERR_BUSY);
  // A busy finish still ends the session. The handle is of no more use, which is why
  // kelfile_RemoveAndRename takes the folder's path instead.
  EXPECT_EQ(kelfile_TestOpenSessions(), 0);
  EXPECT_TRUE(folder.has("DATA.MS.TMP"));
  KelfileContents seen;
  ASSERT_EQ(kelfile_Read(folder.path().c_str(), &seen), 0);
  EXPECT_EQ(seen.records.size(), 1u) << "the snapshot's content stays until the files move";

  ASSERT_EQ(kelfile_RemoveAndRename(folder.path().c_str()), 0);
  ASSERT_EQ(kelfile_Read(folder.path().c_str(), &seen), 0);
  EXPECT_EQ(seen.records.size(), 2u);
  EXPECT_FALSE(folder.has("DATA.MS.TMP"));
  // Nothing left to do: still 0.
  EXPECT_EQ(kelfile_RemoveAndRename(folder.path().c_str()), 0);

  // The knob counts finishes: two busy, the third goes through.
  kelfile_TestFinishBusy(2);
  // Each pass needs its own session, since a busy finish closes it too. Passes 0 and 1 use up the
  // knob's count of two and pass 2 returns 0. Starting a session must also work while the
  // temporary files of the previous pass are still there.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(kelfile_Init(&h, slots.table.data(), KELFILE_HEADER_SIZE, KELFILE_HEADER_LAYOUT, 1,
                           0),
              0);
    EXPECT_EQ(errorNumber(kelfile_Finish(h, 0, 0, 0, 0)), i < 2 ? KELFILE_ERR_BUSY : 0) << i;
  }
}

TEST_F(KelfileTest, AFileHeldOpenMakesTheFinishBusy) {
  DataFolder folder("HELD");
  Slots slots(folder);
  int32_t h = 0;
  ASSERT_EQ(kelfile_Init(&h, slots.table.data(), KELFILE_HEADER_SIZE, KELFILE_HEADER_LAYOUT, 1, 0),
            0);
  ASSERT_EQ(writeRecord(h, scanRecord(10, {{5000, 3}})), 0);
  // Share mode 0 keeps others from opening, deleting or renaming the file while this handle is
  // open. OPEN_EXISTING succeeds because DATA.MS is already on disk before any snapshot or finish.
  const HANDLE held = CreateFileA((folder.path() + "\\DATA.MS").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(errorNumber(kelfile_Finish(h, 0, 0, 0, 0)), KELFILE_ERR_BUSY);
  // Trying while the file is still held gives the same error and loses nothing: the call after
  // CloseHandle puts the record in place.
  EXPECT_EQ(errorNumber(kelfile_RemoveAndRename(folder.path().c_str())), KELFILE_ERR_BUSY);
  CloseHandle(held);
  ASSERT_EQ(kelfile_RemoveAndRename(folder.path().c_str()), 0);
  KelfileContents seen;
  ASSERT_EQ(kelfile_Read(folder.path().c_str(), &seen), 0);
  EXPECT_EQ(seen.records.size(), 1u);
}

TEST_F(KelfileTest, BadCallsGiveTheirErrors) {
  DataFolder folder("BAD");
  Slots slots(folder);
  int32_t h = 0;
  // A copy of the pointers, so slots.table stays valid for the other cases and for the session
  // opened later.
  std::vector<const char*> missing = slots.table;
  missing[1] = "NOSUCH.D";
  struct Case {
    const char* what;
    const char* const* table;
    int size, layout, mode;
    int number;
  };
  // Each row spoils one argument and keeps the others valid, so the error can only come from that
  // argument.
  const Case cases[] = {
      {"missing folder", missing.data(), KELFILE_HEADER_SIZE, KELFILE_HEADER_LAYOUT, 1,
       KELFILE_ERR_FOLDER},
      {"mode 3", slots.table.data(), KELFILE_HEADER_SIZE, KELFILE_HEADER_LAYOUT, 3, KELFILE_ERR_ARG},
      {"header size", slots.table.data(), 4095, KELFILE_HEADER_LAYOUT, 1, KELFILE_ERR_ARG},
      {"layout", slots.table.data(), KELFILE_HEADER_SIZE, 1751, 1, KELFILE_ERR_ARG},
      {"no table", nullptr, KELFILE_HEADER_SIZE, KELFILE_HEADER_LAYOUT, 1, KELFILE_ERR_ARG},
  };
  for (const Case& c : cases) {
    // A value other than 0 shows that a failing kelfile_Init clears the handle itself.
    h = 77;
    EXPECT_EQ(errorNumber(kelfile_Init(&h, c.table, c.size, c.layout, c.mode, 0)), c.number)
        << c.what;
    EXPECT_EQ(h, 0) << c.what;
  }
  // The refused calls must not have started any file in the existing folder.
  EXPECT_FALSE(folder.has("HEADER.TXT"));

  ASSERT_EQ(kelfile_Init(&h, slots.table.data(), KELFILE_HEADER_SIZE, KELFILE_HEADER_LAYOUT, 1, 0),
            0);
  // The calls below are refused without harming the session: the finish after them returns 0 and
  // the reader finds no records.
  auto record = scanRecord(10, {{5000, 3}});
  EXPECT_EQ(errorNumber(kelfile_WriteDirAndBase(h, record.data(), static_cast<long>(record.size()),
                                                0)),
            KELFILE_ERR_ARG)
      << "a directory line without its record";
  EXPECT_EQ(errorNumber(kelfile_WriteScan(h, record.data(), static_cast<long>(record.size()) - 2)),
            KELFILE_ERR_ARG)
      << "a length the record's length word disagrees with";
  EXPECT_EQ(errorNumber(kelfile_WriteScan(h + 1000, record.data(),
                                          static_cast<long>(record.size()))),
            KELFILE_ERR_HANDLE);
  ASSERT_EQ(kelfile_Finish(h, 0, 0, 0, 0), 0);
  // The first finish released the handle, so a second one is an error and not a silent success.
  EXPECT_EQ(errorNumber(kelfile_Finish(h, 0, 0, 0, 0)), KELFILE_ERR_HANDLE);
  KelfileContents seen;
  ASSERT_EQ(kelfile_Read(folder.path().c_str(), &seen), 0);
  EXPECT_TRUE(seen.records.empty());
  // kelfile_Read returns its number directly, with no error object to close, so errorNumber is not
  // needed.
  EXPECT_EQ(kelfile_Read((folder.path() + "X").c_str(), &seen), KELFILE_ERR_FOLDER);
}

}  // namespace
