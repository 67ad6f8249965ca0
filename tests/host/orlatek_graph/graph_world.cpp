/*
 * Builds the surroundings in which the graph and panel tests run, and the peak data they display.
 * GraphConfigure comes first because it clears the live record; TuneMassesSet then points each
 * window at a buffer slot, and MassRecordPut fills that slot and measures the peak. The buffer
 * slots are shared by all tests in the process and outlive each of them.
 */
#include "tests/host/orlatek_graph/graph_world.h"

#include <cmath>
#include <cstring>

#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/peak_analysis.h"
#include "host/orlatek/tune_graph.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg_table.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/vexodata/vexodata.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

// One movable block per tune mass, at index k - 1. The windows hold the address of the slot, not
// the block's handle, so a block can be replaced without touching the windows again.
HGLOBAL massBuffers[3] = {};

}  // namespace

const ConfigWorld& GraphWorldGet() {
  static const ConfigWorld* world = [] {
    const ConfigWorld* w = &ConfigWorldGet();
    DisplayShellGet();
    WNDCLASSA cells{};
    cells.style = CS_HREDRAW | CS_VREDRAW;
    cells.lpfnWndProc = TuneGraphWndProc;
    cells.hInstance = GetModuleHandleA(nullptr);
    cells.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    cells.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    cells.lpszClassName = kTuneGraphClassName;
    RegisterClassA(&cells);
    MsDownloadInstall();
    return w;
  }();
  return *world;
}

// The live record is emptied before ConfigLoad so that nothing set by an earlier test survives. A
// non-zero status from installing or from the parameter defaults ends the sequence there, before
// the interface is reset.
int GraphConfigure(int type) {
  const ConfigWorld& world = GraphWorldGet();
  KelcfgConfig config;
  if (const int status = ConfigInstall(type, &config); status != 0) return status;
  LiveTune = TuneRecord{};
  ConfigLoad();
  if (const int status = TuneParamsInit(1); status != 0) return status;
  IoHandle = world.ioHandle;
  return InterfaceReset(IoHandle);
}

void TuneMassesSet(const std::vector<MassSpec>& masses) {
  TuneMassBlock& block = LiveTune.tuneMassBlock;
  block.tuneMassCount = static_cast<int16_t>(masses.size());
  // Filling stops at three because massBuffers has three slots.
  for (size_t i = 0; i < masses.size() && i < 3; ++i) {
    TuneMassEntry& entry = block.tuneMasses[i];
    entry.mass = masses[i].mass;
    entry.peakWidthLevel = 0;
    entry.scaleMode = 2;
    entry.massFactor = 1.0;
    entry.showAbundance = 0;
    TuneMassWindow& window = block.windows[i];
    window.lowBound = masses[i].low;
    window.highBound = masses[i].high;
    window.step = 0.1;
    window.pointCount = 1000;
    window.samplesCode = 3;
    window.averages = 1;
    // The low half is the detection method, 0 for a profile record; the upper half carries 50. A
    // test that loads a scan record puts 1 in the low half.
    window.profileDetection = 0 | (50 << 16);
    window.runtimeReference = &massBuffers[i];
  }
}

std::vector<uint8_t> ProfileRecordBuild(uint32_t low, uint32_t high,
                                        const std::vector<uint32_t>& abundances) {
  // Leaves 64 bytes beyond the 4 per abundance, so 101 points get 468 bytes; the vector is then
  // cut to the length the library reports, or to nothing if it fails.
  std::vector<uint8_t> record(64 + 4 * abundances.size());
  const long bytes =
      msdat_BuildProfile(record.data(), static_cast<long>(record.size()), 0, low, high, 8, 1,
                         abundances.data(), static_cast<long>(abundances.size()));
  EXPECT_GT(bytes, 0);
  record.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  return record;
}

std::vector<uint32_t> PeakShape(int points, uint32_t height, uint32_t base) {
  std::vector<uint32_t> a(static_cast<size_t>(points));
  // For 101 points the centre is 50 and sigma 6.3125. Point 50 gets exactly base + height, while
  // the ends lie almost 8 sigma out and fall to base. With an even count the centre lies between
  // two points, so none reaches the full height.
  const double centre = (points - 1) / 2.0;
  const double sigma = points / 16.0;
  for (int i = 0; i < points; ++i) {
    const double d = (i - centre) / sigma;
    a[static_cast<size_t>(i)] = base + static_cast<uint32_t>(height * std::exp(-d * d / 2.0));
  }
  return a;
}

// k counts from 1, and TuneMassesSet must have run, since the peak is measured with the window of
// mass k.
void MassRecordPut(int k, const std::vector<uint8_t>& record) {
  HGLOBAL& block = massBuffers[k - 1];
  if (block != nullptr) GlobalFree(block);
  block = GlobalAlloc(GMEM_MOVEABLE, record.size());
  ASSERT_NE(block, nullptr);
  void* at = GlobalLock(block);
  std::memcpy(at, record.data(), record.size());
  MSDAT_HANDLE open = nullptr;
  ASSERT_EQ(msdat_Init(at, static_cast<long>(record.size()), 1, &open), 0);
  // Measured while the block is locked, because the record was opened on the locked memory; the
  // handle is finished before the unlock for the same reason.
  PeakAnalyze(LiveTune.tuneMassBlock.windows[k - 1], open, k, 0);
  msdat_Finish(open);
  GlobalUnlock(block);
}

std::string TextsAt(const Recording& r, LONG y) {
  std::string out;
  for (const TextSeen& t : r.texts) {
    if (t.at.y == y) out += t.text;
  }
  return out;
}

std::vector<std::string> TextsOf(const Recording& r) {
  std::vector<std::string> out;
  for (const TextSeen& t : r.texts) out.push_back(t.text);
  return out;
}

void SnapshotTake(const char* name) {
  if (DisplayWindow != nullptr) {
    // Paints at once, children included; the pumps on both sides of the wait handle messages that
    // were queued before it and during it. All this happens even when no snapshot folder is set.
    RedrawWindow(DisplayWindow, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
  MessagesPump();
  Sleep(300);
  MessagesPump();
  const std::string folder = EnvironmentGet("UIDRIVER_SNAPSHOTS");
  if (!folder.empty()) {
    EXPECT_TRUE(uidriver::Driver::windowSnapshot(DisplayShellGet().frame, folder + "/" + name));
  }
}
