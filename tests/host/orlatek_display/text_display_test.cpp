// The text page painted into an enhanced metafile and read back record by record: which texts
// are drawn where, in which font, under which mapping; the repaint of one line's band; and a
// snapshot of the MS status page on the screen for people.
#include <windows.h>

#include <string>
#include <vector>

#include "host/orlatek/display_window.h"
#include "host/orlatek/text_display.h"
#include "platform/host/uidriver/uidriver.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

// Font attributes are copied out of the metafile record by value, since a record can only be read
// while the enumeration callback runs. Height is in logical units, so under the page's mapping a
// height of 1 is one line, not one pixel.
struct FontSeen {
  LONG height;
  LONG weight;
  BYTE pitchAndFamily;
  BYTE charSet;
  BYTE outPrecision;
  BYTE quality;
  LONG escapement;
  LONG orientation;
  std::wstring face;
};

// The position is the reference point as recorded, in logical units: x is a column and y a line
// number while the page's cell mapping is in force.
struct TextSeen {
  std::string text;
  POINT at;
  FontSeen font;
};

// What a painter left in a metafile: the texts with the font selected when each was drawn, and
// the mapping calls in order.
struct Recording {
  std::vector<TextSeen> texts;
  std::vector<int> mapModes;
  std::vector<POINT> viewportOrigins;
  std::vector<SIZE> viewportExtents;
  std::vector<SIZE> windowExtents;
  int fontsCreated = 0;
  int objectsDeleted = 0;
};

// Carried through the enumeration by pointer. Text records don't name their font, so the state
// follows creations and selections to know which font is current when a text arrives.
struct EnumState {
  Recording* recording;
  // Indexed by the metafile's own object index, not by a GDI handle. Indexes of 64 and above are
  // dropped by the bounds checks in recordOne.
  std::vector<FontSeen> byHandle = std::vector<FontSeen>(64);
  FontSeen current{};
};

// Keeps the low byte of each character, which is lossless for the ASCII texts used here. The
// length is passed in because it comes from the record's count, not from a terminator.
std::string narrow(const wchar_t* text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += static_cast<char>(text[i]);
  return out;
}

// Called once per record in drawing order, which is what lets a selection apply to the texts after
// it. Each handled record type is cast to its own structure; the others are passed over.
int CALLBACK recordOne(HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM data) {
  auto* state = reinterpret_cast<EnumState*>(data);
  Recording& r = *state->recording;
  switch (record->iType) {
    case EMR_SETMAPMODE:
      r.mapModes.push_back(static_cast<int>(reinterpret_cast<const EMRSETMAPMODE*>(record)->iMode));
      break;
    case EMR_SETVIEWPORTORGEX: {
      const POINTL p = reinterpret_cast<const EMRSETVIEWPORTORGEX*>(record)->ptlOrigin;
      r.viewportOrigins.push_back({p.x, p.y});
      break;
    }
    case EMR_SETVIEWPORTEXTEX: {
      const SIZEL s = reinterpret_cast<const EMRSETVIEWPORTEXTEX*>(record)->szlExtent;
      r.viewportExtents.push_back({s.cx, s.cy});
      break;
    }
    case EMR_SETWINDOWEXTEX: {
      const SIZEL s = reinterpret_cast<const EMRSETWINDOWEXTEX*>(record)->szlExtent;
      r.windowExtents.push_back({s.cx, s.cy});
      break;
    }
    case EMR_EXTCREATEFONTINDIRECTW: {
      const auto* f = reinterpret_cast<const EMREXTCREATEFONTINDIRECTW*>(record);
      const LOGFONTW& lf = f->elfw.elfLogFont;
      FontSeen seen{lf.lfHeight,       lf.lfWeight,  lf.lfPitchAndFamily,
                    lf.lfCharSet,      lf.lfOutPrecision, lf.lfQuality,
                    lf.lfEscapement,   lf.lfOrientation,  lf.lfFaceName};
      // A later font may reuse the index of a deleted one; overwriting the slot keeps the lookup
      // at the newest font.
      if (f->ihFont < state->byHandle.size()) state->byHandle[f->ihFont] = seen;
      ++r.fontsCreated;
      break;
    }
    case EMR_SELECTOBJECT: {
      const DWORD handle = reinterpret_cast<const EMRSELECTOBJECT*>(record)->ihObject;
      // Stock objects are recorded with the high bit set in their index, so they fail this check
      // and leave the current font unchanged.
      if (handle < state->byHandle.size()) state->current = state->byHandle[handle];
      break;
    }
    case EMR_DELETEOBJECT:
      ++r.objectsDeleted;
      break;
    case EMR_EXTTEXTOUTW: {
      const auto* t = reinterpret_cast<const EMREXTTEXTOUTW*>(record);
      // offString counts bytes from the start of the record, so the addition is done on a byte
      // pointer before the cast to characters.
      const auto* chars = reinterpret_cast<const wchar_t*>(
          reinterpret_cast<const BYTE*>(record) + t->emrtext.offString);
      r.texts.push_back({narrow(chars, t->emrtext.nChars),
                         {t->emrtext.ptlReference.x, t->emrtext.ptlReference.y},
                         state->current});
      break;
    }
    // Both forms of the text record are accepted, so the tests don't depend on whether the text
    // was recorded as ANSI or wide characters.
    case EMR_EXTTEXTOUTA: {
      const auto* t = reinterpret_cast<const EMREXTTEXTOUTA*>(record);
      const auto* chars =
          reinterpret_cast<const char*>(reinterpret_cast<const BYTE*>(record) + t->emrtext.offString);
      r.texts.push_back({std::string(chars, t->emrtext.nChars),
                         {t->emrtext.ptlReference.x, t->emrtext.ptlReference.y},
                         state->current});
      break;
    }
    default:
      break;
  }
  // A nonzero value continues the enumeration; 0 would cut the recording short.
  return 1;
}

// Paints the page with TextDisplayDraw into a metafile and reads it back.
Recording paintRecorded(int left, int top, int cellWidth, int lineHeight, int* result) {
  // Without a file name the metafile stays in memory, and without a reference device it takes the
  // display's measures.
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  *result = TextDisplayDraw(dc, left, top, cellWidth, lineHeight);
  // Closing ends the recording and turns the device context into a metafile handle, which must be
  // freed with DeleteEnhMetaFile below.
  HENHMETAFILE file = CloseEnhMetaFile(dc);
  Recording recording;
  EnumState state{&recording};
  // No device context is needed because the callback only reads the records and never plays them.
  EnumEnhMetaFile(nullptr, file, recordOne, &state, nullptr);
  DeleteEnhMetaFile(file);
  return recording;
}

class TextDisplayTest : public ::testing::Test {
 protected:
  // The parent and the large flag are globals that tests change, so each test starts by putting
  // them back.
  void SetUp() override {
    DisplayShellGet();
    DisplayParent = DisplayParentDefault;
    TextLargeFlag = 0;
  }
  void TearDown() override {
    // Runs even when a failed ASSERT left the test early, so a raised flag can't reach the next
    // test. DisplayClose must give 0 here also for tests that opened no page.
    TextLargeFlag = 0;
    EXPECT_EQ(DisplayClose(), 0);
    MessagesPump();
  }
};

TEST_F(TextDisplayTest, PageIsDrawnLineByLineAtCellPositionsInAFixedPitchFont) {
  ASSERT_EQ(TextDisplayOpen(kDisplayTextStatus), 0);
  TextDisplayLineSet(0, 1, "MASS   SPECTROMETER   STATUS");
  TextDisplayLineSet(1, 2, "( See Help -> Troubleshooting )");
  TextDisplayLineSet(3, 1, "RF fault");
  TextDisplayLineSet(5, 7, "");  // a column alone draws nothing
  TextDisplayLineSet(44, 0, "last line");
  int result = 0;
  const Recording r = paintRecorded(12, 30, 8, 16, &result);
  EXPECT_EQ(result, 1);

  struct Expected {
    const char* text;
    LONG column, line;
  };
  const Expected expected[] = {{"MASS   SPECTROMETER   STATUS", 1, 0},
                               {"( See Help -> Troubleshooting )", 2, 1},
                               {"RF fault", 1, 3},
                               {"last line", 0, 44}};
  // Stops the test on a mismatch, because the loop below indexes expected by the number of
  // recorded texts.
  ASSERT_EQ(r.texts.size(), std::size(expected));
  for (size_t i = 0; i < r.texts.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    const TextSeen& t = r.texts[i];
    EXPECT_EQ(t.text, expected[i].text);
    EXPECT_EQ(t.at.x, expected[i].column);
    EXPECT_EQ(t.at.y, expected[i].line);
    // A positive height is a cell height, so one logical unit becomes 16 pixels here.
    EXPECT_EQ(t.font.height, 1);
    EXPECT_EQ(t.font.weight, FW_NORMAL);
    EXPECT_EQ(t.font.pitchAndFamily, 0x31);
    EXPECT_EQ(t.font.charSet, DEFAULT_CHARSET);
    EXPECT_EQ(t.font.outPrecision, OUT_TT_PRECIS);
    EXPECT_EQ(t.font.quality, PROOF_QUALITY);
    EXPECT_EQ(t.font.escapement, 0);
    EXPECT_EQ(t.font.orientation, 0);
    // With no face name the font mapper chooses the face from the other attributes.
    EXPECT_TRUE(t.font.face.empty());
  }
  // One font per line, each deleted after its line.
  EXPECT_EQ(r.fontsCreated, 4);
  // A lower bound only, since the counter takes deletions of any kind of object, not just fonts.
  EXPECT_GE(r.objectsDeleted, 4);

  // One cell per logical unit from the given corner, and the mapping reset afterwards.
  ASSERT_EQ(r.mapModes.size(), 2u);
  // The extents count only in a scalable mode, and the anisotropic one lets width and height scale
  // differently, 8 and 16 pixels per unit here.
  EXPECT_EQ(r.mapModes[0], MM_ANISOTROPIC);
  EXPECT_EQ(r.mapModes[1], MM_TEXT);
  ASSERT_FALSE(r.windowExtents.empty());
  EXPECT_EQ(r.windowExtents[0].cx, 1);
  EXPECT_EQ(r.windowExtents[0].cy, 1);
  ASSERT_FALSE(r.viewportExtents.empty());
  EXPECT_EQ(r.viewportExtents[0].cx, 8);
  EXPECT_EQ(r.viewportExtents[0].cy, 16);
  ASSERT_EQ(r.viewportOrigins.size(), 2u);
  EXPECT_EQ(r.viewportOrigins[0].x, 12);
  EXPECT_EQ(r.viewportOrigins[0].y, 30);
  EXPECT_EQ(r.viewportOrigins[1].x, 0);
  EXPECT_EQ(r.viewportOrigins[1].y, 0);
}

TEST_F(TextDisplayTest, LargeFlagDrawsDoubleHeightBold) {
  ASSERT_EQ(TextDisplayOpen(kDisplayTextPage), 0);
  TextDisplayLineSet(2, 3, "BIG");
  // Set after the line was written: the flag is read when the page is drawn and is not stored with
  // the line.
  TextLargeFlag = 1;
  int result = 0;
  const Recording r = paintRecorded(0, 0, 8, 16, &result);
  ASSERT_EQ(r.texts.size(), 1u);
  EXPECT_EQ(r.texts[0].text, "BIG");
  // Two logical units, so 32 pixels at this line height of 16.
  EXPECT_EQ(r.texts[0].font.height, 2);
  EXPECT_EQ(r.texts[0].font.weight, FW_BOLD);
  EXPECT_EQ(r.texts[0].font.pitchAndFamily, 0x31);
}

// Opens no page and so relies on the previous test's DisplayClose having left TextDisplayLines
// null.
TEST_F(TextDisplayTest, WithoutAPageNothingIsDrawn) {
  ASSERT_EQ(TextDisplayLines, nullptr);
  // Starts at 1 so that the 0 expected below must come from the draw call.
  int result = 1;
  const Recording r = paintRecorded(0, 0, 8, 16, &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(r.texts.empty());
  EXPECT_EQ(TextDisplayLineDraw(0), 0);
  EXPECT_EQ(TextDisplayLineSet(0, 0, "x"), 0);
}

TEST_F(TextDisplayTest, LineSetKeepsEightyCharactersAndRefusesLinesOutsideThePage) {
  ASSERT_EQ(TextDisplayOpen(kDisplayTextPage), 0);
  const std::string longText(120, 'x');
  // Cutting 120 characters down to 80 still counts as success.
  EXPECT_EQ(TextDisplayLineSet(7, 4, longText.c_str()), 1);
  EXPECT_EQ(std::string(TextDisplayLines[7].text), std::string(80, 'x'));
  EXPECT_EQ(TextDisplayLines[7].column, 4);
  // Lines run from 0 to 44, so 45 is the first one past the end.
  for (int n : {-1, 45, 1000}) {
    EXPECT_EQ(TextDisplayLineSet(n, 0, "x"), 0);
    EXPECT_EQ(TextDisplayLineDraw(n), 0);
  }
}

TEST_F(TextDisplayTest, OpenWithoutAWindowGivesCantCreateWindowAndLeavesNothingOpen) {
  DisplayParent = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7ff0));  // no window
  ASSERT_FALSE(IsWindow(DisplayParent));
  EXPECT_EQ(TextDisplayOpen(kDisplayTextStatus), 8501);
  EXPECT_EQ(TextDisplayLines, nullptr);
  EXPECT_EQ(DisplayWindow, nullptr);
  EXPECT_EQ(DisplayType, kDisplayNone);
  DisplayParent = DisplayParentDefault;
}

// The region is in client coordinates; a point inside it still waits to be painted.
bool pending(HRGN region, int x, int y) { return PtInRegion(region, x, y) != FALSE; }

// Repainting one line validates exactly its band, the line's height at n line heights below the
// client top, also when that lies beyond a small window.
TEST_F(TextDisplayTest, LineRepaintValidatesItsBand) {
  ASSERT_EQ(TextDisplayOpen(kDisplayTextStatus), 0);
  HWND window = DisplayWindow;
  // Delivers the paint left over from opening. No messages may be pumped between the invalidation
  // and GetUpdateRgn, since a WM_PAINT would validate the whole window.
  MessagesPump();
  TextDisplayLineSet(3, 1, "three");
  // With the whole client area invalid, whatever is missing from the update region afterwards was
  // validated by TextDisplayLineDraw.
  InvalidateRect(window, nullptr, FALSE);
  EXPECT_EQ(TextDisplayLineDraw(3), 1);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  GetUpdateRgn(window, region, FALSE);
  EXPECT_TRUE(pending(region, 20, 3 * 16 - 1));
  EXPECT_FALSE(pending(region, 20, 3 * 16));
  EXPECT_FALSE(pending(region, 20, 4 * 16 - 1));
  EXPECT_TRUE(pending(region, 20, 4 * 16));
  ValidateRect(window, nullptr);

  // A window four lines high: line 44's band lies below it, nothing inside is validated.
  MoveWindow(window, 0, 0, 400, 4 * 16 + 20, TRUE);
  MessagesPump();
  InvalidateRect(window, nullptr, FALSE);
  EXPECT_EQ(TextDisplayLineDraw(44), 1);
  RECT client{};
  GetClientRect(window, &client);
  ASSERT_LT(client.bottom, 44 * 16);
  GetUpdateRgn(window, region, FALSE);
  EXPECT_TRUE(pending(region, 20, 2));
  EXPECT_TRUE(pending(region, 20, client.bottom - 1));
  DeleteObject(region);
  ValidateRect(window, nullptr);
}

// The MS status page as MSTATUS shows it, left on the screen's snapshot for people to look at.
TEST_F(TextDisplayTest, StatusPageSnapshot) {
  ASSERT_EQ(TextDisplayOpen(kDisplayTextStatus), 0);
  const char* faults[] = {"Multiplier voltage out of range", "Source temperature not ready",
                          "Vacuum gauge off"};
  TextDisplayLineSet(0, 1, "MASS   SPECTROMETER   STATUS");
  TextDisplayLineSet(1, 2, "( See Help -> Troubleshooting )");
  for (int i = 0; i < 3; ++i) TextDisplayLineSet(3 + i, 1, faults[i]);
  InvalidateRect(DisplayWindow, nullptr, TRUE);
  // Paints at once instead of waiting for the queue, so the single-line repaints below land on a
  // finished page.
  UpdateWindow(DisplayWindow);
  // Lines written later are repainted one by one, as the writers do; one in the large font.
  TextDisplayLineSet(6, 1, "Foreline pressure high");
  TextDisplayLineDraw(6);
  TextLargeFlag = 1;
  TextDisplayLineSet(8, 1, "WINDDISP large line");
  TextDisplayLineDraw(8);
  TextLargeFlag = 0;
  MessagesPump();
  Sleep(300);
  MessagesPump();
  // Without this variable no picture is written and the test only exercises the drawing.
  const std::string snapshots = EnvironmentGet("UIDRIVER_SNAPSHOTS");
  if (!snapshots.empty()) {
    EXPECT_TRUE(uidriver::Driver::windowSnapshot(DisplayShellGet().frame,
                                                 snapshots + "/text_display.png"));
  }
}

}  // namespace
