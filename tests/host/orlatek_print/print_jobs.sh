# Sourced by the check scripts of kept print jobs (run in the run folder; ghostscript is gs, or
# $GS): every job stands whole in its file and renders; text FILE gives a job's text.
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
