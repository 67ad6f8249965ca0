// The whole LON network on the rig: every variable of every node at each firmware level, read as
// number and text and written as number and text through the converter model, whose own selector
// map and wire sizes must agree with the firmware's tables.
#include <string>

#include "tests/firmware/buses/lon_fixture.h"

namespace {

class LonRigTest : public LonTest {
 protected:
  // The record that travels for v: an alias's source, a local member's group, else v.
  static const LonVar* carrier(const LonVar* v) {
    while (true) {
      if (v->kind == LON_INDIVIDUAL && v->aliasSource != nullptr) v = v->aliasSource;
      else if (v->kind == LON_INDIVIDUAL && v->selector == 0 && v->groupParent != nullptr)
        v = v->groupParent;
      else return v;
    }
  }
  // A text the output accepts.
  static std::string textFor(const LonVar* v) {
    if (v->kind == LON_INDIVIDUAL && v->mnemonics != nullptr) return v->mnemonics[0].name;
    switch (v->format) {
      case LON_DATETIME: return "01-JAN-2000 00:00:00";
      case LON_BYTES:
        if (std::string(v->printFormat) == "%c") return "ab";
        {
          std::string t;
          for (int i = 0; i < v->storedSize; ++i) t += i ? ",2" : "2";
          return t;
        }
      default: return "1";
    }
  }
};

TEST_F(LonRigTest, EveryVariableOfEveryNodeReadsAndWritesThroughTheModelAtEachLevel) {
  struct Level {
    const char* firmware;
    uint16_t lfv;
  } levels[] = {{"1.00.00", 1}, {"1.01.00", 2}, {"1.02.00", 3}};
  for (const Level& l : levels) {
    SCOPED_TRACE(l.firmware);
    lonConverterForget();
    configureNetwork(l.firmware);
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(LONFirmwareRev(), l.lfv);
    for (int16_t n = 0; n < lonState.lonNodeCount; ++n) {
      const LonNode& node = lonNodes[n];
      for (uint16_t i = 0; i < node.variableCount; ++i) {
        LonVar* v = &node.variables[i];
        const std::string what = std::string(node.name) + ":" + v->name +
                                 (v->direction == LON_INPUT ? " in" : " out");
        SCOPED_TRACE(what);
        const LonVar* c = carrier(v);
        tarnBusLogClear();
        lonWriteLogClear();
        if (v->direction == LON_INPUT) {
          double value = -1.0;
          ASSERT_EQ(LONGetVarValue(node.name, v->name, 1, &value), 0);
          char text[512];
          ASSERT_EQ(LONGetVarDesc(node.name, v->name, 1, sizeof text - 1, text), 0);
          const std::vector<TarnLogEntry> reads = frames(12);
          if (c->selector == 0) {
            EXPECT_TRUE(reads.empty());
            continue;
          }
          ASSERT_EQ(reads.size(), 2u);
          EXPECT_EQ(reads.back().bytes.at(0), c->selector);
          EXPECT_EQ(reads.back().bytes.at(1) << 8 | reads.back().bytes.at(2), c->wireSize);
          ASSERT_EQ(answers(12).size(), 2u);
          EXPECT_EQ(answers(12).back().code, 0) << "the model does not serve it so";
          EXPECT_EQ(answers(12).back().count, c->wireSize);
        } else {
          const double number = v->format == LON_DATETIME ? 946684800.0
                                : v->kind == LON_GROUP    ? 0.0
                                                          : v->minimum;
          ASSERT_EQ(LONSetVarValue(node.name, v->name, number, 1), 0);
          ASSERT_EQ(LONSetVarDesc(node.name, v->name, textFor(v).c_str(), 1), 0) << textFor(v);
          const std::vector<TarnLogEntry> writes = frames(10);
          if (c->selector == 0) {
            EXPECT_TRUE(writes.empty());
            continue;
          }
          ASSERT_EQ(writes.size(), 2u);
          EXPECT_EQ(writes.back().bytes.at(0), c->selector);
          EXPECT_EQ(writes.back().bytes.size(), 1u + c->wireSize);
          ASSERT_EQ(answers(10).size(), 2u);
          EXPECT_EQ(answers(10).back().code, 0);
          // The nodes behind the converter took the bytes sent, part by part.
          std::vector<uint8_t> taken;
          for (const LonWriteEntry& e : lonWriteLog())
            taken.insert(taken.end(), e.bytes.begin(), e.bytes.end());
          const std::vector<uint8_t>& sent = writes.back().bytes;
          ASSERT_GE(taken.size(), sent.size() - 1);
          EXPECT_EQ(std::vector<uint8_t>(taken.end() - static_cast<long>(sent.size() - 1), taken.end()),
                    std::vector<uint8_t>(sent.begin() + 1, sent.end()));
        }
      }
    }
  }
}

// A written value reaches the node as written and reads back through the plant.
TEST_F(LonRigTest, WrittenOutputsComeBackThroughThePlant) {
  ASSERT_EQ(build(), 0);
  lonWriteLogClear();
  ASSERT_EQ(LONSetVarDesc("pdb", "mainpower", "off", 1), 0);
  ASSERT_EQ(LONSetVarDesc("sb", "serialnum", "SER-42", 1), 0);
  ASSERT_EQ(LONSetVarDesc("pdb", "datetime", "14-DEC-2026 21:00:00", 1), 0);
  const std::vector<LonWriteEntry> log = lonWriteLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1].text.substr(0, 10), "SER-42    ");
  EXPECT_LT(log[0].sequence, log[1].sequence);
  EXPECT_EQ(desc("sb", "serialnum"), "SER-42    ");
  delay(30.0);
  EXPECT_EQ(desc("pdb", "datetime"), "14-DEC-2026 21:00:30");
  EXPECT_EQ(desc("pdb", "p110level"), "0");  // the 110 V supply follows main power
}

}  // namespace
