#!/bin/sh
# Whether the ion focus followed the dynamic ramp during the ramped scan and was left alone by the
# scan after the ramp was disabled, from the MS electronics' write log ("time opcode data
# register" per line, opcode and data in hexadecimal). A pass's start writes the mass DAC (opcode
# 24) and, at the same moment, every ramped lens: the ion focus is opcode 10.
# Before the first pass the test set the ion focus by hand to 40, 200 and 120: the last three ion
# focus writes there are the words of the ramp's two flat levels (40 below 100 amu, 200 above 400
# amu) and of the focus's own value. The ramped scan's passes run until the hand-set 21 after the
# ramp was disabled (its word on the line through the two levels' words); no pass after it drives
# the ion focus.
awk '
function hex(s,   i, v) {
  v = 0
  s = tolower(s)
  for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  return v
}
{ t[NR] = $1; op[NR] = $2; d[NR] = hex($3) }
END {
  n = NR
  for (i = 1; i < n; i++) start[i] = (op[i] == "24" && op[i + 1] == "10" && t[i + 1] == t[i])
  first = 0
  for (i = 1; i < n && first == 0; i++) if (start[i]) first = i
  if (first == 0) { print "no pass drove the ion focus"; exit 1 }
  k = 0
  for (i = 1; i < first; i++) if (op[i] == "10") hand[++k] = d[i]
  if (k < 3) { print "no hand-set ion focus words before the scan"; exit 1 }
  low = hand[k - 2]; high = hand[k - 1]; own = hand[k]
  if (low == high || own == low || own == high) { print "the hand-set words are not distinct"; exit 1 }
  w21 = low + (21 - 40) * (high - low) / 160
  marker = 0
  for (i = first + 2; i <= n && marker == 0; i++) {
    if (op[i] == "10" && !(i > 1 && start[i - 1]) && d[i] - w21 <= 1 && w21 - d[i] <= 1) marker = i
  }
  if (marker == 0) { print "no hand-set 21 after the ramped scan"; exit 1 }
  lo = low < high ? low : high; hi = low < high ? high : low
  passes = 0; atLow = 0; atHigh = 0; bad = 0
  for (i = first; i < marker; i++) {
    if (!start[i]) continue
    w = d[i + 1]
    passes++
    if (w == low) atLow++
    if (w == high) atHigh++
    if (w < lo || w > hi) { bad++; printf "pass at %s: ion focus word %d outside %d..%d\n", t[i], w, lo, hi }
    # The same mass DAC word drives the same focus word.
    if (d[i] in seen && seen[d[i]] != w) { bad++; printf "mass word %d drove %d and %d\n", d[i], seen[d[i]], w }
    seen[d[i]] = w
  }
  later = 0
  for (j = marker + 1; j <= n; j++) {
    if (op[j] == "24") later++
    if (j < n && start[j]) { bad++; printf "the disabled ramp drove the ion focus at %s\n", t[j] }
  }
  printf "ramped scan: %d passes, %d at 40 (word %d), %d at 200 (word %d), own value word %d; after: %d mass DAC writes\n", passes, atLow, low, atHigh, high, own, later
  if (bad > 0) exit 1
  if (atLow == 0 || atHigh == 0) { print "the passes did not reach both levels of the ramp"; exit 1 }
  if (later == 0) { print "no scan after the ramp was disabled"; exit 1 }
}' "$1"
