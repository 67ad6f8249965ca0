// The acquisition monitor's send. The conversion of a definition into the engine's block is not
// here yet: the send only forwards to the sender installed with aeAcqMonForwardTo.
#include "firmware/engine/ae_monitor.h"

#include <atomic>

namespace {
std::atomic<AEAcqMonSender> forwardTo{nullptr};
}  // namespace

void aeAcqMonForwardTo(AEAcqMonSender sender) { forwardTo = sender; }

int32_t AE_UpdateAcqMonParameters(const AcqMonParams* def, uint8_t zeroAnalogOutFirst) {
  const AEAcqMonSender sender = forwardTo.load();
  return sender != nullptr ? sender(def, zeroAnalogOutFirst) : 0;
}
