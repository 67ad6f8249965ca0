// The MSC:NRT commands through a real session against the LON network model behind the serial
// bus: identification fields as the node holds them, the unknown node's five commas, modes,
// status words and events as the model reports them, variables written by number, string and
// word and read back fresh, the LON layer's refusals, and replies that never pass the response
// buffer's free space.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "firmware/access/pyx_user_info.h"
#include "firmware/buses/lon_access.h"
#include "firmware/commands/command_handlers.h"
#include "platform/devices/lon/lon_network.h"
#include "tests/firmware/commands/msc_sensor_rig.h"

namespace {

class MscLonTest : public MscSensorRig {
 protected:
  // The node's identification as the model serves it on the wire (10-character fields: hardware
  // code, software code, manufacturer, serial number, OEM part, tag), in the reply's order.
  static std::string modelId(uint8_t selector) {
    const LonAnswer a = lonConverterRead(selector, 60, {});
    EXPECT_EQ(a.code, 0);
    if (a.data.size() != 60) return "";
    const std::string bytes(a.data.begin(), a.data.end());
    std::string out;
    for (size_t at : {20u, 30u, 40u, 50u, 0u, 10u}) {
      out += (out.empty() ? "" : ",") + bytes.substr(at, 10);
    }
    return out;
  }
  static std::vector<LonWriteEntry> writesTo(const std::string& node, const std::string& var) {
    std::vector<LonWriteEntry> out;
    for (const LonWriteEntry& w : lonWriteLog())
      if (w.node == node && w.variable == var) out.push_back(w);
    return out;
  }
};

constexpr uint8_t SEL_SB_ID = 99;
constexpr uint8_t SEL_CG_ID = 19;

TEST_F(MscLonTest, IdentificationFieldsAsTheNodeHoldsThem) {
  for (const auto& [node, selector] :
       std::vector<std::pair<std::string, uint8_t>>{{"sb", SEL_SB_ID}, {"cg", SEL_CG_ID}}) {
    SCOPED_TRACE(node);
    const std::string expected = modelId(selector);
    ASSERT_EQ(expected.size(), 65u);
    const Answer a = ask("MSC:NRT:ID? " + node);
    EXPECT_EQ(a.reply, expected);
    EXPECT_EQ(a.errors, kNoErrors);
  }
  // The tag field is the node's name, blank-padded as stored.
  EXPECT_EQ(query("MSC:NRT:ID? sb").substr(33, 10), "sb        ");
}

// A failed read still answers six (empty) fields: five commas, the LON layer's error and a trace.
TEST_F(MscLonTest, UnknownOrSilentNodeAnswersFiveCommas) {
  Answer a = ask("MSC:NRT:ID? nope");
  EXPECT_EQ(a.reply, ",,,,,");
  EXPECT_TRUE(oneError(a.errors, -222, "Unrecognized LON node 'NOPE'.")) << a.errors;
  EXPECT_EQ(traced("msc_nrt_id_q: LONGetID failed with error."), 1);
  ASSERT_EQ(lonNodeSilent("cg", true), 0);
  a = ask("MSC:NRT:ID? cg");
  EXPECT_EQ(a.reply, ",,,,,");
  EXPECT_NE(a.errors.find("Timeout reading from LON Neuron."), std::string::npos) << a.errors;
  EXPECT_EQ(traced("msc_nrt_id_q: LONGetID failed with error."), 2);
  ASSERT_EQ(lonNodeSilent("cg", false), 0);
}

TEST_F(MscLonTest, ModeIsWrittenToTheNodeAndKept) {
  lonWriteLogClear();
  struct Step {
    const char* line;
    const char* mode;      // MODE? cg afterwards
    int written;           // the byte the node got, -1 none
    const char* error;     // null: none
  };
  const Step steps[] = {
      {"MSC:NRT:MODE cg,diag", "diag", 3, nullptr},
      {"MSC:NRT:MODE cg,stest", "stest", 1, nullptr},
      {"MSC:NRT:MODE cg,bogus", "stest", -1,
       "Unrecognized mnemonic 'BOGUS' for LON node 'CG' variable '_mode'."},
      {"MSC:NRT:MODE nope,norm", "stest", -1, "Unrecognized LON node 'NOPE'."},
      {"MSC:NRT:MODE cg,norm", "norm", 0, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    lonWriteLogClear();
    const std::string queue = command(s.line);
    if (s.error == nullptr) {
      EXPECT_EQ(queue, kNoErrors);
    } else {
      EXPECT_TRUE(oneError(queue, -222, s.error)) << queue;
    }
    const std::vector<LonWriteEntry> w = writesTo("cg", "_mode");
    if (s.written < 0) {
      EXPECT_TRUE(w.empty());
    } else {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0].bytes, std::vector<uint8_t>{static_cast<uint8_t>(s.written)});
    }
    EXPECT_EQ(query("MSC:NRT:MODE? cg"), s.mode);
  }
  // A mode that cannot be read answers "<unknown>".
  const Answer a = ask("MSC:NRT:MODE? nope");
  EXPECT_EQ(a.reply, "<unknown>");
  EXPECT_TRUE(oneError(a.errors, -222, "Unrecognized LON node 'NOPE'.")) << a.errors;
}

// The status words are read from the node now: the model's fault bits show in them.
TEST_F(MscLonTest, StatusAsTheNodeReportsIt) {
  Answer a = ask("MSC:NRT:STAT? cg");
  EXPECT_EQ(a.reply, "on,0,0,0");
  EXPECT_EQ(a.errors, kNoErrors);
  // A gauge's record holds its state, warnings and shutdowns (16 bits each on the wire) and no
  // status word.
  ASSERT_EQ(lonNodeFaultBits("cg", 0x0104, 0x0002, 0x00010010), 0);
  a = ask("MSC:NRT:STAT? cg");
  EXPECT_EQ(a.reply, "on,0,2,16");
  EXPECT_EQ(a.errors, kNoErrors);
  // The power distribution board's record carries its status word and 32 shutdown bits.
  ASSERT_EQ(lonNodeFaultBits("pdb", 0, 0x0008, 0x00020000), 0);
  a = ask("MSC:NRT:STAT? pdb");
  EXPECT_EQ(a.reply, "on," + std::to_string(lonPdbStatusWord()) + ",8,131072");
  EXPECT_EQ(a.errors, kNoErrors);
  a = ask("MSC:NRT:STAT? nope");
  EXPECT_EQ(a.reply, "");
  EXPECT_TRUE(oneError(a.errors, -222, "Unrecognized LON node 'NOPE'.")) << a.errors;
  // A node that does not answer ends the query with the transfer's error.
  ASSERT_EQ(lonNodeSilent("cg", true), 0);
  a = ask("MSC:NRT:STAT? cg");
  EXPECT_EQ(a.reply, "");
  EXPECT_NE(a.errors, kNoErrors);
  ASSERT_EQ(lonNodeSilent("cg", false), 0);
}

// The event is selected through "_eventid" and its text read from "_event"; the node notes a
// status change as an event.
TEST_F(MscLonTest, EventSelectedAndReadFromTheNode) {
  ASSERT_EQ(lonNodeFaultBits("cg", 0, 0x0004, 0), 0);
  ASSERT_EQ(query("MSC:NRT:STAT? cg"), "on,0,4,0");
  lonWriteLogClear();
  const Answer a = ask("MSC:NRT:EVENT? cg,0");
  EXPECT_EQ(a.errors, kNoErrors);
  const std::vector<LonWriteEntry> w = writesTo("cg", "_eventid");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].bytes, std::vector<uint8_t>{0});
  // The text is the event the node just served, printed as the LON layer prints it.
  char kept[512] = {};
  ASSERT_EQ(LONGetVarDesc("cg", "_event", 0, sizeof kept - 1, kept), 0);
  EXPECT_EQ(a.reply, kept);
  EXPECT_NE(a.reply, "");
  // An event the node has not got reads as its empty record, which differs from the noted one.
  EXPECT_NE(query("MSC:NRT:EVENT? cg,15"), a.reply);
  // Numbers the node's one-byte selector cannot take are refused before anything is sent,
  // rather than wrapping onto another event; within the byte the node's own range holds.
  struct Refusal {
    const char* line;
    int code;
    const char* text;  // null: any
  };
  const Refusal refusals[] = {
      {"MSC:NRT:EVENT? cg,256", -222, "Argument 'event number' is out of range [0,255]."},
      {"MSC:NRT:EVENT? cg,-1", -222, "Argument 'event number' is out of range [0,255]."},
      {"MSC:NRT:EVENT? cg,16", -310, nullptr},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.line);
    lonWriteLogClear();
    const Answer refused = ask(r.line);
    EXPECT_EQ(refused.reply, "");
    EXPECT_EQ(firstCode(refused.errors), r.code) << refused.errors;
    if (r.text != nullptr) {
      EXPECT_TRUE(oneError(refused.errors, r.code, r.text)) << refused.errors;
    }
    EXPECT_TRUE(writesTo("cg", "_eventid").empty());
  }
  const Answer bad = ask("MSC:NRT:EVENT? nope,0");
  EXPECT_EQ(bad.reply, "");
  EXPECT_TRUE(oneError(bad.errors, -222, "Unrecognized LON node 'NOPE'.")) << bad.errors;
}

// Values written by word, string or number reach the node at once; the model's answers follow
// them: ig2's pressure is 0 while the gauge is off.
TEST_F(MscLonTest, VariablesWrittenAndReadFresh) {
  struct Step {
    const char* line;
    std::vector<uint8_t> written;  // ig2.state's bytes
  };
  const Step steps[] = {
      {"MSC:NRT:NV ig2,state,off", {0}},
      {"MSC:NRT:NV ig2,state,\"on\"", {4}},
      {"MSC:NRT:NV ig2,state,0", {0}},
      {"MSC:NRT:NV ig2,state,4", {4}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    lonWriteLogClear();
    EXPECT_EQ(command(s.line), kNoErrors);
    const std::vector<LonWriteEntry> w = writesTo("ig2", "state");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].bytes, s.written);
    const Answer p = ask("MSC:NRT:NV? ig2,pressure");
    EXPECT_EQ(p.errors, kNoErrors);
    if (s.written[0] == 0) {
      EXPECT_EQ(p.reply, "0");
    } else {
      EXPECT_GT(std::stod(p.reply), 0.0) << p.reply;
    }
  }
  // A number goes out in single precision.
  lonWriteLogClear();
  EXPECT_EQ(command("MSC:NRT:NV tpc,bpthresh,0.1"), kNoErrors);
  const std::vector<LonWriteEntry> w = writesTo("tpc", "bpthresh");
  ASSERT_EQ(w.size(), 1u);
  const float single = 0.1f;
  uint32_t bits = 0;
  std::memcpy(&bits, &single, sizeof bits);
  EXPECT_EQ(w[0].bytes, (std::vector<uint8_t>{static_cast<uint8_t>(bits >> 24),
                                              static_cast<uint8_t>(bits >> 16),
                                              static_cast<uint8_t>(bits >> 8),
                                              static_cast<uint8_t>(bits)}));
}

// The LON layer's refusals are posted and nothing is written; the command itself ends normally.
TEST_F(MscLonTest, RefusedWritesArePostedAndNothingIsSent) {
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {"MSC:NRT:NV ig2,state,bogus",
       "Unrecognized mnemonic 'BOGUS' for LON node 'IG2' variable 'STATE'."},
      {"MSC:NRT:NV nope,state,1", "Unrecognized LON node 'NOPE'."},
      {"MSC:NRT:NV ig2,nope,1", "Unrecognized LON output variable 'NOPE' for node 'IG2'."},
      // A host's word is text for the LON layer, never a format.
      {"MSC:NRT:NV ig2,state,\"%s%n\"", "Unrecognized mnemonic '%s%n' for LON node 'IG2' "
                                        "variable 'STATE'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    lonWriteLogClear();
    const std::string queue = command(c.line);
    EXPECT_TRUE(oneError(queue, -222, c.error)) << queue;
    EXPECT_TRUE(lonWriteLog().empty());
  }
  // Reads of unknown names answer what the LON layer wrote: nothing.
  const Answer a = ask("MSC:NRT:NV? cg,nope");
  EXPECT_EQ(a.reply, "");
  EXPECT_TRUE(oneError(a.errors, -222, "Unrecognized LON input variable 'NOPE' for node 'CG'."))
      << a.errors;
}

// Every reply stays within the response buffer's free space, even where the LON layer writes
// straight into it or writes a name of its own length.
TEST_F(MscLonTest, RepliesStayWithinTheFreeSpace) {
  ASSERT_EQ(command("MSC:NRT:MODE cg,stest"), kNoErrors);
  PyxUserInfo* list = pyxUserInfoInstance(0);
  ASSERT_NE(list, nullptr);
  auto* record = static_cast<PBufRecord*>(pyxLookupUserInfo(list, PYX_UI_PBUF, 1));
  ASSERT_NE(record, nullptr);
  using Query = std::function<int16_t(const char**)>;
  struct Case {
    const char* what;
    Query run;
  };
  const Case cases[] = {
      {"MODE?", [&](const char** r) { return ms_msc_nrt_mode_q(list, "cg", r); }},
      {"MODE? unknown", [&](const char** r) { return ms_msc_nrt_mode_q(list, "nope", r); }},
      {"ID?", [&](const char** r) { return ms_msc_nrt_id_q(list, "sb", r); }},
      {"STAT?", [&](const char** r) { return ms_msc_nrt_stat_q(list, "cg", r); }},
      {"NV?", [&](const char** r) { return ms_msc_nrt_nv_q(list, "tpc", "turbo1srv", r); }},
      {"EVENT?", [&](const char** r) { return ms_msc_nrt_event_q(list, "cg", 0, r); }},
  };
  for (int32_t room : {0, 1, 4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " with room " + std::to_string(room));
      // Earlier replies not yet sent fill the buffer but for the room.
      record->sent = record->area;
      record->openStart = record->writePos = record->area + PBUF_AREA_SIZE - 1 - room;
      ASSERT_EQ(PyxPBufSpace(record), room);
      const char* reply = nullptr;
      int16_t result = -1;
      ASSERT_EQ(CatchLongJump([&] { result = c.run(&reply); }), 0) << postedTexts();
      EXPECT_EQ(result, 0);
      ASSERT_NE(reply, nullptr);
      EXPECT_LE(std::strlen(reply), static_cast<size_t>(room)) << reply;
      EXPECT_LE(reply + std::strlen(reply), record->area + PBUF_AREA_SIZE - 1);
    }
  }
  pyxUserInfoFree(list);
}

// The Quill family has no LON network: every node is unknown, and the replies are those of a
// failed read (nothing is sent anywhere).
class MscLonQuillTest : public MscLonTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
};

TEST_F(MscLonQuillTest, NoNodesToReach) {
  lonWriteLogClear();
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"MSC:NRT:ID? sb", ",,,,,"},
      {"MSC:NRT:MODE? cg", "<unknown>"},
      {"MSC:NRT:STAT? cg", ""},
      {"MSC:NRT:EVENT? cg,0", ""},
      {"MSC:NRT:NV? cg,pressure", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ask(c.line).reply, c.reply);
  }
  command("MSC:NRT:MODE cg,diag");
  command("MSC:NRT:NV ig2,state,off");
  EXPECT_TRUE(lonWriteLog().empty());
}

}  // namespace
