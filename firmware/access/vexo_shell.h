// Shell commands that send one command to the firmware through a connection of their own and
// print the answer: tqq / tqquery print the reply always, tqw / tqwrite only when there is one;
// both print the error text when it is not empty. 0 when the command reached the firmware; -1
// with the reason printed when it could not (the firmware stopped or not started, no connection).
// Context: the shell task.
#pragma once

int tqq(const char* command);
int tqquery(const char* command);
int tqw(const char* command);
int tqwrite(const char* command);
