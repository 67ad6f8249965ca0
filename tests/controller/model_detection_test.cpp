// Model detection at the controller's start, end to end: the default Heron's identification word
// and the autoconfiguration, the latched faults cleared, the settling wait of real electronics; the simulation switches set in
// the start-up script faking the Quill word with the wait skipped; the product number set in the
// script winning over the Quill electronics' word; and the electronics or the engine absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/controller/controller_run.h"

namespace {

class ModelDetection : public ControllerRunTest {};

TEST_F(ModelDetection, StartUpTraceTellsWhatWasDetected) {
  struct Case {
    const char* what;
    const char* options;
    const char* script;  // null: the default start-up script
    std::vector<const char*> traced;
    std::vector<const char*> absent;
  } cases[] = {
      {"default Heron", "", nullptr,
       {"   Mass Spectrometer MSE ID word = 0xe008", "   Log Amp EEP[0-15] = 64,71,1,67,65,76,",
        "   ProductNumber not set before boot, autoconfiguring.", "clearLatchedFaultsSub: Entered.",
        "Waiting for hardware to be stable after PON . . ."},
       {"Faking", "Skipping wait"}},
      {"simulated Quill", "", "ld < /flash/vexo.o\nvexo_simulate 1\nvexo_Quill\nvexo_start\n",
       {"   Mass Spectrometer MSE ID word = 0xe008", "   Forcing Mass Spec MSE ID word = 0xffff",
        "   Faking Mass Spec. MSE ID word = 0xc001",
        "   ProductNumber not set before boot, autoconfiguring.", "clearLatchedFaultsSub: Entered.",
        "Skipping wait for PON HW stabilization when simulating . . ."},
       {"Waiting for hardware"}},
      {"product number over the Quill word", "--instrument quill",
       "ld < /flash/vexo.o\nProductNumber = \"Q800A\"\nvexo_start\n",
       {"   Mass Spectrometer MSE ID word = 0xc001",
        "   ProductNumber set before boot indicates Q800A.",
        "Waiting for hardware to be stable after PON . . ."},
       {"autoconfiguring", "Faking"}},
      {"no electronics", "--instrument quill", nullptr,
       {"   Mass Spectrometer MSE ID word = 0xffff", "   Faking Mass Spec. MSE ID word = 0xc001",
        "Skipping wait for PON HW stabilization when simulating . . ."},
       {"Waiting for hardware"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_ + "/board");
    std::filesystem::create_directories(dir_ + "/board/flash");
    if (c.script != nullptr) std::ofstream(dir_ + "/board/flash/STARTUP") << c.script;
    if (std::string(c.what) == "no electronics") {
      // A first start writes the description; the MS electronics are then taken away.
      runOk(c.options, "");
      std::ofstream(dir_ + "/board/instrument", std::ios::app) << "mse = absent\n";
    }
    const std::string output = runOk(c.options, "printTQTrace\n");
    size_t at = 0;
    for (const char* line : c.traced) {
      const size_t found = output.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << output;
      if (found != std::string::npos) at = found;
    }
    for (const char* text : c.absent)
      EXPECT_EQ(output.find(text), std::string::npos) << text << "\n" << output;
    EXPECT_NE(output.find("Initializing Vexo . . . done."), std::string::npos) << output;
  }
}

}  // namespace
