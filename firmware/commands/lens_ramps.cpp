// The LENS root's ramp table: LENS:TBL:DEF builds the session's ramp into the engine's lens-ramp
// table of its edit signal (a lens of two linked parameters as two ramps, the second derived
// through the link and clipped to its parameter's limits), LENS:TBL:CLR clears that table.
#include <cmath>
#include <string>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/lens_root.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/hard_parm.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

namespace {

constexpr uint16_t LENS_MAX_POINTS = LENS_MAX_NUMBERS / 2;

const char* nameOr(const char* name) { return name != nullptr ? name : ""; }

}  // namespace

int lensClipRamp(const float points[], uint16_t count, float low, float high, float out[]) {
  int n = 0;
  // The limit is checked before every point goes in, so an overlong result never writes past
  // the end of out.
  auto append = [&](double mass, double value) {
    if (n + 2 > LENS_MAX_NUMBERS) return false;
    out[n++] = static_cast<float>(mass);
    out[n++] = static_cast<float>(value);
    return true;
  };
  // Where a stretch beyond a limit ends at the line's crossing of it: the stretch's last point
  // moves there. Before any output point (the polyline began outside the range) there is no
  // stretch: the ramp starts at that crossing.
  auto endStretch = [&](double mass, double limit) {
    if (n > 0) {
      out[n - 2] = static_cast<float>(mass);
      return true;
    }
    return append(mass, limit);
  };
  const uint16_t pairs = (count > LENS_MAX_NUMBERS ? LENS_MAX_NUMBERS : count) / 2;
  for (uint16_t i = 0; i < pairs; ++i) {
    const double m = points[2 * i];
    const double y = points[2 * i + 1];
    const uint16_t previous = i > 0 ? i - 1 : 0;
    const double mp = points[2 * previous];
    const double yp = points[2 * previous + 1];
    // The mass at which the straight segment from the previous point reaches the limit (the
    // points lie on opposite sides of it, so y differs from yp).
    auto crossing = [&](double limit) {
      if (m == mp) return mp;
      return mp + (limit - yp) / ((y - yp) / (m - mp));
    };
    bool fits = true;
    if (y > high) {
      if (yp > high) {
        if (n > 0) out[n - 2] = static_cast<float>(m);  // the stretch at the limit goes on
      } else {
        if (yp < low) fits = endStretch(crossing(low), low);
        fits = fits && append(crossing(high), high) && append(m, high);
      }
    } else if (y < low) {
      if (yp < low) {
        if (n > 0) out[n - 2] = static_cast<float>(m);
      } else {
        if (yp > high) fits = endStretch(crossing(high), high);
        fits = fits && append(crossing(low), low) && append(m, low);
      }
    } else {
      if (yp > high) fits = endStretch(crossing(high), high);
      if (yp < low) fits = endStretch(crossing(low), low);
      fits = fits && append(m, y);
    }
    if (!fits) return -1;
  }
  return n;
}

int32_t appendRampDefinition(Parm* lens, uint16_t count, const float points[]) {
  const uint16_t signal = CurrentEditSignal();
  const uint16_t levels = (count > LENS_MAX_NUMBERS ? LENS_MAX_NUMBERS : count) / 2;
  float masses[LENS_MAX_POINTS] = {};
  float values[LENS_MAX_POINTS] = {};
  for (uint16_t i = 0; i < levels; ++i) {
    masses[i] = points[2 * i];
    values[i] = static_cast<float>(unaliasedParmValue(lens, points[2 * i + 1]));
  }
  Parm* base = unaliasedParm(lens);
  if (base->type == PARM_AGGREGATE) {
    // An aggregate is ramped through its simple hardware part, named like it with "_".
    const std::string simpleName = std::string(base->mnemonic) + "_";
    Parm* simple = parmMnemonicPtr(simpleName.c_str());
    if (simple == nullptr) {
      errorRaise(ERR_DATA_OUT_OF_RANGE,
                 "Attempt to ramp aggregate parameter without simple HW basis.");
    }
    base = simple;
  }
  if (base->type == PARM_HARD && base->hard.bus == BUS_MSE &&
      base->hard.mse.dacType == DAC_SWORD_SIGN_MAG) {
    // A sign/magnitude DAC cannot pass through 0 in a ramp; zeros keep whichever sign is set.
    int sign = 0;
    for (uint16_t i = 0; i < levels; ++i) {
      const int own = values[i] > 0.0f ? 1 : (values[i] < 0.0f ? -1 : 0);
      if (own == 0) continue;
      if (sign != 0 && own != sign) {
        errorRaise(ERR_DATA_OUT_OF_RANGE, "Attempt to ramp sign/magnitude DAC through 0.");
      }
      sign = own;
    }
  }
  OPCWord opcode{};
  hardParmDacOpc(&opcode, base);
  return AEAppendLinearRamp(signal, base, levels, masses, values, &opcode);
}

int16_t ms_lens_tbl_def(PyxUserInfo* list) {
  LensUserInfo* session = lensSession(list);
  if (session->rampFunction != 0) errorRaise(ERR_SYSTEM, "Unknown lens ramp function.");
  if (lensParms->lensTableLock) return hap_OK;
  const uint16_t count =
      session->funcParmCount < LENS_MAX_NUMBERS ? session->funcParmCount : LENS_MAX_NUMBERS;
  Parm* base = session->rampLens != nullptr ? unaliasedParm(session->rampLens) : nullptr;
  const uint16_t kind = base != nullptr ? base->link.kind : LINK_SLOPE;
  // The statuses of the appends are the engine interface's; its errors are posted already.
  if (kind == LINK_NONE || kind == LINK_SAME || kind == LINK_PASSIVE) {
    appendRampDefinition(session->rampLens, count, session->funcParms);
  } else if (kind == LINK_X) {
    const ParmLink& link = base->link;
    Parm* first = parmGetPtr(link.xName);
    Parm* second = parmGetPtr(link.yName);
    appendRampDefinition(first, count, session->funcParms);
    const uint16_t signal = CurrentEditSignal();
    const float scale = static_cast<float>(parmOnValueSS(signal, parmGetPtr(link.slopeName)));
    const float offset = static_cast<float>(parmOnValueSS(signal, parmGetPtr(link.offsetName)));
    float derived[LENS_MAX_NUMBERS] = {};
    const uint16_t numbers = count - count % 2;
    for (uint16_t i = 0; i < numbers; i += 2) {
      derived[i] = session->funcParms[i];
      derived[i + 1] = scale * session->funcParms[i + 1] + offset;
    }
    // The range follows the polarity the first two points were given with.
    const bool positive = (numbers >= 2 && session->funcParms[1] > 0.0f) ||
                          (numbers >= 4 && session->funcParms[3] > 0.0f);
    const float low = positive ? 0.0f : static_cast<float>(parmMinValueSS(signal, second));
    const float high = positive ? static_cast<float>(parmMaxValueSS(signal, second)) : 0.0f;
    float clipped[LENS_MAX_NUMBERS] = {};
    const int clippedCount = lensClipRamp(derived, numbers, low, high, clipped);
    if (clippedCount < 0) {
      errorRaise(ERR_DATA_OUT_OF_RANGE,
                 "Ramp of %s caused too many %s ramp segments after limit clipping.",
                 nameOr(link.sameName), nameOr(link.yName));
    }
    appendRampDefinition(second, static_cast<uint16_t>(clippedCount), clipped);
  } else if (kind == LINK_OFFSET) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Can't ramp linked offset parameters.");
  }
  AEUpdateRampTable();
  return hap_OK;
}

int16_t ms_lens_tbl_clr(PyxUserInfo*) {
  if (lensParms->lensTableLock) return hap_OK;
  AEClearRampTable(CurrentEditSignal());
  return hap_OK;
}
