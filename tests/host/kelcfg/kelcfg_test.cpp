// The configuration library under Wine, in a prefix that pcsetup installed for a Quill with a
// diffusion pump (host_run --controller quill): the library entry's handle reads the file that
// XDVQUOR.INI names, and a bad file fails naming its path and line while the handle keeps what
// it had.
#include <windows.h>

#include <string>

#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

int openHandle() {
  EXPECT_EQ(kelcfg_Register(), 0);
  int h = 0;
  EXPECT_EQ(cp_OpCallByName("KELCFG", 11, &h, nullptr), 0);
  EXPECT_NE(h, 0);
  return h;
}

std::string firmwareName(int h, int index) {
  char name[32] = "";
  int size = sizeof name;
  EXPECT_EQ(kelcfg_GetMSParms(h, 20, index, name, &size), 0);
  return name;
}

void writeFile(const char* path, const std::string& text) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

void setConfig(const char* path) {
  ASSERT_TRUE(WritePrivateProfileStringA("QVS,1", "Config", path, "XDVQUOR.INI"));
}

// The error object's number and text, closed.
std::pair<int, std::string> takeError(int status) {
  EXPECT_TRUE(err_IsErrorObject(status)) << status;
  int number = 0;
  char text[ERR_TEXT_SIZE] = "";
  err_GetError(status, &number, text, sizeof text);
  err_CloseError(status);
  return {number, text};
}

TEST(Kelcfg, ReadsTheInstalledConfiguration) {
  const int h = openHandle();
  ASSERT_EQ(kelcfg_UpdateConfig(h), 0);
  EXPECT_EQ(kelcfg_GetInfo(h, 2, 0, nullptr, nullptr), 3);
  EXPECT_EQ(kelcfg_GetMSInfo(h, 14, 0, nullptr, nullptr), 1);  // pcsetup --pump diff
  EXPECT_EQ(firmwareName(h, 0), "amug");
  double lo = 0, hi = 0;
  EXPECT_EQ(kelcfg_GetMSInfo(h, 8, 0, &lo, &hi), 0);
  EXPECT_LT(lo, hi);
  // The same instance gets the same handle.
  int again = 0;
  cp_OpCallByName("KELCFG", 11, &again, nullptr);
  EXPECT_EQ(again, h);
}

TEST(Kelcfg, FileFailuresNameFileAndLine) {
  const int h = openHandle();
  ASSERT_EQ(kelcfg_UpdateConfig(h), 0);
  const int before = err_OpenCount();

  writeFile("C:\\ZQQUOR\\TYPE4.INI", "; another instrument\r\nHostType = 4\r\n");
  writeFile("C:\\ZQQUOR\\BAD.INI", "HostType = 2\r\n\r\nParam0.Colour = red\r\n");
  writeFile("C:\\ZQQUOR\\BADVALUE.INI", "Pump = diff\r\nParam7.Max = lots\r\n");
  struct Case {
    const char* path;
    int number;
    std::string text;
  };
  const Case cases[] = {
      {"C:\\ZQQUOR\\BAD.INI", KELCFG_BAD_FILE,
       "C:\\ZQQUOR\\BAD.INI:3: unknown key \"Param0.Colour\""},
      {"C:\\ZQQUOR\\BADVALUE.INI", KELCFG_BAD_FILE,
       "C:\\ZQQUOR\\BADVALUE.INI:2: bad value \"lots\" of Param7.Max"},
      {"C:\\ZQQUOR\\NONE.INI", KELCFG_NO_FILE, "C:\\ZQQUOR\\NONE.INI: cannot be read"},
  };
  for (const Case& c : cases) {
    setConfig(c.path);
    const auto [number, text] = takeError(kelcfg_UpdateConfig(h));
    EXPECT_EQ(number, c.number) << c.path;
    EXPECT_EQ(text, c.text);
    // The handle keeps the configuration it had.
    EXPECT_EQ(kelcfg_GetInfo(h, 2, 0, nullptr, nullptr), 3) << c.path;
  }
  EXPECT_EQ(err_OpenCount(), before);

  setConfig("C:\\ZQQUOR\\TYPE4.INI");
  ASSERT_EQ(kelcfg_UpdateConfig(h), 0);
  EXPECT_EQ(kelcfg_GetInfo(h, 2, 0, nullptr, nullptr), 4);
  EXPECT_EQ(firmwareName(h, 15), "osgn");
  setConfig("C:\\ZQQUOR\\MSCONF1.INI");
}

TEST(Kelcfg, UnknownHandle) {
  EXPECT_EQ(kelcfg_UpdateConfig(999), KELCFG_BAD_HANDLE);
  EXPECT_EQ(kelcfg_GetInfo(999, 2, 0, nullptr, nullptr), -1);
  double step = 0;
  EXPECT_EQ(kelcfg_GetMSInfo(999, 9, 0, &step, nullptr), KELCFG_BAD_HANDLE);
}

}  // namespace
