// Kill safety of both stores: a process writing new values into both stores is killed at its
// n-th nonvolatile step, for every n until it runs through; each time the next start recognises
// both stores with all old or all new values, never defaults or a mix, and the independent
// decoder accepts both files.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/temp_state_folder.h"

extern char** environ;

namespace {

// Runs the child program; true when it ended by SIGKILL, false when it exited with 0.
bool runChild(const std::vector<std::string>& args, bool* killed) {
  std::vector<char*> argv;
  std::string program = NV_STORE_CHILD;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  *killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  return *killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::map<std::string, std::string> lines(const std::string& command) {
  std::map<std::string, std::string> fields;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return fields;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t eq = text.find('=');
    if (eq != std::string::npos) fields[text.substr(0, eq)] = text.substr(eq + 1);
  }
  pclose(pipe);
  return fields;
}

TEST(StoreKillSafety, AKillAtEveryStepLeavesEachStoreRecognisedAllOldOrAllNew) {
  TempStateFolder temp;
  const std::string pristine = temp / "pristine";
  bool killed = false;
  ASSERT_TRUE(runChild({pristine, "init"}, &killed));
  ASSERT_FALSE(killed);

  struct Seen {
    int oldValues = 0, newValues = 0;
  } flash, bbram;
  int kills = 0;
  bool ranThrough = false;
  for (int n = 1; n <= 200 && !ranThrough; ++n) {
    SCOPED_TRACE("kill at step " + std::to_string(n));
    const std::string folder = temp / ("run" + std::to_string(n));
    std::filesystem::copy(pristine, folder, std::filesystem::copy_options::recursive);
    ASSERT_TRUE(runChild({folder, "write", std::to_string(n)}, &killed));
    kills += killed;
    ranThrough = !killed;

    // The decoder accepts both files as the current revisions.
    std::map<std::string, std::string> f =
        lines(std::string(PYTHON3) + " " + NV_IMAGE_TOOL + " check-flash " + folder + "/flashregion");
    std::map<std::string, std::string> b =
        lines(std::string(PYTHON3) + " " + NV_IMAGE_TOOL + " check-bbram " + folder + "/bbram");
    EXPECT_EQ(f["@valid"], "1");
    EXPECT_EQ(f["@versionid"], "0x00010016");
    EXPECT_EQ(b["@valid"], "1");
    EXPECT_EQ(b["@versionid"], "0x00010001");

    // The next start recognises both and finds one whole set of values in each.
    std::map<std::string, std::string> r = lines(std::string(NV_STORE_CHILD) + " " + folder + " read");
    EXPECT_EQ(r["flash.recognised"], "1");
    EXPECT_EQ(r["bbram.recognised"], "1");
    const bool flashOld = r["flash.instname"] == "old" && r["flash.mald0"] == "1";
    const bool flashNew = r["flash.instname"] == "new" && r["flash.mald0"] == "2";
    const bool bbramOld = r["bbram.poil_secs"] == "111" && r["bbram.emul_cnts"] == "1";
    const bool bbramNew = r["bbram.poil_secs"] == "222" && r["bbram.emul_cnts"] == "2";
    EXPECT_TRUE(flashOld || flashNew) << r["flash.instname"] << " " << r["flash.mald0"];
    EXPECT_TRUE(bbramOld || bbramNew) << r["bbram.poil_secs"] << " " << r["bbram.emul_cnts"];
    flash.oldValues += flashOld;
    flash.newValues += flashNew;
    bbram.oldValues += bbramOld;
    bbram.newValues += bbramNew;
    if (ranThrough) {
      EXPECT_TRUE(flashNew && bbramNew);
    }
    std::filesystem::remove_all(folder);
  }
  EXPECT_TRUE(ranThrough);
  // The kills fell before, inside and after each store's write-back.
  EXPECT_GT(kills, 20);
  EXPECT_GT(flash.oldValues, 0);
  EXPECT_GT(flash.newValues, 1);
  EXPECT_GT(bbram.oldValues, 1);
  EXPECT_GT(bbram.newValues, 0);
}

}  // namespace
