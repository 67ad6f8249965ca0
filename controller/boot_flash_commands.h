// Test-control shell commands of the boot-flash model, beside the device-log commands:
// `bootFlashKnob "name", value` sets one of the model's knobs (accessUs, programUs, sectorEraseUs,
// chipEraseUs, eraseNeverEnds, stuckOffset, stuckBits, slowProgramming, programmingIgnored; an
// unknown name prints an error and returns -1), `bootFlashLogShow` prints every write cycle the
// chips logged, one line "bootflash ACTION OFFSET VALUE LANES SECTOR" (offset, value and lanes in
// hex), then "bootflash end", and `bootFlashBusWrite offset, value` writes one word through the
// boot chip select at the byte offset into the window, as firmware does (for tests that drive the
// chips from the shell).
#pragma once

// Registers the commands in the shell's symbol table. OS_OK, or OS_ERROR on a name clash.
int controllerBootFlashSymbolsAdd();
