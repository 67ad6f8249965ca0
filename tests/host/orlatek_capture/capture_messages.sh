#!/bin/sh
# After capture.mac: the graphics-off capture put "CAPTURE Done." and then the file's "Done.".
grep -A1 -x '\[0\] CAPTURE Done\.' messages.log | sed -n 2p | grep -qx '\[0\] Done\.'
