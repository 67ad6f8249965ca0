// The front-panel module in the controller, end to end: it loads only after vexo (before it, the
// loader names every missing import), its revision joins CONFIG:INFO:REVS? once it is loaded and
// started as the default script does, and on an instrument without a panel its start starts
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/controller/controller_run.h"

namespace {

const std::string NO_SCRIPT = "--script /flash/NOSCRIPT";

class FrontPanelController : public ControllerRunTest {
 protected:
  // The answers to REVS? in the output, in order: the lines that name the HTTP revision.
  static std::vector<std::string> revisionAnswers(const std::string& output) {
    std::vector<std::string> answers;
    for (size_t at = output.find(",HTTP:"); at != std::string::npos;) {
      const size_t begin = output.rfind('\n', at) + 1;
      const size_t end = output.find('\n', at);
      answers.push_back(output.substr(begin, end - begin));
      at = output.find(",HTTP:", end);
    }
    return answers;
  }
};

TEST_F(FrontPanelController, LoadsOnlyAfterVexoAndThenAnswersItsRevision) {
  const std::string output = runOk(
      "--instrument quill " + NO_SCRIPT,
      "ld < /flash/frontpanel.o\n"
      "ld < /flash/vexo.o\n"
      "vexo_start\n"
      "tqq \"CONFIG:INFO:REVS?\"\n"
      "ld < /flash/frontpanel.o\n"
      "LUImain\n"
      "tqq \"CONFIG:INFO:REVS?\"\n");
  // Before vexo every import is missing, and the loader names them all.
  const std::string refused =
      "unresolved import(s) VexoTaskInit, VexoTaskTerm, VexoCreateNamedConnection, "
      "VexoCreateConnection, VexoParse, VexoGetStatus, VexoSetupEventHook, VexoCloseConnection, "
      "traceMsg, tracePrintf";
  EXPECT_NE(output.find(refused), std::string::npos) << output;

  // Two answers to REVS?: without the module, then with it started.
  const std::vector<std::string> answers = revisionAnswers(output);
  ASSERT_GE(answers.size(), 2u) << output;
  const std::string& before = answers[answers.size() - 2];
  const std::string& after = answers.back();
  EXPECT_EQ(before.find("LUI:"), std::string::npos) << before;
  const std::string field = ",LUI:03.161.20031009";
  ASSERT_GE(after.size(), field.size()) << after;
  EXPECT_EQ(after.substr(after.size() - field.size()), field) << after;
}

TEST_F(FrontPanelController, DefaultScriptOnAHeronStartsNoPanelTask) {
  const std::string output = runOk("", "i\n");
  EXPECT_NE(output.find("ld < /flash/frontpanel.o\nvalue = 0 = 0x0\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("\nLUImain\n"), std::string::npos) << output;
  for (const char* task : {"LUIhndlB", "LUIhndlD", "spi server"})
    EXPECT_EQ(output.find(task), std::string::npos) << task << "\n" << output;
}

}  // namespace
