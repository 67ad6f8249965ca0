// The display window: one at a time, created in the shell's MDI client or a plain parent, sized
// to at least its type's minimum, closed by its type (a failing close keeps it), fitted on
// resize, the Stop button's command, and painting by type.
#include <windows.h>

#include <string>
#include <vector>

#include "host/orlatek/display_window.h"
#include "host/orlatek/text_display.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

// This is the outer size, borders included, while clientSize leaves them out.
SIZE windowSize(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

SIZE clientSize(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

std::string classOf(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Every test starts and ends with no display and the ops of the types it changed restored.
class DisplayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = &DisplayShellGet();
    DisplayParent = DisplayParentDefault;
    // The array is indexed by the type itself, 1 to 7, which leaves element 0 unused.
    for (uint16_t type = 1; type <= 7; ++type) saved_[type] = DisplayTypeOpsGet(type);
  }
  void TearDown() override {
    // The original ops go back before the close, so that a display left open is closed by its
    // type's own function and not by one a test entered. The panes are destroyed after it, because
    // destroying a parent also destroys its children.
    for (uint16_t type = 1; type <= 7; ++type) DisplayTypeOpsSet(type, saved_[type]);
    EXPECT_EQ(DisplayClose(), 0);
    DisplayParent = DisplayParentDefault;
    DisplayStopRequest = nullptr;
    for (HWND pane : panes_) DestroyWindow(pane);
    MessagesPump();
  }
  HWND pane(int width, int height) {
    panes_.push_back(PlainParentCreate(width, height));
    return panes_.back();
  }

  const DisplayShell* shell_ = nullptr;
  DisplayTypeOps saved_[8];
  std::vector<HWND> panes_;
};

TEST_F(DisplayWindowTest, DefaultParentIsTheShellsMdiClient) {
  EXPECT_EQ(DisplayParentDefault, shell_->mdiClient);
  const HWND saved = cpv_hMDIClientWnd;
  // The argument is only a fallback: the frame becomes the default parent while the MDI client
  // handle is null, and the client is chosen again once the handle is back.
  cpv_hMDIClientWnd = nullptr;
  DisplayParentDefaultSet(shell_->frame);
  EXPECT_EQ(DisplayParentDefault, shell_->frame);
  cpv_hMDIClientWnd = saved;
  DisplayParentDefaultSet(shell_->frame);
  EXPECT_EQ(DisplayParentDefault, shell_->mdiClient);
  EXPECT_EQ(DisplayParent, shell_->mdiClient);
}

TEST_F(DisplayWindowTest, TextDisplayOpensAsMdiChildFillingTheClientAndClosesByType) {
  const SIZE area = clientSize(shell_->mdiClient);
  ASSERT_EQ(TextDisplayOpen(kDisplayTextStatus), 0);
  HWND window = DisplayWindow;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetParent(window), shell_->mdiClient);
  EXPECT_EQ(classOf(window), kDisplayClassName);
  EXPECT_EQ(DisplayType, kDisplayTextStatus);
  // The window keeps its type in the first word of its extra bytes, and DisplayType holds the same
  // value for the current display.
  EXPECT_EQ(GetWindowWord(window, 0), kDisplayTextStatus);
  EXPECT_TRUE(IsWindowVisible(window));
  char title[32] = "";
  GetWindowTextA(window, title, sizeof title);
  EXPECT_STREQ(title, "Text");
  const SIZE size = windowSize(window);
  EXPECT_EQ(size.cx, area.cx);
  EXPECT_EQ(size.cy, area.cy);
  EXPECT_NE(TextDisplayLines, nullptr);

  // Only one display at a time: the next opener closes this one first.
  ASSERT_EQ(DisplayClose(), 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(DisplayWindow, nullptr);
  EXPECT_EQ(DisplayType, kDisplayNone);
  // Closing by type also gives up the lines of the text display, not just its window.
  EXPECT_EQ(TextDisplayLines, nullptr);
  ASSERT_EQ(TextDisplayOpen(kDisplayTextPage), 0);
  EXPECT_EQ(GetWindowWord(DisplayWindow, 0), kDisplayTextPage);
  DisplayCloseQuiet();
  EXPECT_EQ(DisplayWindow, nullptr);
  EXPECT_EQ(DisplayType, kDisplayNone);
  // Nothing open: nothing to do.
  EXPECT_EQ(DisplayClose(), 0);
}

// The size is the larger of the type's minimum (in 8 x 16 pixel cells) and the parent's area; a
// plain parent's child carries the type as its id.
TEST_F(DisplayWindowTest, CreatedSizeIsTheMinimumOrTheParentsArea) {
  // Width and height are decided separately. The ramp needs 41 x 8 = 328 by 12 x 16 = 192 pixels,
  // so in a parent of 100 x 500 it takes the minimum width and the parent's height, 328 x 500.
  struct Case {
    uint16_t type;
    int minColumns, minLines;
    int parentWidth, parentHeight;
    int width, height;
  };
  const Case cases[] = {
      {kDisplaySpectrum, 30, 15, 100, 50, 240, 240},
      {kDisplaySpectrum, 30, 15, 400, 300, 400, 300},
      {kDisplayRamp, 41, 12, 100, 500, 328, 500},
      {kDisplayTextStatus, 10, 1, 60, 10, 80, 16},
      {kDisplayCapture, 20, 12, 500, 100, 500, 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    HWND parent = pane(c.parentWidth, c.parentHeight);
    HWND window = DisplayWindowCreate(parent, "Display", c.minColumns, c.minLines, c.type);
    ASSERT_NE(window, nullptr);
    // Creating a window sets DisplayType but leaves DisplayWindow to the caller. DisplayClose
    // works on DisplayWindow, so it must be stored first.
    DisplayWindow = window;
    EXPECT_EQ(DisplayType, c.type);
    EXPECT_EQ(GetParent(window), parent);
    EXPECT_EQ(GetDlgCtrlID(window), c.type);
    EXPECT_EQ(GetWindowWord(window, 0), c.type);
    EXPECT_TRUE(IsWindowVisible(window));
    const SIZE size = windowSize(window);
    EXPECT_EQ(size.cx, c.width);
    EXPECT_EQ(size.cy, c.height);
    // Types without a close of their own (none is entered here) only lose their window.
    DisplayTypeOpsSet(c.type, DisplayTypeOps{});
    ASSERT_EQ(DisplayClose(), 0);
    EXPECT_FALSE(IsWindow(window));
  }
}

TEST_F(DisplayWindowTest, FitRaisesTheAreaToTheTypesMinimum) {
  // The fit uses minimums of its own, since the windows are created with 0 x 0 cells. A spectrum
  // asked to fit 100 x 100 becomes 240 x 240. Type 0 and type 8 have no minimum and take the given
  // size as it is.
  struct Case {
    uint16_t type;
    int width, height;
    int fittedWidth, fittedHeight;
  };
  const Case cases[] = {
      {kDisplaySpectrum, 100, 100, 240, 240},  {kDisplaySpectrum, 700, 500, 700, 500},
      {kDisplayRamp, 100, 100, 328, 192},      {kDisplayTextStatus, 20, 5, 80, 16},
      {kDisplayTextPage, 300, 200, 300, 200},  {kDisplayCapture, 10, 10, 160, 192},
      {kDisplayDynamicRamp, 10, 300, 240, 300}, {kDisplayNone, 10, 5, 10, 5},
      {8, 12, 7, 12, 7},
  };
  HWND parent = pane(1000, 800);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    HWND window = DisplayWindowCreate(parent, "Display", 0, 0, c.type);
    ASSERT_NE(window, nullptr);
    // Moved away from the origin first, so the checks below show that the fit also puts the window
    // back to 0, 0.
    MoveWindow(window, 5, 5, 50, 50, FALSE);
    DisplayWindowFit(window, c.width, c.height);
    RECT r{};
    GetWindowRect(window, &r);
    // GetWindowRect gives screen coordinates. Both corners are converted to the parent's client
    // area before they are compared.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right - r.left, c.fittedWidth);
    EXPECT_EQ(r.bottom - r.top, c.fittedHeight);
    DestroyWindow(window);
  }
  // The windows were destroyed directly and not through DisplayClose, so the type left by the last
  // creation is reset by hand.
  DisplayType = kDisplayNone;
}

int layoutCalls = 0;
int layoutWidth = 0;
int layoutHeight = 0;
void layoutRecord(HWND, int width, int height) {
  ++layoutCalls;
  layoutWidth = width;
  layoutHeight = height;
}

TEST_F(DisplayWindowTest, FitLeavesTheProfileDisplayToItsOwnLayout) {
  HWND parent = pane(1000, 800);
  // The profile display is given a layout function, and the fit passes the area on to it without
  // moving the window itself.
  DisplayTypeOps ops;
  ops.layout = layoutRecord;
  DisplayTypeOpsSet(kDisplayProfile, ops);
  HWND window = DisplayWindowCreate(parent, "Profile Scan", 0, 0, kDisplayProfile);
  ASSERT_NE(window, nullptr);
  DisplayWindow = window;
  MoveWindow(window, 5, 5, 50, 50, FALSE);
  // Creating and moving the window may already have called the layout, so counting starts just
  // before the fit.
  layoutCalls = 0;
  DisplayWindowFit(window, 640, 480);
  EXPECT_EQ(layoutCalls, 1);
  EXPECT_EQ(layoutWidth, 640);
  EXPECT_EQ(layoutHeight, 480);
  EXPECT_EQ(windowSize(window).cx, 50);
  // Without a layout entered nothing moves.
  DisplayTypeOpsSet(kDisplayProfile, DisplayTypeOps{});
  DisplayWindowFit(window, 640, 480);
  EXPECT_EQ(windowSize(window).cx, 50);
}

int closeStatus = 0;
int closeCalls = 0;
// Stands in for a type's close function. On success it must destroy the window itself, and on
// failure it leaves the window alone and returns the chosen status.
int closeByType() {
  ++closeCalls;
  if (closeStatus == 0) return DisplayWindowDestroy(DisplayWindow);
  return closeStatus;
}

TEST_F(DisplayWindowTest, FailingCloseKeepsTheDisplayForALaterRetry) {
  DisplayTypeOps ops;
  ops.close = closeByType;
  DisplayTypeOpsSet(kDisplayCapture, ops);
  HWND window = DisplayWindowCreate(DisplayParent, "Capture", 20, 12, kDisplayCapture);
  ASSERT_NE(window, nullptr);
  DisplayWindow = window;

  closeCalls = 0;
  closeStatus = 8502;
  EXPECT_EQ(DisplayClose(), 8502);
  EXPECT_EQ(DisplayWindow, window);
  EXPECT_EQ(DisplayType, kDisplayCapture);

  // The quiet form drops the failure, an error object included, and still keeps the display.
  const int openBefore = err_OpenCount();
  // The status is now an error object and not a plain number. The quiet close has to close it, or
  // the count taken just before would be one higher.
  closeStatus = err_PushError(0, 8503, "Printing or plotting output problem.");
  ASSERT_TRUE(err_IsErrorObject(closeStatus));
  DisplayCloseQuiet();
  EXPECT_EQ(err_OpenCount(), openBefore);
  EXPECT_EQ(DisplayWindow, window);
  EXPECT_EQ(closeCalls, 2);

  closeStatus = 0;
  // The third attempt succeeds with the same window, so the earlier failures left the display in a
  // state that can still be closed.
  EXPECT_EQ(DisplayClose(), 0);
  EXPECT_EQ(closeCalls, 3);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(DisplayWindow, nullptr);
  EXPECT_EQ(DisplayType, kDisplayNone);
}

TEST_F(DisplayWindowTest, DestroyOutsideTheMdiClientReportsAFailure) {
  HWND parent = pane(200, 200);
  HWND window = DisplayWindowCreate(parent, "Text", 10, 1, kDisplayTextPage);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(DisplayWindowDestroy(window), 0);
  EXPECT_FALSE(IsWindow(window));
  // The handle no longer names a window, so the second call reports 8500 and not success.
  EXPECT_EQ(DisplayWindowDestroy(window), 8500);
  DisplayType = kDisplayNone;
}

int stopRequests = 0;
void stopRequest() { ++stopRequests; }

TEST_F(DisplayWindowTest, StopButtonIsDisabledAndAsksTheTuneGraphToStop) {
  HWND parent = pane(600, 400);
  // The second pass runs without a stop function: the button must still be disabled, and nothing
  // is called.
  for (bool graphState : {true, false}) {
    SCOPED_TRACE(graphState);
    HWND window = DisplayWindowCreate(parent, "Profile Scan", 0, 0, kDisplayProfile);
    ASSERT_NE(window, nullptr);
    HWND stop = CreateWindowA("BUTTON", "Stop", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 4, 4, 60,
                              24, window, reinterpret_cast<HMENU>(1), GetModuleHandleA(nullptr),
                              nullptr);
    ASSERT_NE(stop, nullptr);
    stopRequests = 0;
    DisplayStopRequest = graphState ? stopRequest : nullptr;
    // The click makes the button send its WM_COMMAND with id 1 to the display window.
    SendMessageA(stop, BM_CLICK, 0, 0);
    MessagesPump();
    EXPECT_FALSE(IsWindowEnabled(stop));
    EXPECT_EQ(stopRequests, graphState ? 1 : 0);
    // Another command is not the Stop button.
    EnableWindow(stop, TRUE);
    // The same button handle is sent with id 2. The command is recognised by its id, so the button
    // stays enabled and no further stop is requested.
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), reinterpret_cast<LPARAM>(stop));
    EXPECT_TRUE(IsWindowEnabled(stop));
    EXPECT_EQ(stopRequests, graphState ? 1 : 0);
    DestroyWindow(window);
  }
  DisplayType = kDisplayNone;
}

struct PaintCall {
  RECT rect;
  int cellWidth;
  int lineHeight;
  int printing;
  COLORREF text;
  COLORREF background;
};
std::vector<PaintCall> paints;
int paintRecord(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing) {
  // The colours are read inside the painter because the device context is valid only during the
  // paint call.
  paints.push_back({rect, cellWidth, lineHeight, printing, GetTextColor(dc), GetBkColor(dc)});
  return 1;
}

TEST_F(DisplayWindowTest, PaintCallsThePainterOfTheTypeAndATypeWithoutOneNothing) {
  HWND parent = pane(500, 400);
  DisplayTypeOps ops;
  ops.paint = paintRecord;
  DisplayTypeOpsSet(kDisplaySpectrum, ops);
  DisplayTypeOpsSet(kDisplayCapture, DisplayTypeOps{});
  struct Case {
    uint16_t type;
    size_t calls;
  };
  // Type 9 lies outside the types with ops, so it also covers a number that has no entry.
  for (const Case c : {Case{kDisplaySpectrum, 1}, Case{kDisplayCapture, 0}, Case{9, 0}}) {
    SCOPED_TRACE(c.type);
    paints.clear();
    HWND window = DisplayWindowCreate(parent, "Display", 30, 15, c.type);
    ASSERT_NE(window, nullptr);
    MessagesPump();
    // Paints caused by creating and showing the window are dropped. UpdateWindow then sends
    // WM_PAINT directly, so exactly one paint is counted.
    paints.clear();
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    ASSERT_EQ(paints.size(), c.calls);
    // The area must be marked as painted even without a painter, since Windows would otherwise
    // keep producing WM_PAINT and MessagesPump would not run out of messages.
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));
    if (c.calls == 1) {
      RECT client{};
      GetClientRect(window, &client);
      EXPECT_TRUE(EqualRect(&paints[0].rect, &client));
      EXPECT_EQ(paints[0].cellWidth, 8);
      EXPECT_EQ(paints[0].lineHeight, 16);
      EXPECT_EQ(paints[0].printing, 0);
      EXPECT_EQ(paints[0].text, RGB(255, 255, 255));
      EXPECT_EQ(paints[0].background, RGB(0, 0, 0));
    }
    DestroyWindow(window);
  }
  DisplayType = kDisplayNone;
}

TEST(DcWhiteOnBlack, SelectsWhitePenWhiteTextBlackBackground) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  // The context is first given other colours and a black pen, so the values checked below can only
  // come from the call.
  SetTextColor(dc, RGB(1, 2, 3));
  SetBkColor(dc, RGB(4, 5, 6));
  SelectObject(dc, GetStockObject(BLACK_PEN));
  DcWhiteOnBlackSet(dc);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(WHITE_PEN));
  EXPECT_EQ(GetTextColor(dc), RGB(255, 255, 255));
  EXPECT_EQ(GetBkColor(dc), RGB(0, 0, 0));
  DeleteDC(dc);
}

}  // namespace
