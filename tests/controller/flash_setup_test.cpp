// The flash disk's set-up at each start keeps what an update left: a module image or start-up
// script the board carried and then lost on purpose stays lost (a half-done update leaves the
// board unable to load it), while an image that differs from the build's is still replaced and
// a board that never carried a file is given it.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/controller/controller_run.h"
#include "tests/platform/host_file.h"

namespace {

const std::string NO_SCRIPT = "--script /flash/NOSCRIPT";

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FlashSetup : public ControllerRunTest {
 protected:
  std::string flash(const std::string& name) const { return dir_ + "/board/flash/" + name; }
};

TEST_F(FlashSetup, RemovedFilesStayRemovedAndChangedImagesAreReplaced) {
  runOk(NO_SCRIPT, "");
  for (const char* name : {"vexo.o", "frontpanel.o", "trellam.o", "STARTUP"}) {
    EXPECT_EQ(fileText(flash(name)), fileText(std::string(CONTROLLER_MODULES "/") + name)) << name;
  }
  EXPECT_EQ(fileText(dir_ + "/board/flash-carried"), "STARTUP\nfrontpanel.o\ntrellam.o\nvexo.o\n");

  // An update cleared the flash disk and sent only part of its files; one image differs.
  std::filesystem::remove(flash("vexo.o"));
  std::filesystem::remove(flash("STARTUP"));
  std::ofstream(flash("trellam.o")) << "instrument module image\nname trellam.o\ndigest 00\n";
  std::string output = runOk("", "ld < /flash/vexo.o\n");
  EXPECT_NE(output.find("cannot open start-up script '/flash/STARTUP'"), std::string::npos)
      << output;
  EXPECT_NE(output.find("ld: cannot open '/flash/vexo.o'\n"), std::string::npos) << output;
  EXPECT_NE(output.find("/flash/trellam.o replaced by the image of this build"), std::string::npos)
      << output;
  EXPECT_FALSE(std::filesystem::exists(flash("vexo.o")));
  EXPECT_FALSE(std::filesystem::exists(flash("STARTUP")));
  EXPECT_EQ(fileText(flash("trellam.o")), fileText(CONTROLLER_MODULES "/trellam.o"));

  // The update's files arrive later: they are kept, and the board loads them again.
  std::filesystem::copy_file(CONTROLLER_MODULES "/vexo.o", flash("vexo.o"));
  output = runOk(NO_SCRIPT, "ld < /flash/vexo.o\n");
  EXPECT_NE(output.find("value = 0 = 0x0\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("ld: "), std::string::npos) << output;
  EXPECT_EQ(output.find("replaced by the image"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(flash("STARTUP")));
}

TEST_F(FlashSetup, FilesTheBoardNeverCarriedAreGiven) {
  // A board from before the record: it carried only its own script.
  std::filesystem::create_directories(dir_ + "/board/flash");
  std::ofstream(flash("STARTUP")) << "sysBspRev\n";
  const std::string output = runOk("", "");
  EXPECT_NE(output.find("sysBspRev\nvalue = \""), std::string::npos) << output;
  EXPECT_EQ(fileText(flash("STARTUP")), "sysBspRev\n") << "a script of the board's own stays";
  EXPECT_EQ(fileText(flash("vexo.o")), fileText(CONTROLLER_MODULES "/vexo.o"));
  EXPECT_EQ(fileText(dir_ + "/board/flash-carried"), "STARTUP\nfrontpanel.o\ntrellam.o\nvexo.o\n");
}

}  // namespace
