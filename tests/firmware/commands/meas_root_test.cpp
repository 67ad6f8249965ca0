// The MEAS root through a real parser process on a Quill rig (the engine model with a detector
// that sees no ions, the MS data bus filling a small ring, all on the virtual clock): the window
// settings and their edges, and peak measurements whose reply fields are checked against the same
// records read back out of the ring with the tests' own record decoder, in both record
// revisions; the records stay in the ring for the host, the measurement's copy equals them byte
// for byte, and what lay in the ring before is untouched; a measurement whose acquisition
// reserves no area (one already runs) reports its profile missing. The widths of real peaks
// are checked over the LAN (tests/controller/meas_lan_test.cpp) and on synthetic records
// (meas_peak_test).
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/meas_root.h"
#include "firmware/commands/pscn_root.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/mass_axis.h"
#include "firmware/core/ms_config.h"
#include "firmware/control/ms_fault.h"
#include "firmware/engine/ae_config.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/ms_data_bus.h"
#include "tests/firmware/models/quill_rig.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

bool& acquiring() {
  static bool a = false;
  return a;
}

class MeasRootTest : public QuillRig {
 protected:
  static constexpr uint32_t RING_BYTES = 256 * 1024;

  void SetUp() override {
    QuillRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    ASSERT_EQ(CatchLongJump([] { initAxisCtlVars(1); }), 0) << postedTexts();
    initAcqRtns(1);
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    ControlHooks hooks;
    hooks.currentEditSignal = [] { return static_cast<uint16_t>(0); };
    acquiring() = false;
    hooks.currentlyAcquiring = [] { return static_cast<uint8_t>(acquiring() ? 1 : 0); };
    ControlHooksInstall(hooks);
    auto* info = static_cast<DataBufInfo*>(tqMalloc(sizeof(DataBufInfo), "Data Buffer Info"));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(initDataBufInfo(info, RING_BYTES), 0);
    dataBufInfo = info;
    ASSERT_EQ(clearDataBuf(), 0);
    ASSERT_EQ(initMSDataBusVars(1), 0);
    ASSERT_EQ(initMSDataBus(1), 0);
    msDataBusInstallHooks();
    noteNewAcqLevel(ACQ_LEVEL_ON, 0);
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ServicesHooks services;
    services.statusBkgdWriteString = recordBackground;
    ServicesHooksInstall(services);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initPscnSubsys(1), 0);
    ASSERT_EQ(initMeasSubsys(1), 0);
    ASSERT_EQ(PyxCreateParserProcess(0, "tMeas", 100, 0, &parser_), 0);
    posted().clear();
  }
  void TearDown() override {
    if (parser_ != nullptr) PyxEndParserProcess(parser_);
    PyxTerm();
    termPscnSubsys();
    termMSDataBus();
    termDataBuf();
    DBNoteNewWordCountFormat(1);
    msConfig.dataFormat = 1;
    termFaultCtl();
    QuillRig::TearDown();
  }

  std::string query(const std::string& text) {
    char reply[4096] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(parser_, text.c_str(), -1, reply, &size, 0), 0) << text;
    return reply;
  }
  void command(const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(parser_, text.c_str(), -1, 0, 0), 0) << text;
  }
  std::string errors() {
    std::string all;
    for (;;) {
      const std::string e = query("ERR?");
      if (e.rfind("0,", 0) == 0) return all;
      all += e + "\n";
    }
  }

  static std::vector<uint8_t> takeBytes() {
    std::vector<uint8_t> block;
    const uint32_t n = recsInBufQuery();
    if (n == 0) return block;
    uint16_t *a1 = nullptr, *a2 = nullptr;
    uint32_t w1 = 0, w2 = 0;
    EXPECT_EQ(xmitRecs(static_cast<uint16_t>(n), &a1, &w1, &a2, &w2), 0);
    const auto* p1 = reinterpret_cast<const uint8_t*>(a1);
    block.insert(block.end(), p1, p1 + 2 * w1);
    if (a2 != nullptr) {
      const auto* p2 = reinterpret_cast<const uint8_t*>(a2);
      block.insert(block.end(), p2, p2 + 2 * w2);
    }
    return block;
  }

  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
      const size_t comma = text.find(',', from);
      out.push_back(text.substr(from, comma - from));
      if (comma == std::string::npos) return out;
      from = comma + 1;
    }
  }

  ScpiHandle* parser_ = nullptr;
};

TEST_F(MeasRootTest, WindowsAreCheckedWholeAndShownForTheLastMeasurementsCount) {
  EXPECT_EQ(query("MEAS:PEAK:WNDW?"), "5.00") << "a fresh session";
  struct Row {
    const char* command;
    const char* error;  // empty: accepted
    const char* windows;  // WNDW? afterwards with lastMassCount 3
  };
  const Row rows[] = {
      {"MEAS:PEAK:WNDW 1,2,3", "", "1.00,2.00,3.00"},
      {"MEAS:PEAK:WNDW 10", "", "10.00,2.00,3.00"},
      {"MEAS:PEAK:WNDW 10.5", "Peak measurement width of 10.50 outside range of 0.25 < w <= 10.00.",
       "10.00,2.00,3.00"},
      {"MEAS:PEAK:WNDW 0.25", "", "0.25,2.00,3.00"},
      {"MEAS:PEAK:WNDW 0.24", "Peak measurement width of 0.24 outside range of 0.25 < w <= 10.00.",
       "0.25,2.00,3.00"},
      {"MEAS:PEAK:WNDW 3,20", "Peak measurement width of 20.00 outside range of 0.25 < w <= 10.00.",
       "0.25,2.00,3.00"},
      {"MEAS:PEAK:WNDW 4,-1,4",
       "Peak measurement width of -1.00 outside range of 0.25 < w <= 10.00.",
       "0.25,2.00,3.00"},
      {"MEAS:PEAK:WNDW", "", "0.25,2.00,3.00"},
      {"MEAS:PEAK:WNDW 1.234,2.5,2.5", "", "1.23,2.50,2.50"},
  };
  // The measurement sets lastMassCount first, whatever the acquisition then does.
  command("MEAS:PEAK:WNDW 1,2,3");
  EXPECT_EQ(query("MEAS:PEAK:WNDW?"), "1.00") << "lastMassCount is still 1";
  query("MEAS:PEAK? 69,131,219");
  EXPECT_EQ(query("MEAS:PEAK:WNDW?"), "1.00,2.00,3.00");
  errors();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    command(row.command);
    const std::string e = errors();
    if (row.error[0] == '\0') {
      EXPECT_EQ(e, "");
    } else {
      EXPECT_NE(e.find("-222"), std::string::npos) << e;
      EXPECT_NE(e.find(row.error), std::string::npos) << e;
    }
    EXPECT_EQ(query("MEAS:PEAK:WNDW?"), row.windows);
  }
  query("MEAS:PEAK?");
  const std::string e = errors();
  EXPECT_NE(e.find("-222"), std::string::npos) << e;
  EXPECT_NE(e.find("Must specify at least one mass value."), std::string::npos) << e;
  EXPECT_EQ(query("MEAS:PEAK:WNDW?"), "1.23,2.50,2.50") << "lastMassCount unchanged";
}

TEST_F(MeasRootTest, RepliesMatchTheRecordsLeftInTheRingInBothRevisions) {
  for (uint16_t revision : {1, 2}) {
    SCOPED_TRACE(revision);
    msConfig.dataFormat = revision;
    NoteNewMSDataRecFormat();
    ASSERT_EQ(clearDataBuf(), 0);
    // A record already waiting for the host before the measurement.
    command("PSCN:MASS:RANG 60,62;:PSCN:STRT");
    ASSERT_EQ(recsInBufQuery(), 1u) << errors();
    const uint16_t* before = dataBufInfo->readPos;
    const uint32_t beforeWords = wordsInBufQuery();
    const std::vector<uint16_t> earlier(before, before + beforeWords);

    command("MEAS:PEAK:WNDW 2,1.5,2");
    const std::string reply = query("MEAS:PEAK? 69,219.3,131");
    ASSERT_EQ(errors(), "");
    EXPECT_EQ(std::vector<uint16_t>(before, before + beforeWords), earlier)
        << "the earlier record is untouched";
    ASSERT_EQ(recsInBufQuery(), 4u) << "the three profiles stay for the host";

    // The copy the measurement reads is the ring's records, byte for byte.
    std::vector<std::vector<uint8_t>> copies;
    EXPECT_EQ(copyRecsFrom(reinterpret_cast<const uint16_t*>(LastAcquireBufferAdr), 3, &copies),
              3u);
    const std::vector<uint8_t> bytes = takeBytes();
    const msrec::Decoded d = msrec::decodeMsRecords(bytes, revision);
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.records.size(), 4u);
    size_t offset = 2 * beforeWords;
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(copies[i].size(), 2 * d.records[i + 1].noWords);
      EXPECT_EQ(0, std::memcmp(copies[i].data(), bytes.data() + offset, copies[i].size()));
      offset += copies[i].size();
    }
    EXPECT_EQ(copyRecsFrom(reinterpret_cast<const uint16_t*>(LastAcquireBufferAdr), 3, &copies),
              0u)
        << "records handed to the host are no longer there to copy";

    const std::vector<std::string> fields = split(reply);
    ASSERT_EQ(fields.size(), 12u) << reply;
    const double unit = revision == 1 ? 20.0 : 100.0;
    const char* mass = revision == 1 ? "maxAbundMass" : "maxAbundMass100";
    const char* windows[] = {"2.00", "1.50", "2.00"};
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const msrec::Record& r = d.records[i + 1];
      EXPECT_EQ(r.type, msrec::kProfile);
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", static_cast<double>(r.field(mass)) / unit);
      EXPECT_EQ(fields[4 * i], text);
      EXPECT_EQ(fields[4 * i + 1], std::to_string(r.field("maxAbund")));
      EXPECT_EQ(fields[4 * i + 2], std::to_string(r.field("minAbund")));
      // The rig's detector sees no ions: a flat profile, whose half-height points are its ends
      // with no fractions, spans the whole window.
      ASSERT_EQ(r.field("maxAbund"), r.field("minAbund"));
      EXPECT_EQ(fields[4 * i + 3], windows[i]);
    }
  }
}

TEST_F(MeasRootTest, AnAcquisitionThatReservesNothingNeverReadsAnEarlierArea) {
  // A first measurement leaves its profile unread in the ring.
  command("MEAS:PEAK:WNDW 2");
  const std::string first = query("MEAS:PEAK? 69");
  ASSERT_EQ(errors(), "");
  ASSERT_EQ(recsInBufQuery(), 1u);
  // While another acquisition runs, the set-up only hands the engine the recipe and reserves no
  // area: the earlier profile must not be taken for this one's.
  acquiring() = true;
  const std::string second = query("MEAS:PEAK? 69");
  acquiring() = false;
  const std::string e = errors();
  EXPECT_NE(e.find("-310"), std::string::npos) << e;
  EXPECT_NE(e.find("Peak measurement profile #1 not found in data buffer."), std::string::npos)
      << e;
  EXPECT_EQ(second, "") << "no peak reported";
  EXPECT_EQ(recsInBufQuery(), 1u) << "the earlier profile is still there for the host";
}

}  // namespace
