// Shell commands that show what the simulated acquisition engine and its MS electronics did, so
// that a test driving a controller process over the LAN can compare the device side with what it
// asked for: `deviceLogMark` remembers where the logs stand, `deviceLogShow "tag"` prints every
// opcode and MS-electronics write since the mark, `engineSendsShow id` the number of frames of one
// command id the engine has taken, `engineBlockShow id, first, count` words of the last block
// it took with that id and `mseWriteLogShow opcode` the MS electronics' whole write log (one
// register's writes, or every one for a negative opcode), and `flashSavesShow` the flash disk's
// saves since the board started. Each print ends with a line "devlog end TAG" ("mse-write end
// N"), or is the one line "devlog sends ID N BOARD_US", "devlog block ID FIRST WORDS..." or
// "devlog flash DISKFLASH FLASHDISK" (the calls of diskFlash and of flashDisk). They read the
// models' and the board's logs only and change nothing.
//
// Logs that a test reads after the controller ended: with CONTROLLER_MSE_LOG naming a file, the
// MS electronics' write log (every output write, and a scan's first mass and lens positions of
// each pass) is written there when the controller ends, one write a line: kernel microseconds,
// register, data (hex) and the register-file register (-1: none). The file appears whole
// (written beside it, then renamed). With CONTROLLER_ENGINE_FRAMES naming a file, the engine
// model's log of the command frames it took: a frame a line, its kernel time in µs, its command
// id and its argument words in hex.
#pragma once

// Registers the commands in the shell's symbol table. OS_OK, or OS_ERROR on a name clash.
int controllerDeviceLogSymbolsAdd();

// Writes the logs that the environment asks for (see above); called once, as the controller ends.
void controllerDeviceLogsWrite();
