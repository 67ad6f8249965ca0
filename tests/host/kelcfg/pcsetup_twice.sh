#!/bin/sh
# pcsetup run again over an installation (host_run made it for the controller it started) keeps
# every file and folder as it was, even with other options.
set -e
pcsetup="$1"
drive="$WINEPREFIX/drive_c"
settings=$(find "$drive/windows" -maxdepth 1 -iname xdvquor.ini)
test -n "$settings" || { echo "no XDVQUOR.INI"; exit 1; }
grep -q "^Link1=KIV,$INSTR_LAN" "$settings" || { echo "the link is not the controller's"; exit 1; }
grep -q "^Pump = turbo" "$drive/ZQQUOR/MSCONF1.INI" || { echo "not a turbo pump"; exit 1; }
test -d "$drive/ORLATEK/TUNE" && test -d "$drive/ORLATEK/DATA"
state() { (cd "$drive" && find ZQQUOR ORLATEK -print | sort && md5sum "$settings" ZQQUOR/*); }
before=$(state)
"$pcsetup" --lan 10.0.0.9:111 --host-type 0 --pump diff > pcsetup.out
after=$(state)
test "$before" = "$after" || { echo "the second run changed the installation"; exit 1; }
test "$(grep -c "^pcsetup: kept" pcsetup.out)" -eq 12 || { cat pcsetup.out; exit 1; }
! grep -q "^pcsetup: \(made\|added\)" pcsetup.out || { cat pcsetup.out; exit 1; }
echo "pcsetup: a second run kept everything"
