// How the update tool ends: a failed exit shows its code and pauses (a console window opened for
// the run stays readable) before the process ends.
#pragma once

// Ends the program with `code`; any code but 0 first prints "Exit code = %d.  Pausing %d seconds
// before exit." and waits the settings' exit.pauseSeconds.
[[noreturn]] void pellixExit(int code);
