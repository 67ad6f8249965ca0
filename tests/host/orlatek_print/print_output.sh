# Checks of the print test program's kept jobs (run in the run folder; ghostscript is gs, or $GS): the
# text display's page on paper holds its lines; the parameter sheet holds its panel.
set -e
GS=${GS:-gs}
# Wine's file port writes a job over the previous one without shortening the file: a job ends at
# its first %%EOF line, and what follows is left over from a longer job before it.
for f in ./*.ps; do sed -i '/^%%EOF/q' "$f"; done
# Every job is a PostScript program that renders without an error.
for f in ./*.ps; do
  "$GS" -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage "$f" >/dev/null 2>&1 || {
    echo "$f does not render" >&2
    exit 1
  }
done
text=$("$GS" -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- text_page.ps)
echo "$text" | grep -q 'Text page line' || { echo "print_output: no first line" >&2; exit 1; }
echo "$text" | grep -q 'Fifth line' || { echo "print_output: no fifth line" >&2; exit 1; }
# The parameter sheet: the basic panel's labels, the MS temperature read back, and the line
# printed below it on the same page.
sheet=$("$GS" -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- sheet.ps)
for label in Samples Averages MassGain 'MS Temp' 151 Vacuum 42 'below the sheet'; do
  echo "$sheet" | grep -q "$label" || { echo "print_output: no '$label' on the sheet" >&2; exit 1; }
done
# The jobs are left beside the test's build files for people.
if [ -n "$UIDRIVER_SNAPSHOTS" ]; then cp ./*.ps "$UIDRIVER_SNAPSHOTS"/; fi
