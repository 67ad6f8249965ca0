// The instrument description attaches the chip: present answers the protocol, absent leaves an
// empty slot whose ports read 0; a detached chip leaves the window unmapped.
#include <gtest/gtest.h>

#include "platform/devices/instrument/instrument.h"
#include "tests/platform/devices/remote_cable/remote_cable_fixture.h"

namespace cabletest {
namespace {

using AttachTest = CableTest;

TEST_F(AttachTest, DescriptionKeyChoosesTheChipOrAnEmptySlot) {
  const struct {
    const char* text;
    bool present;
  } rows[] = {{"", true},
              {"remote_cable = present\n", true},
              {"remote_cable = absent\n", false},
              {"preset = quill\nremote_cable = absent\n", false},
              {"preset = quill-turbo\n", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    Instrument in;
    std::string error;
    ASSERT_EQ(instrumentParse(r.text, "instrument", &in, &error), 0) << error;
    ASSERT_EQ(instrumentAttach(in, &error), 0) << error;
    mapChip();
    if (r.present) {
      EXPECT_EQ(resetCommand(), REMOTE_CABLE_OBF);
      EXPECT_EQ(exchange(0x83, 0xA3), 0xC5);
    } else {
      EXPECT_EQ(status(), 0);
      boardCsWrite8(COMMAND, 11);
      EXPECT_EQ(status(), 0);
      EXPECT_EQ(data(), 0);
    }
  }
}

TEST_F(AttachTest, DetachedChipLeavesTheWindowUnmapped) {
  remoteCableDetach();
  EXPECT_EQ(status(), 0xFF);
  remoteCablePeerPull(START);  // no model: nothing happens
  EXPECT_EQ(remoteCableLevels(), 0);
  ASSERT_EQ(remoteCableAttach(RemoteCableConfig{}), 0);
  ASSERT_EQ(remoteCableAttach(RemoteCableConfig{}), 0) << "a second attach replaces the first";
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(remoteCableLevels(), 0xFF);
}

}  // namespace
}  // namespace cabletest
