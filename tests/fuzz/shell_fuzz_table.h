// The symbol table the shell fuzz targets run lines against: harmless entries of every parameter
// and result kind the shell passes (a function of ten parameters, one that throws, one that gives
// nothing) and an int, a double and a short text variable. Nothing else is in the table, so a
// fuzzed line can call nothing but these.
#pragma once

// Empties the shell's table and adds the entries; traps when one cannot be added.
void shellFuzzTableInstall();
// Traps unless the text variable still ends inside its buffer.
void shellFuzzTableCheck();
