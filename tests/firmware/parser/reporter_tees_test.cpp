// Reporter tees: forwarding to every occupied slot, slot registration bounds, and formatted
// background errors reaching several sessions' reporters with the same text.
#include "firmware/parser/reporter_tees.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware/parser/pyx_os.h"
#include "firmware/parser/status_tables.h"

namespace {

PyxMemMgr* memmgr() {
  static PyxMemMgr* mm = os_memMgrOpen(nullptr);
  return mm;
}
HrReporter* asReporter(HrTee* tee) { return reinterpret_cast<HrReporter*>(tee); }

std::string readOne(HrReporter* r, int16_t* number) {
  char text[256];
  r->readString(r, sizeof text, number, text);
  return text;
}

TEST(ReporterTee, EmptyTeeAcceptsWritesAndRefusesEverySlot) {
  HrTee* tee = hr_openTee(memmgr(), 0);
  ASSERT_NE(tee, nullptr);
  EXPECT_EQ(tee->write(asReporter(tee), hap_syntax), 0);
  EXPECT_EQ(tee->writeString(asReporter(tee), hap_syntax, "%s", "x"), 0);
  HrReporter* r = shr_open(memmgr(), &S_inst_shreporter);
  for (int index : {-1, 0, 1}) EXPECT_EQ(tee->regHapRep(tee, index, r), 1) << index;
  EXPECT_EQ(hr_openTee(memmgr(), -1), nullptr);
  r->close(r);
  EXPECT_EQ(tee->close(asReporter(tee)), hap_OK);
}

TEST(ReporterTee, FormattedErrorReachesEverySessionWithTheSameText) {
  HrTee* tee = hr_openTee(memmgr(), 40);
  ASSERT_NE(tee, nullptr);
  HrReporter* sessions[3];
  for (int i = 0; i < 3; ++i) {
    sessions[i] = shr_open(memmgr(), &S_bkgd_shreporter);
    ASSERT_NE(sessions[i], nullptr);
  }
  EXPECT_EQ(tee->regHapRep(tee, 0, sessions[0]), 0);
  EXPECT_EQ(tee->regHapRep(tee, 17, sessions[1]), 0);
  EXPECT_EQ(tee->regHapRep(tee, 39, sessions[2]), 0);
  EXPECT_EQ(tee->regHapRep(tee, 40, sessions[2]), 1);  // index N stores nothing
  // Each slot formats its own copy of the arguments.
  tee->writeString(asReporter(tee), hap_std_execNoTextError, "%d,\"%s %d\"", -221, "conflict", 7);
  for (HrReporter* r : sessions) {
    int16_t number = 0;
    EXPECT_EQ(readOne(r, &number), "-221,\"conflict 7\"");
    EXPECT_EQ(number, -299);
  }
  // An emptied slot is no longer written.
  EXPECT_EQ(tee->regHapRep(tee, 17, nullptr), 0);
  tee->write(asReporter(tee), hap_syntax);
  int16_t number = 0;
  readOne(sessions[1], &number);
  EXPECT_EQ(number, 0);
  readOne(sessions[0], &number);
  EXPECT_EQ(number, -102);
  // A tee may sit in another tee's slot.
  HrTee* outer = hr_openTee(memmgr(), 1);
  outer->regHapRep(outer, 0, asReporter(tee));
  outer->write(asReporter(outer), hap_argOutOfRange);
  readOne(sessions[2], &number);  // the -102 written above
  readOne(sessions[2], &number);
  EXPECT_EQ(number, -222);
  // A reporter that reports a cut text makes the tee's result 1.
  const std::string longText(200, 'z');
  EXPECT_EQ(tee->writeString(asReporter(tee), hap_syntax, "%s", longText.c_str()), 1);
  outer->close(asReporter(outer));
  tee->close(asReporter(tee));
  for (HrReporter* r : sessions) r->close(r);
}

}  // namespace
