// The instrument context under Wine, in a prefix that pcsetup installed for a Quill (host type 3,
// no CI): instance 1 as installed, and instances 2 and 3 whose settings and configuration files
// each case writes.
#include <windows.h>

#include <string>

#include "platform/host/zarnctx32/zarnctx32.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

const char* const kSettings = "xdvquor.ini";

// Sets a key of [QVS,<n>]; a null value removes it.
void setKey(int n, const char* key, const char* value) {
  std::string section = "QVS,";
  section += std::to_string(n);
  ASSERT_TRUE(WritePrivateProfileStringA(section.c_str(), key, value, kSettings)) << key;
}

void writeFile(const char* path, const std::string& text) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

TEST(InstrContext, InstalledInstance) {
  EXPECT_EQ(ic_GetInstrConfig(1, 4), 1);   // Devices=1
  EXPECT_EQ(ic_GetInstrConfig(1, 15), 0);
  EXPECT_EQ(ic_GetInstrConfig(1, 17), 0);  // a Quill's configuration allows no CI
  EXPECT_EQ(ic_GetInstrConfig(1, 31), 0);
  // An instance the settings do not name has no device.
  EXPECT_EQ(ic_GetInstrConfig(7, 4), IC_NO_INSTRUMENT);
}

TEST(InstrContext, Devices) {
  struct Case {
    const char* devices;  // null: no key
    int item4;
  };
  const Case cases[] = {
      {nullptr, IC_NO_INSTRUMENT},
      {"", IC_NO_INSTRUMENT},
      {"   ", IC_NO_INSTRUMENT},
      {"3", 3},
      {"12b,5", 12},
      {" 7 a , 8", 7},
      {"4B", 4},
      {"65535", 65535},
      {"0", IC_FAILED},
      {"3,0", IC_FAILED},
      {"x", IC_FAILED},
      {"2,,3", IC_FAILED},
      {"2,", IC_FAILED},
      {"2 3", IC_FAILED},
      {"2ab", IC_FAILED},
      {"-2", IC_FAILED},
      {"65536", IC_FAILED},
      {"99999999999", IC_FAILED},
  };
  for (const Case& c : cases) {
    setKey(2, "Devices", c.devices);
    EXPECT_EQ(ic_GetInstrConfig(2, 4), c.item4) << (c.devices ? c.devices : "(none)");
  }
  // A list longer than any first guess of its length is read whole.
  std::string list = "9";
  while (list.size() < 1000) list += ", 10a";
  setKey(2, "Devices", (list + ",x").c_str());
  EXPECT_EQ(ic_GetInstrConfig(2, 4), IC_FAILED);
  setKey(2, "Devices", list.c_str());
  EXPECT_EQ(ic_GetInstrConfig(2, 4), 9);
  setKey(2, "Devices", nullptr);
}

TEST(InstrContext, Flags) {
  struct Case {
    const char* key;
    int item;
    const char* value;  // null: no key
    int expected;
  };
  const Case cases[] = {
      {"Offline", 15, nullptr, 0},     {"Offline", 15, "1", 1},     {"Offline", 15, "0", 0},
      {"Offline", 15, "2", 0},         {"Offline", 15, "yes", 0},   {"PeakProfile", 31, nullptr, 0},
      {"PeakProfile", 31, "1", 1},     {"PeakProfile", 31, "0", 0}, {"PeakProfile", 31, "2", 0},
  };
  for (const Case& c : cases) {
    setKey(2, c.key, c.value);
    const std::string what = std::string(c.key) + "=" + (c.value ? c.value : "(none)");
    EXPECT_EQ(ic_GetInstrConfig(2, c.item), c.expected) << what;
    // Each instance reads its own section only.
    EXPECT_EQ(ic_GetInstrConfig(1, c.item), 0) << what;
  }
  // The two flags are separate keys.
  setKey(2, "Offline", "1");
  setKey(2, "PeakProfile", nullptr);
  EXPECT_EQ(ic_GetInstrConfig(2, 15), 1);
  EXPECT_EQ(ic_GetInstrConfig(2, 31), 0);
  setKey(2, "Offline", nullptr);
}

TEST(InstrContext, CiSourceFromTheConfiguration) {
  writeFile("C:\\ZQQUOR\\HERON.INI", "; a Q700\r\nHostType = 4\r\n");
  writeFile("C:\\ZQQUOR\\QUILLCI.INI", "HostType = 3\r\nCI = 1\r\n");
  writeFile("C:\\ZQQUOR\\HERONEI.INI", "HostType = 4\r\nCI = 0\r\n");
  writeFile("C:\\ZQQUOR\\BROKEN.INI", "HostType = 4\r\nCI = maybe\r\n");
  const int before = err_OpenCount();
  struct Case {
    const char* config;  // the section's Config; null: no key
    int item17;
  };
  const Case cases[] = {
      {"C:\\ZQQUOR\\HERON.INI", 1},
      {"C:\\ZQQUOR\\QUILLCI.INI", 1},
      {"C:\\ZQQUOR\\HERONEI.INI", 0},
      {"C:\\ZQQUOR\\MSCONF1.INI", 0},  // the installed Quill's
      {"C:\\ZQQUOR\\BROKEN.INI", 0},
      {"C:\\ZQQUOR\\NONE.INI", 0},
      {nullptr, 0},  // C:\ZQQUOR\MSCONF2.INI, which is not there
  };
  for (const Case& c : cases) {
    setKey(2, "Config", c.config);
    EXPECT_EQ(ic_GetInstrConfig(2, 17), c.item17) << (c.config ? c.config : "(none)");
  }
  // Without a Config key the instance's own default file counts.
  writeFile("C:\\ZQQUOR\\MSCONF3.INI", "HostType = 4\r\n");
  EXPECT_EQ(ic_GetInstrConfig(3, 17), 1);
  EXPECT_EQ(ic_GetInstrConfig(1, 17), 0);
  // Failed reads leave nothing on the error stack.
  EXPECT_EQ(err_OpenCount(), before);
}

// A section as a person writes it, with blanks around the equals signs.
TEST(InstrContext, HandWrittenSection) {
  char windows[MAX_PATH] = "";
  ASSERT_NE(GetWindowsDirectoryA(windows, sizeof windows), 0u);
  std::string path = windows;
  path += "\\XDVQUOR.INI";
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  const std::string text =
      "\r\n[QVS,5]\r\nDevices = 6 b , 2\r\nOffline = 1\r\nPeakProfile = 1\r\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  ASSERT_EQ(written, text.size());
  EXPECT_EQ(ic_GetInstrConfig(5, 4), 6);
  EXPECT_EQ(ic_GetInstrConfig(5, 15), 1);
  EXPECT_EQ(ic_GetInstrConfig(5, 31), 1);
  EXPECT_EQ(ic_GetInstrConfig(1, 4), 1);  // the installed section is still read
}

TEST(InstrContext, UnknownItems) {
  for (int item : {0, 1, 3, 5, 14, 16, 18, 30, 32, 99, -1})
    EXPECT_EQ(ic_GetInstrConfig(1, item), IC_FAILED) << item;
}

}  // namespace
