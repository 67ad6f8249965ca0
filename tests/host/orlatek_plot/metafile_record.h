// What a painter left in an enhanced metafile, read back record by record: its line segments and
// texts, each with the mapping and text alignment in force when it was drawn, and its fills.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct Mapping {
  int mode = MM_TEXT;
  POINT windowOrigin{0, 0};
  SIZE windowExtent{1, 1};
  POINT viewportOrigin{0, 0};
  SIZE viewportExtent{1, 1};

  bool operator==(const Mapping& o) const {
    return mode == o.mode && windowOrigin.x == o.windowOrigin.x &&
           windowOrigin.y == o.windowOrigin.y && windowExtent.cx == o.windowExtent.cx &&
           windowExtent.cy == o.windowExtent.cy && viewportOrigin.x == o.viewportOrigin.x &&
           viewportOrigin.y == o.viewportOrigin.y && viewportExtent.cx == o.viewportExtent.cx &&
           viewportExtent.cy == o.viewportExtent.cy;
  }
};

// The pen in force: its style (PS_SOLID ...) and colour; a stock pen by its colour.
struct PenSeen {
  int style = PS_SOLID;
  COLORREF colour = RGB(0, 0, 0);
  int rop2 = R2_COPYPEN;
};

struct Segment {
  POINT from;
  POINT to;
  Mapping mapping;
  PenSeen pen;
};

struct TextSeen {
  std::string text;
  POINT at;
  UINT align;
  Mapping mapping;
  COLORREF colour = RGB(0, 0, 0);
  std::string face;  // the selected font's face name and height ("" and 0: the DC's own)
  int height = 0;
};

struct PolylineSeen {
  std::vector<POINT> points;
  Mapping mapping;
  PenSeen pen;
};

struct Recording {
  std::vector<Segment> segments;
  std::vector<TextSeen> texts;
  std::vector<RECT> fills;  // device rectangles of the fills (BitBlt records)
  std::vector<Mapping> mappings;  // every mapping set, in order (after each change)
  std::vector<PolylineSeen> polylines;
};

// Runs `paint` on an enhanced-metafile DC (reference: the screen), with `prepare` first (for
// example a font), and reads the records back.
Recording MetafileRecord(const std::function<void(HDC)>& paint);

// The segments drawn under a mapping equal to `m`.
std::vector<Segment> SegmentsUnder(const Recording& r, const Mapping& m);
