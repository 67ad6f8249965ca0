// The names of the Heron zone, sensor and fault hooks for the table dump, and the golden texts'
// lines of one kind.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "firmware/models/zq_heron.h"
#include "tests/firmware/models/table_dump.h"

namespace heron_golden {

// Gives the table dump the names of hook functions, which are held only as addresses, and fetches
// matching text from the golden files. hookNames() pairs each listed function's address with its
// source name. goldenLines() reads a whole golden file and keeps one kind of line with dumpLines,
// which the fault test also uses on the live dump, so that both sides are filtered alike.
inline DumpNames hookNames() {
  using namespace zqHeron;
  // A generic lambda, because the hooks have different signatures; the cast brings them to the one
  // pointer type that the pair can hold.
  auto f = [](auto fn, const char* name) {
    return std::pair<const void*, std::string>(reinterpret_cast<const void*>(fn), name);
  };
  return {
      f(dgasPSIGToLPM, "dgasPSIGToLPM"),
      f(dgasLPMToPSIG, "dgasLPMToPSIG"),
      f(nebPSIGToLPM, "nebPSIGToLPM"),
      f(nebLPMToPSIG, "nebLPMToPSIG"),
      f(latchedSourceID, "latchedSourceID"),
      f(modedChamberCurrent, "modedChamberCurrent"),
      f(filteredMsValve, "filteredMsValve"),
      f(ssvBitReverse, "ssvBitReverse"),
      f(cdsvBitReverse, "cdsvBitReverse"),
      f(iobFlowADCToVolts, "iobFlowADCToVolts"),
      f(iobAuxADCToVolts, "iobAuxADCToVolts"),
      f(iobDADADCToVolts, "iobDADADCToVolts"),
      f(iobIDValue, "iobIDValue"),
      f(fakeFractionCollectionTrigger, "fakeFractionCollectionTrigger"),
      f(realtimeHook, "realtimeHook"),
      f(MSF_SSVStuck, "MSF_SSVStuck"),
      f(MSF_CDSV1Stuck, "MSF_CDSV1Stuck"),
      f(MSF_CDSV2Stuck, "MSF_CDSV2Stuck"),
      f(MSF_CDSV3Stuck, "MSF_CDSV3Stuck"),
      f(MSF_CDSV4Stuck, "MSF_CDSV4Stuck"),
      f(MSF_CDSV5Stuck, "MSF_CDSV5Stuck"),
      f(MSF_MassDacUncal, "MSF_MassDacUncal"),
      f(MSF_LogAmpUncal, "MSF_LogAmpUncal"),
      f(MSF_KivRCIShut, "MSF_KivRCIShut"),
      f(MSF_LON_IGOff, "MSF_LON_IGOff"),
      f(MSF_LON_IGDegas, "MSF_LON_IGDegas"),
      f(MSF_LON_RPumpOff, "MSF_LON_RPumpOff"),
      f(MSF_LON_TPumpsOff, "MSF_LON_TPumpsOff"),
      f(MSF_SourceOpen, "MSF_SourceOpen"),
      f(MSF_APCINeedleESI, "MSF_APCINeedleESI"),
      f(MSF_APCINeedlePos, "MSF_APCINeedlePos"),
      f(MSF_H_MDCal, "MSF_H_MDCal"),
      f(MSF_C_MDCal, "MSF_C_MDCal"),
  };
}

// The golden file's lines that start with the word.
inline std::string goldenLines(const std::string& file, const std::string& kind) {
  const std::string path = std::string(MODELS_GOLDEN_DIR) + "/" + file;
  // A file that cannot be opened gives an empty text, so the comparison with a dump that has such
  // lines fails.
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return dumpLines(all.str(), kind);
}

}  // namespace heron_golden
