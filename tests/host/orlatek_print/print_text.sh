# Checks of print_text.mac's kept jobs (run in the run folder; ghostscript is gs, or $GS).
. "$(dirname "$0")/print_jobs.sh"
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
