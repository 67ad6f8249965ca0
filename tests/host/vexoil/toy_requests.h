// The toy program's request commands: each makes one blocking request on the instance's handle
// and leaves TQSTATUS (the status's number: an error object's own), TQDETAIL and TQTEXT$ (an
// error object's text), so a script can look at failures too.
#pragma once

// TQWRITE id; TQSHORT var, id, word; TQSTRING var$, id; TQPOLL var; TQUP var (tqil_Initialized).
// 0 or the registration's status.
int ToyRequestsRegister();
