// An acquisition-monitor group over the LAN, end to end: a controller process on the virtual clock
// (the default Heron) and a client that speaks only the wire protocol define a group with an AND
// subset, an IONMAX source of two masses and an IOBFCR destination, make it active and start a
// scan. The engine model's frame log, written by the controller when it ends, must hold the
// monitor block this test builds from the definition by the block's own layout; activating the
// group again must restart nothing, while an edit of the active group does; a 17th mass is one
// parameter too many.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/controller/lan_host.h"
#include "tests/platform/temp_state_folder.h"

namespace {

constexpr const char* kNoErrors = "0,\": No errors\"";

// Engine command ids as the engine's port protocol numbers them.
constexpr uint32_t kNewAcqParms = 20, kNewAcqMonParms = 21, kAcqMonForce = 46;
constexpr uint32_t kAcquireRamp = 49, kAcquireSet = 50, kHaltAcquire = 51, kAbortAcquire = 52;

struct Frame {
  uint64_t timeUs = 0;
  uint32_t id = 0;
  std::vector<uint32_t> args;
};

// The controller's frame log: "time id word..." with the words in hex.
std::vector<Frame> readFrames(const std::string& path) {
  std::vector<Frame> frames;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Frame f;
    fields >> f.timeUs >> f.id;
    std::string word;
    while (fields >> word) f.args.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
    frames.push_back(std::move(f));
  }
  return frames;
}

uint32_t bits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

// The block's layout: 32 subset words, 3 analog entries of 27 words from word 32, 16 ion entries
// of 39 from word 113, 4 total-ion entries of 20 from word 737, 3 destinations of 11 from word
// 817. A source's trigger part follows its own words (ion: word 20 of the entry).
constexpr size_t kBlockWords = 850, kIonEntry = 113, kIonTrigger = 20, kDestEntry = 817;

// The Heron's mass DAC counts twentieths of an AMU; the monitor converts without gain or offset.
uint32_t massDac(float mass) {
  const double x = static_cast<double>(mass) / 0.05;
  return static_cast<uint32_t>(x + 0.5) & 0xFFFF;
}

struct Definition {
  uint32_t signalMask = 1;
  float window = 0.5f, masses[2] = {69.0f, 219.0f};
  float threshold = 5000.0f, slope = 25.0f, minPeak = 0.05f, maxPeak = 2.0f;
  float delay = 0.5f, value2 = 1.0f, value3 = 2.0f;  // the destination's three numbers
};

// What the engine must get for the definition: a subset combined with AND (the engine's 1), the
// source in ion entry 0 (IONMAX, both masses, the window in DAC steps from the lowest mass) with
// an OR trigger (the engine's 2; falling the same with the slope negated while ampda is 0) in
// subset 0 without a tee, and the flow-control relay in destination 0 with its opcodes 167/168/
// 174, its active level and the IOB time per step.
std::vector<uint32_t> expectedBlock(const Definition& d, float minMass, float iobtps,
                                    uint32_t activeHigh) {
  std::vector<uint32_t> b(kBlockWords, 0);
  b[0] = 1;
  uint32_t* ion = &b[kIonEntry];
  ion[0] = d.signalMask;
  ion[1] = 1;
  ion[2] = 2;
  ion[3] = massDac(minMass + d.window) - massDac(minMass);
  ion[4] = massDac(d.masses[0]);
  ion[5] = massDac(d.masses[1]);
  uint32_t* t = ion + kIonTrigger;
  t[0] = bits(d.maxPeak);
  t[1] = bits(d.minPeak);
  t[2] = bits(d.threshold);
  t[3] = 2;
  t[4] = bits(d.slope);
  t[5] = bits(d.threshold);
  t[6] = 2;
  t[7] = bits(-d.slope);
  t[8] = 0;
  t[9] = 0;
  const uint32_t dest[11] = {1, 167, 0, 1, activeHigh, bits(d.value3), 168, bits(iobtps),
                             bits(d.delay), bits(d.value2), 174};
  std::memcpy(&b[kDestEntry], dest, sizeof dest);
  return b;
}

// The index of the first frame at or after `from` with the id (and the first argument), or -1.
int findFrame(const std::vector<Frame>& frames, size_t from, uint32_t id, int64_t arg = -1) {
  for (size_t i = from; i < frames.size(); ++i) {
    if (frames[i].id != id) continue;
    if (arg >= 0 && (frames[i].args.empty() || frames[i].args[0] != static_cast<uint32_t>(arg)))
      continue;
    return static_cast<int>(i);
  }
  return -1;
}

bool restarts(uint32_t id) {
  return id == kNewAcqParms || id == kNewAcqMonParms || id == kAcquireRamp || id == kAcquireSet ||
         id == kHaltAcquire || id == kAbortAcquire;
}

TEST(AcqMonitorLan, ActiveGroupReachesTheEngineAndRestartsOnlyWhenItChanges) {
  TempStateFolder scratch;
  const std::string framesFile = scratch / "frames";
  setenv("CONTROLLER_ENGINE_FRAMES", framesFile.c_str(), 1);
  lanwire::Controller controller(false, {"--clock", "virtual"}, "");
  unsetenv("CONTROLLER_ENGINE_FRAMES");
  ASSERT_GT(controller.port(), 0) << controller.output();
  const Definition d;
  {
    LanHost host(controller.port());
    ASSERT_TRUE(host.ok());
    host.sendAll({"CONFIG:DATA:FAKE PFTBA,DISABLE", "CONFIG:INST:CNTL IGNORE", "MSC:RDY ON",
                  "SCN:MASS:RANG 60,75", "MSC:PARM iobfcrp,1", "MSC:PARM iobtps,250",
                  "MSC:PARM ampda,0"});
    const std::string range = host.ask("CONFIG:MASS:RANG?");
    const float minMass = std::strtof(range.c_str(), nullptr);
    ASSERT_NE(range.find(','), std::string::npos) << range;

    host.sendAll({"ACQ:MON:GRP:EDT 5", "ACQ:MON:SRC:OP AND",
                  "ACQ:MON:SRC:DEF IONMAX,NOTEE,0,0,0,5000,OR,25,0.05,2,1,0.5,69,219",
                  "ACQ:MON:DEST:DEF IOBFCR,0.5,1,2", "ACQ:MON:GRP:ACT 5"});
    EXPECT_EQ(host.ask("ACQ:MON:GRP:ACT?"), "5");
    EXPECT_EQ(host.ask("ACQ:MON:SRC:OP?"), "AND");
    host.sendAll({"ACQ:STRT SCN"});
    ASSERT_TRUE(host.waitUntil("*STB?", [](long stb) { return (stb & 8) != 0; }))
        << "the scan delivers";
    // Markers in the frame log (the force on and off) around the second activation.
    host.sendAll({"ACQ:MON:TRIG 0,1", "ACQ:MON:GRP:ACT 5", "ACQ:MON:TRIG 0,0"});
    // An edit of the active group does restart: the positive control of the check above.
    host.sendAll({"ACQ:MON:DEST:DEF IOBAO,0.25", "ACQ:MON:TRIG 0,1"});
    std::string seventeen = "ACQ:MON:SRC:DEF IONSUM,NOTEE,0,0,0,5000,OR,25,0.05,2,1,0.5";
    for (int m = 0; m < 17; ++m) {
      seventeen += ',';
      seventeen += std::to_string(100 + m);
    }
    ASSERT_TRUE(host.send(seventeen));
    const std::string refused = host.errors();
    EXPECT_EQ(refused.rfind("-108,", 0), 0u) << refused;
    host.sendAll({"ACQ:STOP"});
    EXPECT_EQ(host.errors(), kNoErrors);

    controller.endInput();
    ASSERT_NE(controller.waitEnd(60), -1) << controller.output();
    const std::vector<Frame> frames = readFrames(framesFile);
    ASSERT_FALSE(frames.empty()) << "no frame log written";

    const int force1 = findFrame(frames, 0, kAcqMonForce, 1);
    ASSERT_GE(force1, 0);
    const int force0 = findFrame(frames, static_cast<size_t>(force1) + 1, kAcqMonForce, 0);
    ASSERT_GT(force0, force1);
    const int force2 = findFrame(frames, static_cast<size_t>(force0) + 1, kAcqMonForce, 1);
    ASSERT_GT(force2, force0);

    // The last monitor block before the markers is the definition's, sent before the scan's
    // first set.
    int block = -1;
    for (int i = 0; i < force1; ++i)
      if (frames[i].id == kNewAcqMonParms) block = i;
    ASSERT_GE(block, 0) << "no monitor block sent";
    const std::vector<uint32_t> expected = expectedBlock(d, minMass, 250.0f, 1);
    ASSERT_EQ(frames[block].args.size(), kBlockWords);
    for (size_t w = 0; w < kBlockWords; ++w)
      EXPECT_EQ(frames[block].args[w], expected[w]) << "word " << w;
    EXPECT_GT(findFrame(frames, static_cast<size_t>(block) + 1, kAcquireSet), block)
        << "the scan's set follows the block";

    // Activating the active group again: nothing rebuilt, halted or started.
    for (int i = force1 + 1; i < force0; ++i)
      EXPECT_FALSE(restarts(frames[i].id)) << "frame " << i << " id " << frames[i].id;

    // The edit re-executes the acquisition, whose set-up sends the edited group: the analog
    // output beside the relay.
    int edited = -1;
    std::string ids;
    for (int i = force0 + 1; i < force2; ++i) {
      if (frames[i].id == kNewAcqMonParms) edited = i;
      ids += std::to_string(frames[i].id) + " ";
    }
    ASSERT_GT(edited, 0) << "the edited group was not sent; frames: " << ids;
    std::vector<uint32_t> second = expected;
    const uint32_t ao[11] = {3, 165, 0, 65535, 0, 0, 166, bits(250.0f), bits(0.25f), 0, 172};
    std::memcpy(&second[kDestEntry + 11], ao, sizeof ao);
    EXPECT_EQ(frames[edited].args, second);
  }
}

}  // namespace
