# Checks of print_spectrum.mac's kept jobs (run in the run folder; ghostscript is gs, or $GS).
. "$(dirname "$0")/print_jobs.sh"
pages() { grep -c '^%%Page:' "$1"; }
body() { sed -n '/^%%Page:/,/^%%PageTrailer/p' "$1"; }
fail() { echo "print_spectrum: $*" >&2; exit 1; }

for f in spectrum spectrum_given cut exact narrow landscape landscape_given; do
  [ "$(pages $f.ps)" = 1 ] || fail "$f.ps is not one page"
done
text spectrum.ps > spectrum.txt
grep -q 'Scan: 50.00 - 650.00' spectrum.txt || fail "no scan header"
grep -Eq 'Base: +6[89]\.[0-9][0-9]' spectrum.txt || fail "no base peak 69 in the header"
# The mass axis is labelled in the scan's range.
grep -Eq '(^|[^0-9.])(100|200|300|400|500|600)([^0-9.]|$)' spectrum.txt || fail "no mass labels"
# A width past the page's edge prints as the width up to the edge; a narrower one does not.
body cut.ps > cut.body
body exact.ps > exact.body
body narrow.ps > narrow.body
cmp -s cut.body exact.body || fail "width 1 at x 0.05 is not printed as width 0.95"
! cmp -s exact.body narrow.body || fail "width 0.8 printed as width 0.95"
# The default fractions: height 0.5 on the portrait page, 0.7 on the landscape page (more than 1.75
# times as many columns as lines).
body spectrum.ps > spectrum.body
body spectrum_given.ps > spectrum_given.body
cmp -s spectrum.body spectrum_given.body || fail "the portrait default is not 0.05, 0.2, 0.9, 0.5"
body landscape.ps > landscape.body
body landscape_given.ps > landscape_given.body
cmp -s landscape.body landscape_given.body || fail "the landscape default is not 0.05, 0.2, 0.9, 0.7"
grep -q '^%%Orientation: Portrait' spectrum.ps || fail "spectrum.ps is not portrait"
grep -q '^%%Orientation: Landscape' landscape.ps || fail "ORIENTPR 2 did not print landscape"
# The jobs are left beside the test's build files for people.
if [ -n "$UIDRIVER_SNAPSHOTS" ]; then cp ./*.ps "$UIDRIVER_SNAPSHOTS"/; fi
