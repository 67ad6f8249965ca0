// The shell command that makes the web server's RAM disk "/www/" with its folders.
//
// Context: task (the shell's); run once, before the server needs its files.
#pragma once

// Makes the RAM disk and the folders textFiles, diagFiles and upgrade in it, leaving "/www/" the
// current directory. Failures to make the device or the volume are traced and the command goes
// on. The result of the last folder's creation (OS_OK / OS_ERROR).
int ramdisk();
