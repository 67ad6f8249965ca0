// The acquisition monitor as the rest of the engine interface calls it: the send of one monitor
// definition (the engine's monitor block and the IOB output modes it implies).
//
// Context: the caller's task; the engine exchange serialises the sends.
#pragma once

#include <cstdint>

struct AcqMonParams;

// Converts the definition and sends it when it differs from the block last sent, then sets the
// IOB output modes (with zeroAnalogOutFirst the analog output goes to 0.0 first). 0 or the
// failing status. The hold-off release calls it with the parked group and flag.
int32_t AE_UpdateAcqMonParameters(const AcqMonParams* def, uint8_t zeroAnalogOutFirst);

// Until the definitions are converted here, AE_UpdateAcqMonParameters only forwards to this
// sender (null: nothing is sent, 0).
using AEAcqMonSender = int32_t (*)(const AcqMonParams* def, uint8_t zeroAnalogOutFirst);
void aeAcqMonForwardTo(AEAcqMonSender sender);
