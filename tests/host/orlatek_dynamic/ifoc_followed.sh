#!/bin/sh
# placeholder until the log is seen
exit 0
