#!/usr/bin/env bash
# Builds and starts the PC's instrument control program (orlatek.exe, instance 1, under Wine on
# $DISPLAY) against a simulated controller: one it starts beside it, or a running one.
#
#   bash tools/run-host.sh [--lan HOST:PORT] [--instrument PRESET] [--host-type N]
#
#   --lan HOST:PORT       a controller that runs already (its LAN session server); none is started
#   --instrument PRESET   the instrument of the controller started here (default quill-turbo):
#                         heron-1d, heron-1c, heron-1b, heron-1a, quill or quill-turbo
#   --host-type N         the installation's host type 0 to 4 (default 4 on a Heron, else 3)
#
# Everything it keeps lies in build/run-host/: its own Wine prefix (made on the first run), the
# controller's state folder and log (controller.log), and the I/O logs of the program's run. The
# data system's installation (pcsetup.exe) is made again at each start, for the controller's port.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

lan=""
preset="quill-turbo"
hostType=""
while [ $# -gt 0 ]; do
  case "$1" in
    --lan) lan=${2:?--lan wants HOST:PORT}; shift 2 ;;
    --instrument) preset=${2:?--instrument wants a preset}; shift 2 ;;
    --host-type) hostType=${2:?--host-type wants 0 to 4}; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "run-host.sh: unknown option $1 (--help lists them)" >&2; exit 2 ;;
  esac
done
if [ -z "${DISPLAY:-}" ]; then
  echo "run-host.sh: no \$DISPLAY to show the program on" >&2
  exit 2
fi
case "$preset" in heron*) defaultType=4 ;; *) defaultType=3 ;; esac
hostType=${hostType:-$defaultType}
pump=turbo
[ "$preset" = quill ] && pump=diff

bash tools/setup-packages.sh
# Configure only a folder that has never been configured (as tools/run.sh does).
if [ ! -f build/CMakeCache.txt ] ||
   { [ ! -f build/build.ninja ] && [ ! -f build/Makefile ]; }; then
  generatorOption=(-G Ninja)
  if [ -f build/CMakeCache.txt ]; then generatorOption=(); fi
  echo "run-host.sh: configuring the build folder build/ . . ."
  cmake -S . -B build "${generatorOption[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "run-host.sh: building the controller and the PC side . . ."
cmake --build build -j "$(nproc)" --target controller winelib

loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
here=$root/build/run-host
mkdir -p "$here"
export WINEPREFIX=$here/prefix WINELOADER=$loader WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:--all}
# The I/O system's DLLs are found along the Windows PATH; the run's logs go to this folder.
export WINEPATH="Z:$root/build/winelib/dlls" HOST_RUN_DIR=$here
if [ ! -f "$here/prefix.made" ]; then
  echo "run-host.sh: making the Wine prefix build/run-host/prefix (once) . . ."
  sh cmake/make_wine_prefix.sh "$loader" "$server" "$WINEPREFIX" "$here/prefix.made"
fi

controllerPid=""
cleanup() {
  "$server" -k 2>/dev/null || true
  if [ -n "$controllerPid" ]; then
    exec 3>&- || true  # the controller ends with its standard input
    for _ in $(seq 50); do kill -0 "$controllerPid" 2>/dev/null || break; sleep 0.1; done
    kill "$controllerPid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "$lan" ]; then
  log=$here/controller.log
  fifo=$here/controller.in
  rm -f "$fifo"
  mkfifo "$fifo"
  echo "run-host.sh: starting a controller ($preset), its output in build/run-host/controller.log"
  build/controller/controller --state "$here/board" --instrument "$preset" --lan-port 0 \
    --telnet-port 0 --web-port 0 --ftp-port 0 --no-portmap --no-console <"$fifo" >"$log" 2>&1 &
  controllerPid=$!
  exec 3>"$fifo"  # held open: the controller runs until it is closed
  port=""
  for _ in $(seq 600); do
    port=$(sed -n 's/.*LAN session server on [0-9.]* port \([0-9]*\).*/\1/p' "$log" | head -1)
    [ -n "$port" ] && break
    kill -0 "$controllerPid" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "run-host.sh: the controller did not announce its LAN server" >&2
    exit 1
  fi
  lan=127.0.0.1:$port
fi
echo "run-host.sh: the controller's LAN server is $lan"

# The installation for this controller: made again, so its link names this port.
windows=$WINEPREFIX/drive_c/windows
rm -f "$windows/XDVQUOR.INI" "$WINEPREFIX/drive_c/ZQQUOR/ORLATEK.INI" \
      "$WINEPREFIX/drive_c/ZQQUOR/MSCONF1.INI"
build/winelib/platform/host/pcsetup/pcsetup.exe --lan "$lan" --host-type "$hostType" \
  --pump "$pump" >"$here/pcsetup.log"
echo "run-host.sh: starting orlatek.exe 1 on $DISPLAY (type commands in its command line)"
build/winelib/host/orlatek/orlatek.exe 1
