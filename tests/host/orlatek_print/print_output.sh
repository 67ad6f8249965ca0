# Checks of the print test program's kept jobs (run in the run folder; ghostscript is gs, or $GS): the
# text display's page on paper holds its lines; the parameter sheet holds its panel.
. "$(dirname "$0")/print_jobs.sh"
text=$(text text_page.ps)
echo "$text" | grep -q 'Text page line' || { echo "print_output: no first line" >&2; exit 1; }
echo "$text" | grep -q 'Fifth line' || { echo "print_output: no fifth line" >&2; exit 1; }
# A call without continue finished the kept job first: the next job holds only its own line.
second=$(text second_job.ps)
echo "$second" | grep -q 'second job' || { echo "print_output: no second job's line" >&2; exit 1; }
! echo "$second" | grep -q 'first job' || { echo "print_output: the first job went on" >&2; exit 1; }
# The parameter sheet: the basic panel's labels, the MS temperature read back, and the line
# printed below it on the same page.
sheet=$(text sheet.ps)
for label in Samples Averages MassGain 'MS Temp' 151 Vacuum 42 'below the sheet'; do
  echo "$sheet" | grep -q "$label" || { echo "print_output: no '$label' on the sheet" >&2; exit 1; }
done
# The tune editor's sheet: the instrument's name and the tune file above the panel with its readbacks.
editor=$(text editor_sheet.ps)
for label in 'Instrument: Bench MS 7' 'EDSHEET.U' 'MS Temp' 163 Vacuum 37; do
  echo "$editor" | grep -q "$label" || { echo "print_output: no '$label' on the editor's sheet" >&2; exit 1; }
done
# The jobs are left beside the test's build files for people.
if [ -n "$UIDRIVER_SNAPSHOTS" ]; then cp ./*.ps "$UIDRIVER_SNAPSHOTS"/; fi
