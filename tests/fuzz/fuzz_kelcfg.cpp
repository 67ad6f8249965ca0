// The instrument configuration's reader on arbitrary files: it must never crash, and a file it
// takes must answer every item call of every index without reading or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/kelcfg/kelcfg_table.h"

namespace {

// Outputs as the calls write them: texts with their size in the second output, doubles, shorts,
// the scan question of info item 3.
void askEverything(const KelcfgConfig& config) {
  alignas(16) unsigned char out1[256];
  alignas(16) unsigned char out2[256];
  const KelcfgCall calls[] = {KelcfgCall::Info, KelcfgCall::MSInfo, KelcfgCall::MSParms,
                              KelcfgCall::Zones, KelcfgCall::Valves};
  for (KelcfgCall call : calls) {
    for (int item = -1; item <= 22; ++item) {
      for (int index = -1; index <= 66; ++index) {
        const int indices[] = {index, 5 * (1 << 20) + index};
        for (int i : indices) {
          std::memset(out1, 0, sizeof out1);
          KelcfgScanQuery query{200.0, 0.1, 8, 3};
          if (call == KelcfgCall::Info && item == 3) std::memcpy(out1, &query, sizeof query);
          const int size = static_cast<int>(sizeof out1);
          std::memcpy(out2, &size, sizeof size);
          kelcfg_Answer(config, call, item, i, out1, out2);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  KelcfgConfig config;
  std::string error;
  if (kelcfg_Parse(text, "C:\\ZQQUOR\\MSCONF1.INI", &config, &error) == 0) askEverything(config);
  return 0;
}
