// Shell commands that send one command to the firmware through a connection of their own and
// print the answer: tqq / tqquery print the reply always, tqw / tqwrite only when there is one;
// both print the error text when it is not empty. Context: the shell task.
#pragma once

int tqq(const char* command);
int tqquery(const char* command);
int tqw(const char* command);
int tqwrite(const char* command);
