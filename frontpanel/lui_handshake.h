// The host menu's run-method, run-sequence and run-tune screens: the front panel asks the host
// through vexo's transmit mailbox which method, sequence or tune file is current, shows it, and on
// Yes/Select asks the host to run it. The host's answers arrive in the receive mailbox, which the
// status task copies into LUIQuorvistReply; these screens poll that text under LUICSReply_sem.
// All run in the button task; only it sends requests, so one is outstanding at a time.
#pragma once

// The value each screen showed last: "n/a", "reading...", the host's value or "error".
extern char LUICurrentMethod[41];
extern char LUICurrentSequence[41];
extern char LUICurrentTune[41];

// The screen of host menu item 1 (method), 2 (sequence) or 3 (tune). Returns once it has moved
// the navigation on, or at once with the item still current when the host does not hold the
// instrument, a vent or pump-down runs, or the lock went away while the screen waited.
void LUIHostRequestScreen(int item);
