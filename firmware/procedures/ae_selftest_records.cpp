// The record-format tests: scan, raw scan, selected-ion, dithered selected-ion, profile and
// capture records, with one and with several ranges, and profiles of several signals. Each
// family builds its recipe from the test defaults once; its sub-tests then change fields in
// turn and a change stays for the later sub-tests of the same family, so a row only names what
// it changes on top of the rows before it.
#include <cstdint>

#include "firmware/core/ms_config.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/services/trace.h"

namespace {

// Acquisition codes of the records these families prove.
constexpr uint16_t CODE_SCAN = 1;
constexpr uint16_t CODE_PROFILE = 2;
constexpr uint16_t CODE_SIM = 3;
constexpr uint16_t CODE_CAPTURE = 5;
constexpr uint16_t CODE_RAW = 7;

// One sub-test: the changes it makes, the name it runs and reports under, and the name it is
// traced with when that differs (null: the same).
struct RecordRow {
  const char* name;
  void (*apply)(AcqRecipe* recipe);
  const char* traced = nullptr;
  bool (*runs)() = nullptr;  // null: always
};

// The six edges in scan order, then the mass the axis moves to after the range.
struct Edges {
  float sampleStart, filterStart, dataStart, dataEnd, filterEnd, sampleEnd, nextMass;
};

void setEdges(AcqRange* range, const Edges& e) {
  const float edges[6] = {e.sampleStart, e.filterStart, e.dataStart,
                          e.dataEnd,     e.filterEnd,   e.sampleEnd};
  aeTestSetEdges(range, edges, e.nextMass);
}

// The six edges without the next mass (rows that leave it as it was).
void setSixEdges(AcqRange* range, float e0, float e1, float e2, float e3, float e4, float e5) {
  setEdges(range, Edges{e0, e1, e2, e3, e4, e5, range->nextStartMass});
}

// A fixed mass: all seven masses the same.
void setAllMasses(AcqRange* range, float mass) {
  setEdges(range, Edges{mass, mass, mass, mass, mass, mass, mass});
}

// Each of the six edges moved up by delta AMU (in double precision, stored as float); the next
// mass stays.
void shiftSixEdges(AcqRange* range, double delta) {
  float* edges[] = {&range->preStartMass, &range->filterStartMass, &range->startMass,
                    &range->endMass,      &range->filterEndMass,   &range->postEndMass};
  for (float* e : edges) *e = static_cast<float>(static_cast<double>(*e) + delta);
}

AcqRange& range0(AcqRecipe* recipe) { return recipe->signals[0].ranges[0]; }

// Runs the family's rows on one recipe built from the defaults; the first nonzero status ends it.
int32_t runRecordFamily(const char* familyTrace, const RecordRow* rows, uint32_t count) {
  AcqRecipe recipe;
  defAcqParams(&recipe);
  traceMsg("%s", familyTrace);
  for (uint32_t i = 0; i < count; ++i) {
    const RecordRow& row = rows[i];
    if (row.runs != nullptr && !row.runs()) break;
    row.apply(&recipe);
    traceMsg("   Testing %s . . .", row.traced != nullptr ? row.traced : row.name);
    const int32_t status = aeRunTestRecipe(&recipe, row.name);
    if (status != 0) return status;
  }
  return 0;
}

template <uint32_t N>
int32_t runRecordFamily(const char* familyTrace, const RecordRow (&rows)[N]) {
  return runRecordFamily(familyTrace, rows, N);
}

// ---- scan records ----

const RecordRow scanRows[] = {
    {"ScanRecLimScan",
     [](AcqRecipe* r) {
       r->signals[0].code = CODE_SCAN;
       AcqRange& g = range0(r);
       setEdges(&g, {22.0f, 20.0f, 20.0f, 12.0f, 12.0f, 11.0f, 10.0f});
       g.dataFlagA = 1;
       g.peakDetect = 1;
       g.threshold = 1000;
     }},
    {"ScanRecOvrScan",
     [](AcqRecipe* r) {
       AcqRange& g = range0(r);
       setSixEdges(&g, 20.8f, 20.3f, 20.0f, 10.0f, 9.7f, 9.2f);
       g.threshold = 0;
     }},
    {"ScanRecRaw",
     [](AcqRecipe* r) {
       range0(r).dataFlagA = 0;
       range0(r).peakDetect = 0;
     }},
    {"ScanRecRawThresh", [](AcqRecipe* r) { range0(r).threshold = 1000; }},
    {"Scan3RecRaw",
     [](AcqRecipe* r) {
       AcqSignalInfo& s = r->signals[0];
       s.nRanges = 3;
       setEdges(&s.ranges[0], {22.0f, 20.0f, 20.0f, 19.5f, 19.5f, 18.0f, 16.0f});
       setEdges(&s.ranges[1], {16.0f, 14.0f, 14.0f, 13.5f, 13.5f, 12.0f, 10.0f});
       setEdges(&s.ranges[2], {10.0f, 8.0f, 8.0f, 7.5f, 7.5f, 6.0f, 22.0f});
       for (uint16_t k = 0; k < 3; ++k) {
         s.ranges[k].dataFlagA = 1;
         s.ranges[k].peakDetect = 1;
         s.ranges[k].threshold = 1000;
       }
     }},
};

// ---- raw scan records (revision 2 only) ----

const RecordRow rawScanRows[] = {
    {"ScanRecCRaw",
     [](AcqRecipe* r) {
       r->signals[0].code = CODE_RAW;
       setEdges(&range0(r), {19.0f, 18.0f, 18.0f, 12.0f, 12.0f, 11.0f, 10.0f});
     }},
    {"ScanRecCRawH",
     [](AcqRecipe* r) { setSixEdges(&range0(r), 501.0f, 500.0f, 500.0f, 492.0f, 492.0f, 491.0f); }},
    {"ScanRecCRawP",
     [](AcqRecipe* r) {
       setEdges(&range0(r), {19.0f, 18.0f, 18.0f, 12.0f, 12.0f, 11.0f, 10.0f});
       range0(r).threshold = 20000;
     }},
};

// ---- selected-ion records ----

constexpr uint16_t SIM_IONS = 30;
constexpr uint16_t SIM_POINTS = 30;  // replaced by fillInMaxNoPeaks before each run

const RecordRow simRows[] = {
    {"SimRec1Ion",
     [](AcqRecipe* r) {
       r->signals[0].code = CODE_SIM;
       r->signals[0].abundanceGain = 4.0f;
       AcqRange& g = range0(r);
       g.step = 0;
       setAllMasses(&g, 69.3f);
       g.nPoints = SIM_POINTS;
     }},
    {"SimRec1Ion5Rd", [](AcqRecipe* r) { range0(r).samples = 5; }},
    {"SimRec30Ions",
     [](AcqRecipe* r) {
       AcqSignalInfo& s = r->signals[0];
       s.nRanges = SIM_IONS;
       for (uint16_t k = 0; k < SIM_IONS; ++k) {
         s.ranges[k].step = 0;
         setAllMasses(&s.ranges[k], static_cast<float>(10 * (k + 1)));
         s.ranges[k].nPoints = SIM_POINTS;
       }
     }},
    {"SimRec30IonsNRd",
     [](AcqRecipe* r) {
       for (uint16_t k = 0; k < SIM_IONS; ++k) r->signals[0].ranges[k].samples = k + 1;
     }},
    {"SimRecProcAbun",
     [](AcqRecipe* r) {
       for (uint16_t k = 0; k < SIM_IONS; ++k) r->signals[0].ranges[k].threshold = 10;
     }},
};

// ---- dithered selected-ion records ----

// The row is named for 20 ions but has always run 30 (ions 4 to 33 AMU).
constexpr uint16_t DITHER_IONS = 30;

const RecordRow ditherRows[] = {
    {"DitherSimRec1Ion",
     [](AcqRecipe* r) {
       r->signals[0].code = CODE_SIM;
       AcqRange& g = range0(r);
       g.repeatCount = 2;
       setEdges(&g, {19.0f, 17.0f, 16.0f, 16.0f, 15.0f, 15.0f, 15.0f});
       g.dataFlagA = 1;
       g.nPoints = SIM_POINTS;
     }},
    {"DitherSimRec1Ion5Rd", [](AcqRecipe* r) { range0(r).samples = 5; }},
    {"DitherSimRec20Ions",
     [](AcqRecipe* r) {
       AcqSignalInfo& s = r->signals[0];
       s.nRanges = DITHER_IONS;
       for (uint16_t k = 0; k < DITHER_IONS; ++k) {
         const float m = static_cast<float>(k) + 4.0f;
         setEdges(&s.ranges[k], {m + 0.5f, m + 0.5f, m, m, m - 0.5f, m - 0.5f, m - 0.5f});
         s.ranges[k].dataFlagA = 1;
         s.ranges[k].nPoints = SIM_POINTS;
       }
     }},
    {"DitherSimRec20IonsNRd",
     [](AcqRecipe* r) {
       for (uint16_t k = 0; k < DITHER_IONS; ++k) r->signals[0].ranges[k].repeatCount = k + 1;
     }},
    {"DitherSimRecProcAbun",
     [](AcqRecipe* r) {
       for (uint16_t k = 0; k < DITHER_IONS; ++k) r->signals[0].ranges[k].threshold = 10;
     }},
};

// ---- profile records ----

bool severalSignals() { return msConfig.maxSignals > 1; }

const RecordRow profileRows[] = {
    {"ProfileRecUp",
     [](AcqRecipe* r) {
       r->signals[0].code = CODE_PROFILE;
       range0(r).step = 2;
       setEdges(&range0(r), {66.0f, 67.0f, 68.0f, 71.0f, 72.0f, 73.0f, 66.0f});
     }},
    {"ProfileRecDwn1",
     [](AcqRecipe* r) {
       range0(r).step = -2;
       setEdges(&range0(r), {73.0f, 72.0f, 71.0f, 68.0f, 67.0f, 66.0f, 73.0f});
     }},
    {"ProfileRecDwn2",
     [](AcqRecipe* r) {
       setEdges(&range0(r), {220.8f, 220.3f, 220.0f, 218.0f, 217.7f, 217.6f, 220.8f});
     }},
    {"ProfileRecDP", [](AcqRecipe* r) { range0(r).threshold = 1000; }, "ProfileRecDwnDP"},
    {"ProfileRecDPF", [](AcqRecipe* r) { range0(r).dataFlagA = 1; }},
    {"Profile3RecDPFUp",
     [](AcqRecipe* r) {
       AcqSignalInfo& s = r->signals[0];
       s.nRanges = 3;
       setEdges(&s.ranges[0], {66.8f, 67.0f, 68.5f, 69.5f, 71.0f, 71.2f, 66.8f});
       setEdges(&s.ranges[1], {216.8f, 217.0f, 218.5f, 219.5f, 221.0f, 221.2f, 216.8f});
       setEdges(&s.ranges[2], {499.8f, 500.0f, 501.5f, 502.5f, 504.0f, 504.2f, 499.8f});
       for (uint16_t k = 0; k < 3; ++k) s.ranges[k].step = 2;
     }},
    {"Profile3RecDPFDwn",
     [](AcqRecipe* r) {
       AcqSignalInfo& s = r->signals[0];
       setEdges(&s.ranges[0], {504.2f, 504.0f, 502.5f, 501.5f, 500.0f, 499.8f, 221.2f});
       setEdges(&s.ranges[1], {221.2f, 221.0f, 219.5f, 218.5f, 217.0f, 216.8f, 71.2f});
       setEdges(&s.ranges[2], {71.2f, 71.0f, 69.5f, 68.5f, 67.0f, 66.8f, 23.0f});
       for (uint16_t k = 0; k < 3; ++k) s.ranges[k].step = -2;
     }},
    // The copied signals keep signal number 0.
    {"Profile6Rec2SetDPFDwn",
     [](AcqRecipe* r) {
       r->nSignals = 2;
       r->signals[1] = r->signals[0];
       const int32_t reads[] = {3, 2, 4};
       for (uint16_t k = 0; k < 3; ++k) {
         r->signals[1].ranges[k].samples = reads[k];
         shiftSixEdges(&r->signals[1].ranges[k], 1.0);
       }
     },
     nullptr, severalSignals},
    {"Profile6Rec3SetDPFDwnVStep",
     [](AcqRecipe* r) {
       r->nSignals = 3;
       r->signals[2] = r->signals[1];
       for (uint16_t s = 0; s < 3; ++s) r->signals[s].nRanges = 2;
       for (uint16_t k = 0; k < 2; ++k) {
         shiftSixEdges(&r->signals[2].ranges[k], 1.0);
         r->signals[0].ranges[k].step = -3;
         r->signals[1].ranges[k].step = -2;
         r->signals[2].ranges[k].step = -1;
       }
     },
     nullptr, severalSignals},
};

// ---- capture records ----

const RecordRow captureRows[] = {
    {"CaptureRec",
     [](AcqRecipe* r) {
       r->signals[0].code = CODE_CAPTURE;
       AcqRange& g = range0(r);
       g.samples = -5;
       g.step = 0;
       // just below the top of the instrument's mass range
       setAllMasses(&g, static_cast<float>(msConfig.maxMass - 0.2));
     }},
    {"CaptureRecDP", [](AcqRecipe* r) { range0(r).threshold = 1000; }},
};

}  // namespace

int32_t testAEDPScanRecords() {
  return runRecordFamily("Performing AE scanning tests . . .", scanRows);
}

int32_t testAEDPRawScanRecords() {
  // Raw scan records exist only in revision 2.
  if (msConfig.dataFormat == 1) return 0;
  return runRecordFamily("Performing AE raw scanning tests . . .", rawScanRows);
}

int32_t testAEDPSimRecords() {
  return runRecordFamily("Performing AE simming tests . . .", simRows);
}

int32_t testAEDPDitheredSimRecords() {
  return runRecordFamily("Performing AE dithered simming tests . . .", ditherRows);
}

int32_t testAEDPProfileRecords() {
  return runRecordFamily("Performing AE profile scanning tests . . .", profileRows);
}

int32_t testAEDPCaptureRecords() {
  return runRecordFamily("Performing AE capture scanning tests . . .", captureRows);
}
