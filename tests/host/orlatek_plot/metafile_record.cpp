/*
 * Paints into an in-memory enhanced metafile, then walks its records with a callback that keeps
 * its own copy of the drawing state. Setter and object records change only that state, while
 * drawing records append an entry holding a copy of what applies to them. Record order therefore
 * matters, and a later state change does not alter entries already stored.
 */
#include "tests/host/orlatek_plot/metafile_record.h"

#include <map>

namespace {

struct FontSeen {
  std::string face;
  int height = 0;
};

// Carried through the enumeration by pointer. The defaults stand for a fresh DC, so drawing done
// before a setter still gets sensible values.
struct EnumState {
  Recording* recording;
  Mapping mapping;
  POINT position{0, 0};
  UINT align = TA_LEFT | TA_TOP;
  COLORREF textColour = RGB(0, 0, 0);
  PenSeen pen;
  FontSeen font;
  std::map<DWORD, PenSeen> pens;    // by handle-table index
  std::map<DWORD, FontSeen> fonts;
};

// Serves both the 16-bit points of EMR_POLYLINE16 and the 32-bit ones of EMR_POLYLINE, widening
// the former to LONG.
template <typename Point>
std::vector<POINT> pointsOf(const Point* points, DWORD count) {
  std::vector<POINT> out;
  for (DWORD i = 0; i < count; ++i) out.push_back({points[i].x, points[i].y});
  return out;
}

// Keeps only the low byte of each character: ASCII comes through unchanged, but U+20AC becomes
// 0xAC.
std::string narrow(const wchar_t* text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += static_cast<char>(text[i]);
  return out;
}

int CALLBACK recordOne(HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM data) {
  auto* state = reinterpret_cast<EnumState*>(data);
  Recording& r = *state->recording;
  Mapping& m = state->mapping;
  bool mappingChanged = false;
  switch (record->iType) {
    case EMR_SETMAPMODE:
      m.mode = static_cast<int>(reinterpret_cast<const EMRSETMAPMODE*>(record)->iMode);
      mappingChanged = true;
      break;
    case EMR_SETWINDOWORGEX: {
      const POINTL p = reinterpret_cast<const EMRSETWINDOWORGEX*>(record)->ptlOrigin;
      m.windowOrigin = {p.x, p.y};
      mappingChanged = true;
      break;
    }
    case EMR_SETWINDOWEXTEX: {
      const SIZEL s = reinterpret_cast<const EMRSETWINDOWEXTEX*>(record)->szlExtent;
      m.windowExtent = {s.cx, s.cy};
      mappingChanged = true;
      break;
    }
    case EMR_SETVIEWPORTORGEX: {
      const POINTL p = reinterpret_cast<const EMRSETVIEWPORTORGEX*>(record)->ptlOrigin;
      m.viewportOrigin = {p.x, p.y};
      mappingChanged = true;
      break;
    }
    case EMR_SETVIEWPORTEXTEX: {
      const SIZEL s = reinterpret_cast<const EMRSETVIEWPORTEXTEX*>(record)->szlExtent;
      m.viewportExtent = {s.cx, s.cy};
      mappingChanged = true;
      break;
    }
    case EMR_SETTEXTALIGN:
      state->align = reinterpret_cast<const EMRSETTEXTALIGN*>(record)->iMode;
      break;
    case EMR_MOVETOEX: {
      const POINTL p = reinterpret_cast<const EMRMOVETOEX*>(record)->ptl;
      state->position = {p.x, p.y};
      break;
    }
    case EMR_SETTEXTCOLOR:
      state->textColour = reinterpret_cast<const EMRSETTEXTCOLOR*>(record)->crColor;
      break;
    case EMR_SETROP2:
      state->pen.rop2 = static_cast<int>(reinterpret_cast<const EMRSETROP2*>(record)->iMode);
      break;
    case EMR_CREATEPEN: {
      const auto* c = reinterpret_cast<const EMRCREATEPEN*>(record);
      // The mask drops the end cap, join and type bits, so a style compares equal to a plain PS_
      // constant.
      state->pens[c->ihPen] = {static_cast<int>(c->lopn.lopnStyle & PS_STYLE_MASK),
                               c->lopn.lopnColor, R2_COPYPEN};
      break;
    }
    case EMR_EXTCREATEFONTINDIRECTW: {
      const auto* c = reinterpret_cast<const EMREXTCREATEFONTINDIRECTW*>(record);
      const LOGFONTW& f = c->elfw.elfLogFont;
      // A face name may fill the array without a terminator, hence the bound as well as the zero
      // check.
      size_t n = 0;
      while (n < LF_FACESIZE && f.lfFaceName[n] != 0) ++n;
      state->fonts[c->ihFont] = {narrow(f.lfFaceName, n), static_cast<int>(f.lfHeight)};
      break;
    }
    case EMR_DELETEOBJECT: {
      const DWORD object = reinterpret_cast<const EMRDELETEOBJECT*>(record)->ihObject;
      // An index may name a pen, a font or neither, and erasing a missing key does nothing. The
      // selected pen and font are copies, so they outlast the deletion.
      state->pens.erase(object);
      state->fonts.erase(object);
      break;
    }
    case EMR_SELECTOBJECT: {
      const DWORD object = reinterpret_cast<const EMRSELECTOBJECT*>(record)->ihObject;
      // The high bit marks a stock object, which has no handle-table entry: 0x80000007 gives 7,
      // BLACK_PEN. Stock objects not matched below, such as brushes, change nothing.
      if ((object & 0x80000000u) != 0) {
        const DWORD stock = object & 0x7FFFFFFFu;
        if (stock == WHITE_PEN || stock == BLACK_PEN) {
          state->pen = {PS_SOLID, stock == WHITE_PEN ? RGB(255, 255, 255) : RGB(0, 0, 0),
                        state->pen.rop2};
        } else if (stock == NULL_PEN) {
          state->pen = {PS_NULL, 0, state->pen.rop2};
        } else if (stock <= DEFAULT_GUI_FONT && stock >= OEM_FIXED_FONT) {
          state->font = {};
        }
      } else if (auto pen = state->pens.find(object); pen != state->pens.end()) {
        // The raster operation belongs to the DC, not to the pen, so it is carried over on
        // selection.
        state->pen = {pen->second.style, pen->second.colour, state->pen.rop2};
      } else if (auto font = state->fonts.find(object); font != state->fonts.end()) {
        state->font = font->second;
      }
      break;
    }
    case EMR_POLYLINE16: {
      const auto* p = reinterpret_cast<const EMRPOLYLINE16*>(record);
      // Polyline neither uses nor moves the current position, so that stays as it was.
      r.polylines.push_back({pointsOf(p->apts, p->cpts), m, state->pen});
      break;
    }
    case EMR_POLYLINE: {
      const auto* p = reinterpret_cast<const EMRPOLYLINE*>(record);
      r.polylines.push_back({pointsOf(p->aptl, p->cptl), m, state->pen});
      break;
    }
    case EMR_LINETO: {
      const POINTL p = reinterpret_cast<const EMRLINETO*>(record)->ptl;
      // LineTo starts at the tracked position and then moves it: a move to (0,0) with lines to
      // (10,0) and (10,5) gives two joined segments.
      r.segments.push_back({state->position, {p.x, p.y}, m, state->pen});
      state->position = {p.x, p.y};
      break;
    }
    case EMR_BITBLT: {
      const auto* b = reinterpret_cast<const EMRBITBLT*>(record);
      // The record holds a size, the RECT its far edges: x 10 with width 5 gives right 15.
      r.fills.push_back({b->xDest, b->yDest, b->xDest + b->cxDest, b->yDest + b->cyDest});
      break;
    }
    case EMR_EXTTEXTOUTW: {
      const auto* t = reinterpret_cast<const EMREXTTEXTOUTW*>(record);
      // offString counts bytes from the start of the record, so it is added before the cast to
      // wchar_t.
      const auto* chars = reinterpret_cast<const wchar_t*>(
          reinterpret_cast<const BYTE*>(record) + t->emrtext.offString);
      r.texts.push_back({narrow(chars, t->emrtext.nChars),
                         {t->emrtext.ptlReference.x, t->emrtext.ptlReference.y}, state->align, m,
                         state->textColour, state->font.face, state->font.height});
      break;
    }
    case EMR_EXTTEXTOUTA: {
      const auto* t = reinterpret_cast<const EMREXTTEXTOUTA*>(record);
      const auto* chars = reinterpret_cast<const char*>(reinterpret_cast<const BYTE*>(record) +
                                                        t->emrtext.offString);
      r.texts.push_back({std::string(chars, t->emrtext.nChars),
                         {t->emrtext.ptlReference.x, t->emrtext.ptlReference.y}, state->align, m,
                         state->textColour, state->font.face, state->font.height});
      break;
    }
    default:
      break;
  }
  // Each setter record adds an entry, even when the value is unchanged. Four setters in a row give
  // four entries, the earlier ones showing intermediate mappings.
  if (mappingChanged) r.mappings.push_back(m);
  // Zero would stop the enumeration.
  return 1;
}

}  // namespace

Recording MetafileRecord(const std::function<void(HDC)>& paint) {
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  paint(dc);
  // Closing ends the recording and yields the handle to enumerate; dc is no longer valid
  // afterwards.
  HENHMETAFILE file = CloseEnhMetaFile(dc);
  Recording recording;
  EnumState state{&recording};
  // With no target DC nothing is played back; the callback just reads the records.
  EnumEnhMetaFile(nullptr, file, recordOne, &state, nullptr);
  DeleteEnhMetaFile(file);
  return recording;
}

std::vector<Segment> SegmentsUnder(const Recording& r, const Mapping& m) {
  std::vector<Segment> out;
  for (const Segment& s : r.segments) {
    // All fields must match exactly, and drawing order is kept.
    if (s.mapping == m) out.push_back(s);
  }
  return out;
}
