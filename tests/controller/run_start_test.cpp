// Run control and data buffering at the controller's start, end to end: the data buffer's ring is
// allocated at its full size, the remote cable's chip is reset and told the instrument is up, and
// the resources and processes of the buffer, the data bus, run control and the cable exist, as
// the shell's ShowResourceStatus shows them (the idle processes wait on their semaphores: the
// data-bus process on the engine's DMA completion, the cable's on its interrupt).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/controller/controller_run.h"

namespace {

class RunStart : public ControllerRunTest {
 protected:
  // ShowResourceStatus's listing: each resource by name with the tasks pended on it, in order.
  // A name listed twice counts twice.
  struct Listed {
    int times = 0;
    std::vector<std::string> pended;
  };
  static std::map<std::string, Listed> resources(const std::string& output) {
    std::map<std::string, Listed> out;
    const std::string head = "Resource: '";
    for (size_t at = output.find(head); at != std::string::npos; at = output.find(head, at + 1)) {
      const size_t name = at + head.size();
      Listed& entry = out[output.substr(name, output.find('\'', name) - name)];
      ++entry.times;
      // The section ends at the separator line before the next resource.
      const size_t end = output.find("\n" + std::string(50, '-'), name);
      const std::string section = output.substr(name, end == std::string::npos ? end : end - name);
      const size_t list = section.find("Pended Tasks\n------------\n");
      if (list == std::string::npos) continue;
      std::istringstream lines(section.substr(list + 26));
      std::string line;
      // "NAME  0xID  PRIORITY", one line per task.
      while (std::getline(lines, line) && line.find(" 0x") != std::string::npos)
        entry.pended.push_back(line.substr(0, line.find(' ')));
    }
    return out;
  }
};

TEST_F(RunStart, BufferCableResourcesAndProcessesOnEachFamily) {
  struct Case {
    const char* preset;
    const char* extra;  // lines added to the instrument description after a first start
    bool cableAnswers;
  } cases[] = {
      {"heron-1d", "", true},
      {"quill", "", true},
      // The check's control: without the chip the cable's start reports it.
      {"heron-1d", "remote_cable = absent\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + (c.cableAnswers ? "" : ", no cable chip"));
    std::filesystem::remove_all(dir_ + "/board");
    const std::string options = std::string("--instrument ") + c.preset;
    if (c.extra[0] != '\0') {
      runOk(options, "");
      std::ofstream(dir_ + "/board/instrument", std::ios::app) << c.extra;
    }
    const std::string output = runOk(c.extra[0] != '\0' ? "" : options,
                                     "printTQTrace\nShowResourceStatus\n");
    ASSERT_NE(output.find("Initializing Vexo . . . done."), std::string::npos) << output;
    EXPECT_EQ(count(output, "   Data Buffer Size =  2000000 bytes."), 1u) << output;
    EXPECT_EQ(output.find("Not enough memory to allocate data buffer"), std::string::npos)
        << output;
    // The cable's chip reset and the instrument's power-on line released to the peer.
    EXPECT_EQ(count(output, "aSBS: Releasing KIV RCI POWERON . . ."), 1u) << output;
    // No error of the cable's chip: the released line is the only mention of it.
    EXPECT_EQ(count(output, "KIV RCI") == 1, c.cableAnswers) << output;
    if (!c.cableAnswers) {
      EXPECT_NE(output.find("-310,\"({BOOT} ):  KIV RCI controller hardware not connected or not "
                            "present.\""),
                std::string::npos)
          << output;
    }

    const std::map<std::string, Listed> listed = resources(output);
    for (const char* name : {"DBUF", "LMSD", "RUNE", "KivI", "KivR", "KivL"}) {
      const auto at = listed.find(name);
      ASSERT_NE(at, listed.end()) << name << " not listed\n" << output;
      EXPECT_EQ(at->second.times, 1) << name << "\n" << output;
    }
    // The processes, idle: the data bus's waits for the engine's next transfer, the cable's for
    // the chip's interrupt. Nothing else waits there.
    ASSERT_EQ(listed.count("ADMA"), 1u) << output;
    EXPECT_EQ(listed.at("ADMA").pended, std::vector<std::string>{"MSDB"}) << output;
    EXPECT_EQ(listed.at("KivI").pended, std::vector<std::string>{"KIH"}) << output;
    EXPECT_EQ(output.find("Error installing MSDB handler process."), std::string::npos) << output;
  }
}

}  // namespace
