// The program's start-up refusing to start: the configuration editor running, polling switched
// off in the settings, the I/O system's shell failing or its resource manager never ready. Each
// refusal shows its box (answered by the test driver), ends start-up with 0 and leaves no frame.
// Also: the debug viewer is started only from the program's own folder.
#include <windows.h>

#include <cstdio>
#include <string>

#include "host/orlatek/app_start.h"
#include "host/orlatek/app_state.h"
#include "host/orlatek/debug_trace.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/orlatek_frame/program_world.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

constexpr const char* kSettings = "xdvquor.ini";

void specialSet(const char* value) {
  WritePrivateProfileStringA("QVS", "SPECIAL", value, kSettings);
}

// The classes start-up registers, so the next case registers them again.
void classesForget() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  for (const char* name : {"ORLATEK", "TuneIO", "TuneDisp", "Tune Graph"}) {
    UnregisterClassA(name, instance);
  }
}

// Runs start-up while the driver answers the box captioned `caption` and reads its text.
int appInitAnswering(const std::string& caption, std::string* text) {
  uidriver::Driver driver;
  driver.readText(caption, 0xFFFF, text);
  driver.answerMessageBox(caption, IDOK);
  driver.start();
  char runString[] = "1";
  const int started = AppInit(GetModuleHandleA(nullptr), nullptr, runString, SW_SHOW);
  EXPECT_TRUE(driver.finish(60000)) << driver.log();
  return started;
}

class StartupRefusal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char runString[] = "1";
    cp_InitAPI(GetModuleHandleA(nullptr), nullptr, runString);
  }
  void SetUp() override { InstallationWrite(); }
  void TearDown() override {
    specialSet(nullptr);
    standinSet("");
    classesForget();
  }
  static std::string runFolder() {
    char value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("HOST_RUN_DIR", value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string(".");
  }
  // The I/O system stand-ins' settings (iosystem.ini of the run folder).
  static void standinSet(const std::string& text) {
    FILE* f = std::fopen((runFolder() + "/iosystem.ini").c_str(), "w");
    if (f == nullptr) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
};

TEST_F(StartupRefusal, NoPollInAnyCaseStopsPolling) {
  struct Case {
    const char* special;
    int allowed;
  };
  const Case cases[] = {{nullptr, 1}, {"", 1}, {"POLL", 1}, {"NO POLL", 1},
                        {"nopoll", 0}, {"NOPOLL", 0}, {"fast,NoPoll,x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.special != nullptr ? c.special : "(missing)");
    specialSet(c.special);
    if (c.allowed != 0) {
      EXPECT_EQ(PollingAllowed(), 1);
      continue;
    }
    uidriver::Driver driver;
    std::string text;
    driver.readText("MS Instrument", 0xFFFF, &text);
    driver.answerMessageBox("MS Instrument", IDOK);
    driver.start();
    EXPECT_EQ(PollingAllowed(), 0);
    EXPECT_TRUE(driver.finish(60000)) << driver.log();
    EXPECT_EQ(text, "IO System halted due to [QVS] SPECIAL=NOPOLL. Run MS Config to fix.");
  }
}

TEST_F(StartupRefusal, NoPollEndsStartUpWithoutAFrame) {
  specialSet("NoPoll");
  std::string text;
  EXPECT_EQ(appInitAnswering("MS Instrument", &text), 0);
  EXPECT_EQ(text, "IO System halted due to [QVS] SPECIAL=NOPOLL. Run MS Config to fix.");
  EXPECT_EQ(FrameWindow, nullptr);
  EXPECT_EQ(FindWindowA("ORLATEK", nullptr), nullptr) << "the frame made was destroyed";
}

TEST_F(StartupRefusal, TheIoSystemFailingToStartOrNeverReady) {
  struct Case {
    const char* what;
    const char* standin;
  };
  const Case cases[] = {
      // The resource manager names another top window: the shell does not start.
      {"the shell's start fails", "[TALLOR]\nTopWindow=12345\n"},
      // Never ready: given up after 30 s of host time (the virtual clock's, in no real time).
      {"never ready", "[TALLOR]\nReadyAfter=-1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standinSet(c.standin);
    std::string text;
    EXPECT_EQ(appInitAnswering("MS Instrument", &text), 0);
    EXPECT_EQ(text, "Kiv_Top() failed");
    EXPECT_EQ(FrameWindow, nullptr);
    EXPECT_EQ(FindWindowA("ORLATEK", nullptr), nullptr);
    classesForget();
  }
}

TEST_F(StartupRefusal, TheDebugViewerIsLookedForOnlyBesideTheProgram) {
  // A program named ostrel.exe in the current folder (and so found by a search) is not started.
  CreateDirectoryA("C:\\VIEWERTEST", nullptr);
  char windows[MAX_PATH] = "";
  GetWindowsDirectoryA(windows, sizeof windows);
  ASSERT_TRUE(CopyFileA((std::string(windows) + "\\notepad.exe").c_str(),
                        "C:\\VIEWERTEST\\ostrel.exe", FALSE));
  char kept[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof kept, kept);
  SetCurrentDirectoryA("C:\\VIEWERTEST");
  WritePrivateProfileStringA("QVS", "INSTCTLDEBUG", "1", kSettings);
  TraceMaskSet(0);
  DebugViewerStart();
  EXPECT_EQ(TraceMaskSet(0), 0u) << "no viewer started";
  WritePrivateProfileStringA("QVS", "INSTCTLDEBUG", nullptr, kSettings);
  SetCurrentDirectoryA(kept);
}

LRESULT CALLBACK editorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(StartupRefusal, TheConfigurationEditorRunning) {
  WNDCLASSA editorClass{};
  editorClass.lpfnWndProc = editorProc;
  editorClass.hInstance = GetModuleHandleA(nullptr);
  editorClass.lpszClassName = "XDVQUOR TOP";
  RegisterClassA(&editorClass);
  HWND editor = CreateWindowA("XDVQUOR TOP", "MS Config", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(editor, nullptr);
  std::string text;
  EXPECT_EQ(appInitAnswering("MS Instrument", &text), 0);
  EXPECT_EQ(text, "Cannot start MS Top while MS Config is running.");
  EXPECT_EQ(FrameWindow, nullptr);
  EXPECT_EQ(FindWindowA("ORLATEK", nullptr), nullptr);
  DestroyWindow(editor);

  // Without it the same start-up gets past the checks.
  classesForget();
  char runString[] = "1";
  EXPECT_EQ(AppInit(GetModuleHandleA(nullptr), nullptr, runString, SW_SHOW), 1);
  EXPECT_NE(FrameWindow, nullptr);
}

}  // namespace
