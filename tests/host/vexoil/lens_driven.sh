#!/bin/sh
# Whether a lens table drove a lens during a scan, from the MS electronics' write log ("time
# opcode data register" per line): a pass's start writes the mass DAC (opcode 24) and, at the
# same moment, the lens, whose word differs between passes at different masses.
awk '$2 == "24" { t = $1; next }
     $1 == t { w[$3] = 1 }
     { t = "" }
     END { n = 0; for (k in w) n++; if (n < 2) print "no lens driven at the passes"; exit n < 2 }' "$1"
