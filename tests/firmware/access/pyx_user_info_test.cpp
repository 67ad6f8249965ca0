// Session user information: ids, the master list and its copies, look-ups, and the response
// buffer's open / write / close / transmitted cycle with its overflow rule.
#include "firmware/access/pyx_user_info.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/firmware/services/posted_entries.h"

namespace {

// Runs the session user information against a fresh master list in every test: kinds are
// registered in the master, pyxUserInfoInstance copies them into a session's list, and look-ups
// return pointers into that copy. SetUp creates the master after the base services; TearDown frees
// the session list, then the master, then the services. The buffer tests follow one record through
// PyxPBuf to open, PyxPBufSprintf to write, PyxPBufClosedResponse to close and PyxPBufXmitHook to
// report what was sent.
class UserInfoTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    ASSERT_EQ(pyxUserInfoMasterCreate(), 0);
  }
  void TearDown() override {
    if (list_ != nullptr) pyxUserInfoFree(list_);
    pyxUserInfoMasterFree();
    ServicesTest::TearDown();
  }

  // A master list with PBUF and HOST, as the library set-up makes it, and one instance copy.
  PBufRecord* openSession(uint32_t host = 0) {
    PBufRecord templ{};
    templ.resource = nullptr;
    EXPECT_EQ(pyxRegisterUserInfo(PYX_UI_PBUF, &templ, sizeof templ), 0);
    // Registered as 0, yet each copy reports the host passed to pyxUserInfoInstance: with
    // 0x7f000001 the look-up gives 0x7f000001, not the master's 0.
    const uint32_t zero = 0;
    EXPECT_EQ(pyxRegisterUserInfo(PYX_UI_HOST, &zero, sizeof zero), 0);
    list_ = pyxUserInfoInstance(host);
    EXPECT_NE(list_, nullptr);
    return static_cast<PBufRecord*>(pyxLookupUserInfo(list_, PYX_UI_PBUF, 1));
  }

  // Owned by the fixture and freed in TearDown, where null means that no session was opened. A
  // test that makes further lists keeps them in locals and frees them itself.
  PyxUserInfo* list_ = nullptr;
};

// A name is packed from the top byte down with unused bytes zero: 'S' 0x53, 'C' 0x43, 'N' 0x4e
// give 0x53434e00. A null name or one of more than four characters gives 0 and posts a -310 entry.
TEST_F(UserInfoTest, IdsPackUpToFourCharacters) {
  struct Case {
    const char* name;
    uint32_t id;
    const char* posted;
  } cases[] = {
      {"SCN", 0x53434e00, nullptr},
      {"PBUF", 0x50425546, nullptr},
      {"A", 0x41000000, nullptr},
      {"TOOLONG", 0, "Attempt to register illegal Pyx user info name 'TOOLONG'."},
      {nullptr, 0, "Attempt to register NULL Pyx user info name."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    posted().clear();
    EXPECT_EQ(pyxUserInfoId(c.name), c.id);
    if (c.posted != nullptr) {
      EXPECT_TRUE(entryPosted(postedCopy(), -310, c.posted));
    }
  }
  EXPECT_EQ(PYX_UI_PBUF, pyxUserInfoId("PBUF"));
  EXPECT_EQ(PYX_UI_HOST, pyxUserInfoId("HOST"));
}

TEST_F(UserInfoTest, RegistrationKeepsIdOrderAndRefusesDuplicates) {
  const uint32_t one = 1, two = 2, three = 3;
  EXPECT_EQ(pyxRegisterUserInfo(pyxUserInfoId("SCN"), &one, sizeof one), 0);
  EXPECT_EQ(pyxRegisterUserInfo(pyxUserInfoId("REP"), &two, sizeof two), 0);
  // With no initial value the entry is 8 zero bytes, which the memcmp at the end checks.
  EXPECT_EQ(pyxRegisterUserInfo(pyxUserInfoId("ACQ"), nullptr, 8), 0);
  EXPECT_EQ(pyxRegisterUserInfo(pyxUserInfoId("REP"), &three, sizeof three), -4);
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "Attempt to register Pyx userInfo 0x52455000 twice."));
  EXPECT_EQ(pyxRegisterUserInfo(0, &one, sizeof one), -1);

  // Ids compare as numbers: ACQ < REP < SCN.
  int count = 0;
  // Starting from 0, the strict comparison also rules out a zero id and a repeated one.
  uint32_t last = 0;
  // The list is circular with the master itself as its head, so the walk ends on coming back to
  // it, not at a null pointer.
  for (PyxUserInfo* e = pyxUserInfoMaster()->next; e != pyxUserInfoMaster(); e = e->next) {
    EXPECT_GT(e->id, last);
    last = e->id;
    ++count;
  }
  EXPECT_EQ(count, 3);
  list_ = pyxUserInfoInstance(0);
  ASSERT_NE(list_, nullptr);
  uint32_t value = 0;
  std::memcpy(&value, pyxLookupUserInfo(list_, pyxUserInfoId("REP"), 1), sizeof value);
  EXPECT_EQ(value, 2u) << "the first registration stays in force";
  const auto* zeroed = static_cast<const uint8_t*>(pyxLookupUserInfo(list_, pyxUserInfoId("ACQ"), 1));
  EXPECT_EQ(std::memcmp(zeroed, "\0\0\0\0\0\0\0\0", 8), 0);
}

TEST_F(UserInfoTest, InstanceCopiesHaveTheirOwnBufferAndTheClientAddress) {
  PBufRecord* record = openSession(0x7f000001);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(PyxHostAddress(list_), 0x7f000001u);
  // The template's pointers were null. Each copy's pointers must aim into its own text, or two
  // sessions would write over each other.
  EXPECT_EQ(record->area, record->text);
  EXPECT_EQ(record->openStart, record->text);
  EXPECT_EQ(record->sent, record->text);
  EXPECT_NE(record->resource, nullptr);
  PyxUserInfo* second = pyxUserInfoInstance(5);
  auto* other = static_cast<PBufRecord*>(pyxLookupUserInfo(second, PYX_UI_PBUF, 1));
  EXPECT_NE(other->resource, record->resource);
  EXPECT_EQ(PyxHostAddress(second), 5u);
  pyxUserInfoFree(second);
}

// What a release function saw: the copy's address and its value at the time.
std::vector<std::pair<const void*, uint32_t>> released;
void noteRelease(void* data) {
  uint32_t value = 0;
  // The value has to be taken here, since the copy is freed after the function returns.
  std::memcpy(&value, data, sizeof value);
  released.emplace_back(data, value);
}

TEST_F(UserInfoTest, ReleaseFunctionSeesEachSessionsOwnCopyBeforeItIsFreed) {
  const uint32_t id = pyxUserInfoId("MISC");
  const uint32_t initial = 7;
  ASSERT_EQ(pyxRegisterUserInfo(id, &initial, sizeof initial), 0);
  // A second kind without a release function: freeing b must still give one call, not two.
  ASSERT_EQ(pyxRegisterUserInfo(pyxUserInfoId("REP"), &initial, sizeof initial), 0);
  EXPECT_EQ(pyxUserInfoReleaseSet(0, noteRelease), -1);
  ASSERT_EQ(pyxUserInfoReleaseSet(id, noteRelease), 0);
  released.clear();
  PyxUserInfo* a = pyxUserInfoInstance(0);
  PyxUserInfo* b = pyxUserInfoInstance(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto* copyA = static_cast<uint32_t*>(pyxLookupUserInfo(a, id, 1));
  auto* copyB = static_cast<uint32_t*>(pyxLookupUserInfo(b, id, 1));
  *copyB = 42;
  pyxUserInfoFree(b);
  ASSERT_EQ(released.size(), 1u) << "once, for its own kind only";
  EXPECT_EQ(released[0].first, copyB);
  EXPECT_EQ(released[0].second, 42u);
  // Removed again: the other session ends without a call.
  ASSERT_EQ(pyxUserInfoReleaseSet(id, nullptr), 0);
  // This copy was made while the function was set, so what counts is the setting when the session
  // ends.
  pyxUserInfoFree(a);
  EXPECT_EQ(released.size(), 1u);
  EXPECT_NE(copyA, copyB);
}

TEST_F(UserInfoTest, LookupFailuresPostOnlyWhenAsked) {
  openSession();
  struct Case {
    PyxUserInfo* list;
    uint32_t id;
    const char* text;
  } cases[] = {
      {nullptr, PYX_UI_PBUF, "Attempt to lookup Pyx userInfo from NULL list."},
      {list_, 0, "Attempt to lookup Pyx userInfo with id of 0."},
      {list_, pyxUserInfoId("ZZZ"), "Attempt to lookup non-existant Pyx userInfo 0x5a5a5a00."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    posted().clear();
    // The quiet look-up goes first, because the posting one would leave an entry and spoil the
    // check for none.
    EXPECT_EQ(pyxLookupUserInfo(c.list, c.id, 0), nullptr);
    EXPECT_TRUE(postedCopy().empty());
    EXPECT_EQ(pyxLookupUserInfo(c.list, c.id, 1), nullptr);
    EXPECT_TRUE(entryPosted(postedCopy(), -310, c.text));
  }
  EXPECT_EQ(PyxHostAddress(nullptr), 0u);
}

TEST_F(UserInfoTest, ResponseBufferRewindsOnlyWhenEveryClosedResponseWasSent) {
  PBufRecord* record = openSession();
  ASSERT_EQ(PyxPBuf(list_), record);
  // Writes "12,ab,"; the trim takes off the last comma and leaves 5 characters.
  PyxPBufSprintf(record, "%d,%s,", 12, "ab");
  PyxPBufTrimTrailingComma(record);
  char* first = PyxPBufClosedResponse(record);
  EXPECT_STREQ(first, "12,ab");
  EXPECT_EQ(PyxPBufOwner(record, first), &record->owner);

  // A second query of the same line is built after the first, which is not yet sent.
  PyxPBuf(list_);
  PyxPBufSprintf(record, "x");
  char* second = PyxPBufClosedResponse(record);
  // The next response starts on the first one's terminating NUL, so from here on first no longer
  // reads as "12,ab" and its length has to be known.
  EXPECT_EQ(second, first + 5);
  // Credits 5 of the 6 closed characters. The address given is that of the last character, so
  // lying inside the area is enough for the count to be taken.
  PyxPBufXmitHook(record, first + 4, 5);
  PyxPBuf(list_);
  EXPECT_EQ(record->openStart, second + 1) << "the second response is still unsent";
  PyxPBufXmitHook(record, second, 1);
  PyxPBufXmitHook(record, "elsewhere", 100);  // outside the area: not counted
  PyxPBuf(list_);
  EXPECT_EQ(record->openStart, record->area) << "everything sent: rewound";

  // An opened response that is never closed is dropped by the next open.
  PyxPBufSprintf(record, "lost");
  PyxPBuf(list_);
  EXPECT_EQ(record->writePos, record->area);
  EXPECT_NE(newestTraceLine().find("PyxPBuf: Ignoring outstanding un-closed PBuf response."),
            std::string::npos);

  // A reset empties the buffer; the no-update form leaves the text for the next close.
  PyxPBufSprintfNoUpd(record, "%s", "kept");
  EXPECT_EQ(PyxPBufPos(record), record->area);
  EXPECT_STREQ(PyxPBufClosedResponse(record), "kept");
}

TEST_F(UserInfoTest, OverflowIsReportedOnlyWhenTextIsCut) {
  PBufRecord* record = openSession();
  struct Case {
    size_t length;
    size_t kept;
    bool overflow;
  } cases[] = {{14997, 14997, false}, {14998, 14998, false}, {14999, 14998, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    posted().clear();
    PyxPBuf(list_);
    // One of the 14999 bytes is for the NUL, so 14998 characters fit exactly. A text of 14999
    // loses its last character, and PyxPBufSprintf returns the 14998 kept, not the length asked
    // for.
    EXPECT_EQ(PyxPBufSpace(record), 14999);
    const std::string text(c.length, 'r');
    EXPECT_EQ(PyxPBufSprintf(record, "%s", text.c_str()), static_cast<int>(c.kept));
    EXPECT_EQ(std::strlen(record->openStart), c.kept);
    EXPECT_EQ(entryPosted(postedCopy(), -200, "PBUF overflow formatting query response."),
              c.overflow);
    const char* closed = PyxPBufClosedResponse(record);
    // Reporting the whole response as sent lets the next PyxPBuf rewind, so each case starts with
    // the full space.
    PyxPBufXmitHook(record, closed, static_cast<int>(c.kept));
  }
  PyxPBuf(list_);
  EXPECT_EQ(PyxPBufSprintf(record, "%s", ""), 0);
}

}  // namespace
