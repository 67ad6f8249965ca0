// The nonvolatile stores on a simulated board of their own: the run-time services as after
// start-up (posted errors collected), a board on a temporary state folder, the stores' hooks
// reset, and a "power cycle" that forgets the stores and reopens the board's files as a new
// controller would.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "firmware/buses/bbram_store.h"
#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/flash_store.h"
#include "platform/board/board.h"
#include "platform/board/board_nvram_control.h"
#include "tests/firmware/services/posted_entries.h"
#include "tests/firmware/services/services_fixture.h"
#include "tests/platform/host_file.h"
#include "tests/platform/temp_state_folder.h"

class StoreTest : public ServicesTest {
 protected:
  TempStateFolder temp;
  std::string state = temp / "state";
  BoardConfig board;

  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(osFsConfigure(state), OS_OK);
    ASSERT_EQ(boardConfigure(board), 0);
    BusHooksReset();
    markTrace();
  }
  void TearDown() override {
    forgetStores();
    BusHooksReset();
    ServicesTest::TearDown();
  }

  void forgetStores() {
    bbramStoreForget();
    flashStoreForget();
  }

  // A new controller on the same state folder: the stores' live images are gone.
  void powerCycle() {
    forgetStores();
    ASSERT_EQ(boardConfigure(board), 0);
    posted().clear();
    markTrace();
  }

  // Starts a new section of the trace: the calls below look only at lines traced after it.
  void markTrace() {
    mark_ = "---- mark " + std::to_string(++marks_);
    traceMsg("%s", mark_.c_str());
  }
  // Every line of the main trace since the last mark, without the time and task stamp.
  std::vector<std::string> traceTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : traceLines(MainTraceBuffer())) {
      size_t at = line.find("> ");
      texts.push_back(at == std::string::npos ? line : line.substr(at + 2));
      if (texts.back() == mark_) texts.clear();
    }
    return texts;
  }
  bool traced(const std::string& text) const {
    for (const std::string& t : traceTexts()) {
      if (t == text) return true;
    }
    return false;
  }
  size_t tracedCount(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& t : traceTexts()) n += t.rfind(prefix, 0) == 0;
    return n;
  }

  std::string mark_;
  int marks_ = 0;

  std::string bbramFile() const { return readFile(state + "/bbram"); }
  std::string flashFile() const { return readFile(state + "/flashregion"); }

  // The independent decoder's reading of a store's file: "@versionid", "@count", "@sum", "@valid"
  // and each entry by name.
  static std::map<std::string, std::string> decode(const std::string& kind,
                                                   const std::string& path) {
    std::map<std::string, std::string> fields;
    const std::string command =
        std::string(PYTHON3) + " " + NV_IMAGE_TOOL + " check-" + kind + " " + path;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return fields;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      const size_t eq = text.find('=');
      if (eq != std::string::npos) fields[text.substr(0, eq)] = text.substr(eq + 1);
    }
    pclose(pipe);
    return fields;
  }
  // An image of a revision written by the tool into a store's file; values as name=value.
  static int writeImage(const std::string& kind, const std::string& path, const char* revision,
                        const std::vector<std::string>& values) {
    std::string command =
        std::string(PYTHON3) + " " + NV_IMAGE_TOOL + " write-" + kind + " " + path + " " + revision;
    for (const std::string& v : values) command += " '" + v + "'";
    return std::system(command.c_str());
  }
};
