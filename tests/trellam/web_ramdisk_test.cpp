// The RAM disk command: the volume "/www/" with its three folders, and its failures traced.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/kernel/io.h"
#include "tests/trellam/trellam_fixture.h"
#include "trellam/web_ramdisk.h"

namespace {

using WebRamDisk = TrellamTest;

TEST_F(WebRamDisk, MakesTheVolumeWithItsFoldersAndTracesASecondMake) {
  EXPECT_EQ(ramdisk(), OS_OK);
  std::vector<std::string> folders = osDirList("/www/");
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"diagFiles", "textFiles", "upgrade"}));
  EXPECT_EQ(osPathAbsolute("x"), "/www/x") << "/www/ is the current directory";
  FILE* file = osFopen("/www/diagFiles/TaskList.txt", "w");
  ASSERT_NE(file, nullptr) << "the pages' folder takes files";
  std::fclose(file);
  EXPECT_TRUE(trellamFakeLog().traces.empty());

  // Made once per start: a second make finds the volume and its folders there.
  EXPECT_EQ(ramdisk(), OS_ERROR);
  EXPECT_TRUE(trellamFakeTraced("error: creating DOS file system\n"));
  EXPECT_TRUE(osFileExists("/www/diagFiles/TaskList.txt")) << "the volume is left as it was";
}

}  // namespace
