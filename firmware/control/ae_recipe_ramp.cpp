// The parameter ramp of the engine's last recipe.
#include "firmware/control/ae_recipe_ramp.h"

#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_change.h"
#include "firmware/core/parm_list.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_timer.h"

// Runs a linear ramp: each step queues the new value, applies it, sleeps, then executes the last
// recipe once, so that the scan sees the value after its settling time. The linked parameter goes
// into the same list and is applied together with the main one. A raised error leaves the loop at
// once and becomes the return value.
int32_t AEExecuteLastRecipeRamp(Parm* parm, uint32_t stepDelayUsec, double start,
                                double increment, int16_t nSteps, Parm* linkedParm, double slope,
                                double offset, double linkedMin, double linkedMax) {
  const int32_t status = CatchLongJump([&] {
    double value = start;
    for (int16_t step = 0; step < nSteps; ++step) {
      ParmList list;
      parmListInit(&list);
      parmValueQueueSS(&list, 0, parm, value, 1);
      if (linkedParm != nullptr) {
        // With slope 2, offset 1 and limits 0 to 5, a value of 3 gives 7, which is cut to 5.
        double linked = slope * value + offset;
        if (linked < linkedMin) linked = linkedMin;
        if (linked > linkedMax) linked = linkedMax;
        parmValueQueueSS(&list, 0, linkedParm, linked, 1);
      }
      parmValueQueueSetSS(&list, 0,
                          {.setActual = true, .force = true, .enable = true, .noteRecipe = true});
      delayUsec(stepDelayUsec);
      AEExecuteLastRecipeSub(0, 0, 1);
      msFault faults;
      internalFaultQuery(&faults, 0, 0, 0);
      // A fault ends the ramp but is not a raised error, so the function still returns 0.
      if (!msFaultIsZero(&faults)) break;
      value += increment;
    }
  });
  if (status != 0)
    postError(ERR_SYSTEM, "Error executing Acquisition Engine ramp recipe = %d", status);
  return status;
}
