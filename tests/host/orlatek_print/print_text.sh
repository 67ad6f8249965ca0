# Checks of print_text.mac's kept jobs (run in the run folder; ghostscript is gs, or $GS).
set -e
GS=${GS:-gs}
# Each job replaces the port's file whole: it ends with the job's own %%EOF line, with nothing
# left over from a longer job before it.
for f in ./*.ps; do
  [ "$(grep -v '^[[:space:]]*$' "$f" | tail -n 1 | tr -d '\r')" = "%%EOF" ] || {
    echo "$f does not end with its job's %%EOF" >&2
    exit 1
  }
done
# Every job is a PostScript program that renders without an error.
for f in ./*.ps; do
  "$GS" -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage "$f" >/dev/null 2>&1 || {
    echo "$f does not render" >&2
    exit 1
  }
done
text() { "$GS" -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- "$1"; }
fail() { echo "print_text: $*" >&2; exit 1; }

[ "$(grep -c '^%%Page:' two.ps)" = 1 ] || fail "the two lines are not on one page"
text two.ps > two.txt
grep -q 'First printed line' two.txt || fail "no first line"
grep -q 'Second printed line' two.txt || fail "no second line"
# The first line lies above the second.
[ "$(grep -n 'First printed line' two.txt | cut -d: -f1)" -lt \
  "$(grep -n 'Second printed line' two.txt | cut -d: -f1)" ] || fail "lines out of order"
text one.ps > one.txt
grep -q 'Only line' one.txt || fail "no line with the defaults"
! grep -q 'printed line' one.txt || fail "a finished job's lines came back"
# Going offline ended the kept job: the file is whole.
[ "$(grep -c '^%%Page:' offline.ps)" = 1 ] || fail "offline.ps is not one page"
grep -q '^%%EOF' offline.ps || fail "the job left open was not ended"
text offline.ps > offline.txt
grep -q 'Left open until offline' offline.txt || fail "no line in the ended job"
# The jobs are left beside the test's build files for people.
if [ -n "$UIDRIVER_SNAPSHOTS" ]; then cp ./*.ps "$UIDRIVER_SNAPSHOTS"/; fi
