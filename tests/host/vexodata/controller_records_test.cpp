// The data-record library on records read from controllers (DAT:READ?) with the calibrant open:
// scan, SIM, profile and capture records read through it agree with the tests' own decoder, the
// builder's copy of each reads back alike, and a scan's calibrant peaks stand where they belong.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/vexodata/vexodata.h"
#include "tests/controller/lan_host.h"
#include "tests/firmware/access/lan_wire.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

// The controller of a preset on the virtual clock, started at the first use and kept for the
// program; its instrument ready (control level NORMAL).
int presetPort(const std::string& preset) {
  static std::map<std::string, std::unique_ptr<lanwire::Controller>> running;
  std::unique_ptr<lanwire::Controller>& c = running[preset];
  if (c) return c->port();
  c = std::make_unique<lanwire::Controller>(
      false, std::vector<std::string>{"--clock", "virtual", "--instrument", preset}, "");
  if (c->port() == 0) return 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < limit) {
    LanHost host(c->port());
    ready = host.ok() && host.ask("CONFIG:INST:CNTL?") == "NORMAL";
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (!ready) return 0;
  return c->port();
}

struct Acquisition {
  const char* what;
  unsigned type;
  std::vector<std::string> commands;
};

const Acquisition kAcquisitions[] = {
    {"scan", msrec::kScan,
     {"SCN:MASS:RANG 50,550;:SCN:MASS:STEP 0.1;:SCN:THR 100;:SCN:NSAM 64;:SCN:NAVG 1;"
      ":SCN:TYPE NORM",
      "SCN:STRT"}},
    {"SIM", msrec::kSim,
     {"SIM:IONS:CLR;:SIM:TYPE NORM;:SIM:IONS:DEF 219,0.05,69,0.1,502,0.1", "SIM:STRT"}},
    {"profile", msrec::kProfile,
     {"PSCN:MASS:RANG 64,74;:PSCN:MASS:STEP 0.05;:PSCN:MASS:DIR UP;:PSCN:NSAM 4;:PSCN:NAVG 1",
      "PSCN:STRT"}},
    {"capture", msrec::kCapture, {"CAP:MASS 131;:CAP:NPTS 12;:CAP:STRT"}},
};

// One record of the acquisition, read as the controller buffers it; empty on failure.
// The MS is switched on with the calibrant open in the acquisition's own message: board time runs
// on between commands, and the MS's inactivity time-out could switch it off in between. On the
// Heron the switch-on runs the calibrant's delivery sequence (vial A) first.
std::vector<uint8_t> acquire(int port, const std::string& preset, const Acquisition& a) {
  LanHost host(port);
  if (!host.ok()) return {};
  host.send("ACQ:STOP;:BUF:CLR");
  host.ask("*OPC?");
  std::string message =
      preset.rfind("heron", 0) == 0 ? "MSC:PARM cds,cala;:MSC:RDY ON" : "MSC:PARM cal,1;:MSC:RDY ON";
  for (const std::string& c : a.commands) {
    message += ";:";
    message += c;
  }
  if (!host.send(message)) return {};
  const bool arrived = host.waitUntil("BUF:NREC?", [](long n) { return n > 0; });
  EXPECT_EQ(host.errors(), "0,\": No errors\"") << message;
  if (!arrived) return {};
  std::string body;
  if (!host.readBlock(&body)) return {};
  host.send("ACQ:STOP;:BUF:CLR");
  return std::vector<uint8_t>(body.begin(), body.end());
}

uint32_t unpacked(uint64_t packed) { return static_cast<uint32_t>((packed & 0x3FFF) << (3 * (packed >> 14))); }

struct Closer {
  void operator()(MsdatRecord* h) const { msdat_Finish(h); }
};
using Handle = std::unique_ptr<MsdatRecord, Closer>;

Handle open(const uint8_t* p, size_t bytes) {
  MSDAT_HANDLE h = nullptr;
  EXPECT_EQ(msdat_Init(p, static_cast<long>(bytes), 1, &h), 0);
  return Handle(h);
}

// The library's reading of the record at p agrees with the decoder's.
void expectAgrees(const uint8_t* p, const msrec::Record& ref) {
  Handle h = open(p, size_t{ref.noWords} * 2);
  ASSERT_TRUE(h);
  long v = 0;
  const std::pair<int, long> info[] = {{0, long{ref.noWords} * 2}, {1, long{ref.retentionTime}},
                                       {2, long{ref.status}},      {3, long{ref.status & 1}},
                                       {4, long{ref.signal}},      {5, long{ref.type}}};
  for (const auto& [item, value] : info) {
    ASSERT_EQ(msdat_GetRecordInfo(h.get(), item, &v), 0);
    EXPECT_EQ(v, value) << "record item " << item;
  }
  const long n = static_cast<long>(ref.points.size());
  std::vector<MsdatPoint> pts(ref.points.size() + 1);
  std::map<int, uint64_t> items;
  int (*infoCall)(MSDAT_HANDLE, int, long*) = nullptr;
  double total = 0;
  ASSERT_EQ(msdat_GetTotalIon(h.get(), &total), 0);
  if (ref.type == msrec::kScan || ref.type == msrec::kSim) {
    infoCall = msdat_GetScanInfo;
    items = {{0, ref.field("noPeaks")}, {1, ref.field("basePeak") * 5},
             {2, unpacked(ref.field("basePeakAbund"))}, {3, ref.field("totalIon")}};
    ASSERT_EQ(msdat_GetScanData(h.get(), 0, n, pts.data()), 0);
    for (long i = 0; i < n; ++i) {
      EXPECT_EQ(pts[i].mass, ref.points[i].mass * 5) << i;
      EXPECT_EQ(pts[i].abundance, unpacked(ref.points[i].abundance)) << i;
    }
    EXPECT_EQ(total, static_cast<double>(ref.field("totalIon")));
  } else if (ref.type == msrec::kProfile) {
    infoCall = msdat_GetProfileInfo;
    items = {{0, ref.field("noPoints")},       {1, ref.field("loMass") * 5},
             {2, ref.field("hiMass") * 5},     {3, ref.field("noSamples")},
             {4, ref.field("noAverages")},     {5, ref.field("maxAbundMass") * 5},
             {6, ref.field("maxAbund")},       {7, ref.field("minAbundMass") * 5},
             {8, ref.field("minAbund")}};
    ASSERT_EQ(msdat_GetProfileData(h.get(), 0, n, pts.data()), 0);
    ASSERT_GT(n, 1);
    EXPECT_EQ(pts[0].mass, ref.field("loMass") * 5);
    EXPECT_EQ(pts[n - 1].mass, ref.field("hiMass") * 5);
    double sum = 0;
    for (long i = 0; i < n; ++i) {
      EXPECT_EQ(pts[i].abundance, ref.points[i].abundance) << i;
      if (i > 0) {
        EXPECT_GT(pts[i].mass, pts[i - 1].mass) << "low to high mass";
      }
      sum += ref.points[i].abundance;
    }
    EXPECT_EQ(total, sum);
  } else {
    infoCall = msdat_GetCaptureInfo;
    items = {{0, ref.field("noPoints")}, {1, ref.field("mass") * 5}, {2, ref.field("maxAbund")},
             {3, ref.field("minAbund")}, {4, ref.field("engine")}};
    ASSERT_EQ(msdat_GetCaptureData(h.get(), 0, n, pts.data()), 0);
    for (long i = 0; i < n; ++i) {
      EXPECT_EQ(pts[i].mass, static_cast<uint32_t>(i));
      EXPECT_EQ(pts[i].abundance, ref.points[i].abundance) << i;
    }
  }
  for (const auto& [item, value] : items) {
    ASSERT_EQ(infoCall(h.get(), item, &v), 0) << item;
    EXPECT_EQ(static_cast<uint64_t>(v), value) << "item " << item;
  }
  EXPECT_EQ(msdat_GetScanData(h.get(), 0, n + 1, pts.data()),
            ref.type == msrec::kScan || ref.type == msrec::kSim ? MSDAT_ERR_RANGE : MSDAT_ERR_TYPE)
      << "one point past the end";
}

// The builder's record of the same points, read by the decoder.
void expectBuiltAlike(const msrec::Record& ref) {
  std::vector<uint8_t> b(size_t{ref.noWords} * 2 + 64);
  const long size = static_cast<long>(b.size());
  long n = 0;
  std::vector<uint32_t> values;
  for (const msrec::Point& p : ref.points) values.push_back(p.abundance);
  if (ref.type == msrec::kScan || ref.type == msrec::kSim) {
    std::vector<MsdatPoint> pts;
    for (const msrec::Point& p : ref.points) pts.push_back({p.mass * 5, unpacked(p.abundance)});
    n = msdat_BuildScan(b.data(), size, static_cast<int>(ref.type), ref.retentionTime, pts.data(),
                        static_cast<long>(pts.size()));
  } else if (ref.type == msrec::kProfile) {
    n = msdat_BuildProfile(b.data(), size, ref.retentionTime,
                           static_cast<uint32_t>(ref.field("loMass") * 5),
                           static_cast<uint32_t>(ref.field("hiMass") * 5),
                           static_cast<int>(ref.field("noSamples")),
                           static_cast<int>(ref.field("noAverages")), values.data(),
                           static_cast<long>(values.size()));
  } else {
    n = msdat_BuildCapture(b.data(), size, ref.retentionTime,
                           static_cast<uint32_t>(ref.field("mass") * 5),
                           static_cast<uint32_t>(ref.field("engine")), values.data(),
                           static_cast<long>(values.size()));
  }
  ASSERT_EQ(n, long{ref.noWords} * 2);
  const msrec::Decoded d = msrec::decodeMsRecords(b.data(), static_cast<size_t>(n), 1);
  ASSERT_TRUE(d.ok()) << d.error;
  ASSERT_EQ(d.records.size(), 1u);
  const msrec::Record& built = d.records[0];
  EXPECT_EQ(built.type, ref.type);
  EXPECT_EQ(built.retentionTime, ref.retentionTime);
  EXPECT_EQ(built.points, ref.points);
  // Fields the builder computes as the engine does; the base peak may differ only among equals.
  // (A scan's total ion is the engine's sum of the abundances before packing: not comparable.)
  for (const char* name : {"noPeaks", "basePeakAbund", "noPoints", "loMass", "hiMass",
                           "noSamples", "noAverages", "maxAbund", "minAbund", "mass", "engine"})
    EXPECT_EQ(built.field(name), ref.field(name)) << name;
  expectAgrees(b.data(), built);
}

class VexodataController : public ::testing::TestWithParam<std::string> {};

TEST_P(VexodataController, RecordsReadFromTheControllerAgreeWithTheDecoder) {
  const int port = presetPort(GetParam());
  ASSERT_NE(port, 0);
  for (const Acquisition& a : kAcquisitions) {
    SCOPED_TRACE(a.what);
    const std::vector<uint8_t> block = acquire(port, GetParam(), a);
    ASSERT_FALSE(block.empty());
    const msrec::Decoded d = msrec::decodeMsRecords(block, 1);
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_FALSE(d.records.empty());
    for (const msrec::Record& r : d.records) {
      ASSERT_EQ(r.type, a.type);
      ASSERT_FALSE(r.points.empty());
      expectAgrees(block.data() + r.offset, r);
      expectBuiltAlike(r);
    }
    if (a.type != msrec::kScan) continue;
    // The calibrant's peaks, found as the host's peak search asks for them.
    Handle h = open(block.data(), size_t{d.records[0].noWords} * 2);
    ASSERT_TRUE(h);
    for (double mass : {69.0, 219.0, 502.0}) {
      MsdatPoint peak{};
      EXPECT_GE(msdat_GetTargetScanPeak(h.get(), mass, &peak, 0.3, 0.7, 0), 0) << mass;
      EXPECT_NEAR(peak.mass / 100.0, mass, 0.1);
      EXPECT_GT(peak.abundance, 0u) << mass;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Presets, VexodataController, ::testing::Values("quill", "heron-1d"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
