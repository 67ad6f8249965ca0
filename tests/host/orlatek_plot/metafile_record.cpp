#include "tests/host/orlatek_plot/metafile_record.h"

namespace {

struct EnumState {
  Recording* recording;
  Mapping mapping;
  POINT position{0, 0};
  UINT align = TA_LEFT | TA_TOP;
};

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
    case EMR_LINETO: {
      const POINTL p = reinterpret_cast<const EMRLINETO*>(record)->ptl;
      r.segments.push_back({state->position, {p.x, p.y}, m});
      state->position = {p.x, p.y};
      break;
    }
    case EMR_BITBLT: {
      const auto* b = reinterpret_cast<const EMRBITBLT*>(record);
      r.fills.push_back({b->xDest, b->yDest, b->xDest + b->cxDest, b->yDest + b->cyDest});
      break;
    }
    case EMR_EXTTEXTOUTW: {
      const auto* t = reinterpret_cast<const EMREXTTEXTOUTW*>(record);
      const auto* chars = reinterpret_cast<const wchar_t*>(
          reinterpret_cast<const BYTE*>(record) + t->emrtext.offString);
      r.texts.push_back({narrow(chars, t->emrtext.nChars),
                         {t->emrtext.ptlReference.x, t->emrtext.ptlReference.y}, state->align, m});
      break;
    }
    case EMR_EXTTEXTOUTA: {
      const auto* t = reinterpret_cast<const EMREXTTEXTOUTA*>(record);
      const auto* chars = reinterpret_cast<const char*>(reinterpret_cast<const BYTE*>(record) +
                                                        t->emrtext.offString);
      r.texts.push_back({std::string(chars, t->emrtext.nChars),
                         {t->emrtext.ptlReference.x, t->emrtext.ptlReference.y}, state->align, m});
      break;
    }
    default:
      break;
  }
  if (mappingChanged) r.mappings.push_back(m);
  return 1;
}

}  // namespace

Recording MetafileRecord(const std::function<void(HDC)>& paint) {
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  paint(dc);
  HENHMETAFILE file = CloseEnhMetaFile(dc);
  Recording recording;
  EnumState state{&recording};
  EnumEnhMetaFile(nullptr, file, recordOne, &state, nullptr);
  DeleteEnhMetaFile(file);
  return recording;
}

std::vector<Segment> SegmentsUnder(const Recording& r, const Mapping& m) {
  std::vector<Segment> out;
  for (const Segment& s : r.segments) {
    if (s.mapping == m) out.push_back(s);
  }
  return out;
}
