// The printer set-up library against the installation's printer ("PS File", Wine's PostScript
// driver): the orientation the printer is set to, device modes with an orientation merged in by
// the driver, and the answers for a printer that does not exist.
#include <windows.h>

#include "platform/host/brask/brask.h"
#include "platform/host/pcsetup/printer_setup.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

class BraskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(PrinterSetup()); }
};

TEST_F(BraskTest, OrientationIsThePrintersOwn) {
  // The installation's printer prints portrait unless asked otherwise.
  EXPECT_EQ(brask_GetOrientation(-1, kPrinterName), kBraskPortrait);
  EXPECT_EQ(brask_GetOrientation(kBraskLandscape, kPrinterName), kBraskPortrait);
}

TEST_F(BraskTest, DeviceModeCarriesTheOrientationAsked) {
  struct Case {
    int asked;
    short expected;
  };
  // 0 and 7 are no orientation: the printer's own (portrait) stays.
  for (const Case c : {Case{kBraskLandscape, DMORIENT_LANDSCAPE},
                       Case{kBraskPortrait, DMORIENT_PORTRAIT}, Case{0, DMORIENT_PORTRAIT},
                       Case{7, DMORIENT_PORTRAIT}}) {
    DEVMODEA* mode = brask_GetDevMode(kPrinterName, c.asked);
    ASSERT_NE(mode, nullptr) << c.asked;
    EXPECT_EQ(mode->dmOrientation, c.expected) << c.asked;
    EXPECT_NE(mode->dmFields & DM_ORIENTATION, 0u) << c.asked;
    EXPECT_STREQ(reinterpret_cast<const char*>(mode->dmDeviceName), kPrinterName) << c.asked;
    // The driver accepts it: an information context made with it has the orientation's shape.
    HDC ic = CreateICA("wineps.drv", kPrinterName, kPrinterPort, mode);
    ASSERT_NE(ic, nullptr) << c.asked;
    const int width = GetDeviceCaps(ic, HORZRES);
    const int height = GetDeviceCaps(ic, VERTRES);
    if (c.expected == DMORIENT_LANDSCAPE) {
      EXPECT_GT(width, height) << c.asked;
    } else {
      EXPECT_LT(width, height) << c.asked;
    }
    DeleteDC(ic);
    brask_ReleaseDevMode(mode);
  }
}

TEST_F(BraskTest, UnknownPrinterGivesNothing) {
  for (const char* device : {"No Such Printer", ""}) {
    EXPECT_EQ(brask_GetOrientation(-1, device), -1) << device;
    EXPECT_EQ(brask_GetOrientation(kBraskLandscape, device), kBraskLandscape) << device;
    EXPECT_EQ(brask_GetDevMode(device, kBraskLandscape), nullptr) << device;
  }
  EXPECT_EQ(brask_GetDevMode(nullptr, kBraskPortrait), nullptr);
  brask_ReleaseDevMode(nullptr);  // a null mode is let go quietly
}

}  // namespace
