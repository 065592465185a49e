#!/usr/bin/env bash
# The Windows program under Wine, on a private Xvfb + openbox display against a
# local nginx:
#   - start-up to the window shown, the installation current: median of ROUNDS
#     runs on a warm wineserver (the time from starting `wine qlx-launcher.exe`
#     until its 770 x 239 window is viewable);
#   - the peak working set of the launcher's process during one update of a
#     SIZE_MB archive (VmHWM of the process that runs the program: under Wine
#     this counts Wine's own libraries too, so it is an upper bound of the
#     Windows figure);
#   - during that update, how long the window takes to answer: a probe under
#     the same wineserver (bench/windows/answer_probe_win.cpp) sends the window
#     WM_NULL every 5 ms from the moment it appears until the update is recorded
#     and times each reply; the last line is `longest answer <ms> ms`.
# Usage: bench/windows/run.sh [WINDOWS_BUILD] [LINUX_BUILD]
#   WINDOWS_BUILD  a Windows build tree with app/qlx-launcher.exe (default build/windows)
#   LINUX_BUILD    a Linux build tree with mkrar and qlx-publish (default build)
# Env: ROUNDS (default 9), SIZE_MB (default 256). Every process it starts is
# ended by its pid, and each runs under `timeout`.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WIN_BUILD=$(cd "${1:-$ROOT/build/windows}" && pwd)
LINUX_BUILD=$(cd "${2:-$ROOT/build}" && pwd)
ROUNDS=${ROUNDS:-9}
SIZE_MB=${SIZE_MB:-256}
UNRAR_DLL=$(cd "$ROOT/.." && pwd)/shared/vendor/unrar/win32/unrar.dll
EXE=$WIN_BUILD/app/qlx-launcher.exe
MKRAR=$LINUX_BUILD/tools/mkrar/mkrar
PUBLISH=$LINUX_BUILD/tools/publish/qlx-publish
for f in "$EXE" "$MKRAR" "$PUBLISH" "$UNRAR_DLL" "$WIN_BUILD/demo-keys/update-private.pem"; do
  [ -e "$f" ] || { echo "missing: $f" >&2; exit 1; }
done
cache() { sed -n "s/^$1:[A-Z]*=//p" "$WIN_BUILD/CMakeCache.txt"; }
BASE_URL=$(cache QLX_UPDATE_BASE_URL)
STATUS_TOKEN=$(cache QLX_STATUS_TOKEN)
hostport=${BASE_URL#http://}; hostport=${hostport%%/*}
PORT=${hostport##*:}
case "$hostport" in 127.0.0.1:*) ;; *) echo "the Windows build must fetch from 127.0.0.1:PORT, not $BASE_URL" >&2; exit 1 ;; esac

WORK=$(mktemp -d /tmp/qlx-bench-windows.XXXXXX)
GAME=$WORK/game
WWW=$WORK/www
mkdir -p "$GAME" "$WWW/updateqlx" "$WORK/src" "$WORK/nginx"
PIDS=()
cleanup() {
  local p
  # The Wine server ends every process it serves (its own services too), then itself.
  [ -z "${WINEPREFIX:-}" ] || timeout 20 wineserver -k >/dev/null 2>&1 || true
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

cp "$EXE" "$GAME/qlx-launcher.exe"
cp "$UNRAR_DLL" "$GAME/unrar.dll"
i686-w64-mingw32-g++-posix -O1 -static "$ROOT/tests/e2e/stand_in_game_win.cpp" -o "$GAME/TirvaloQLX.exe"
i686-w64-mingw32-g++-posix -O2 -static -municode "$ROOT/bench/windows/answer_probe_win.cpp" -o "$WORK/answer-probe.exe"

publish() {
  "$PUBLISH" --public-key "$WIN_BUILD/demo-keys/update-public.pem" "$WWW/updateqlx" \
    "$WIN_BUILD/demo-keys/update-private.pem" "$STATUS_TOKEN" >/dev/null
}

exec 3< <(timeout 1800 Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
PIDS+=($!)
read -r -t 20 dnum <&3
export DISPLAY=:$dnum
timeout 1800 openbox --sm-disable >/dev/null 2>&1 &
PIDS+=($!)
cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $WORK/nginx/nginx.pid; error_log $WORK/nginx/error.log warn;
events { worker_connections 64; }
http { access_log off; client_body_temp_path $WORK/nginx/body; proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fcgi; uwsgi_temp_path $WORK/nginx/uwsgi; scgi_temp_path $WORK/nginx/scgi;
  server { listen 127.0.0.1:$PORT; root $WWW; } }
CONF
if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$PORT/"; then
  echo "something already listens on 127.0.0.1:$PORT" >&2; exit 1
fi
timeout 1800 nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
PIDS+=($!)

export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
timeout 180 wineboot --init >/dev/null 2>&1 </dev/null
timeout 1800 wineserver -f -p >/dev/null 2>&1 </dev/null &
PIDS+=($!)
sleep 1

now_ms() { date +%s%3N; }
# Runs the launcher until its window is viewable. Leaves LAUNCHER set to the
# process's pid and STARTUP_MS to the milliseconds it took (not printed: in a
# command substitution LAUNCHER would be lost and the launcher never stopped).
start_and_wait_window() {
  local t0 t1 w=""
  t0=$(now_ms)
  timeout 300 wine "$GAME/qlx-launcher.exe" >/dev/null 2>"$WORK/launcher.stderr" </dev/null &
  LAUNCHER=$!
  while [ -z "$w" ]; do
    w=$(xdotool search --onlyvisible --name '^QLX Launcher$' 2>/dev/null | head -1 || true)
    kill -0 "$LAUNCHER" 2>/dev/null || { echo "the launcher ended:" >&2; cat "$WORK/launcher.stderr" >&2; exit 1; }
  done
  t1=$(now_ms)
  WINDOW=$w
  STARTUP_MS=$((t1 - t0))
}
# Ends the launcher as a player does, with a click on its close picture (a
# signal would go to the whole process group, and with it the Wine desktop
# process the launcher may have started: the next run would start it again and
# time a cold start), then waits until its window is off the display (a window
# left behind for a moment would be taken for the next run's).
stop_launcher() {
  local waited=0
  xdotool mousemove --window "$WINDOW" 759 10 click 1 2>/dev/null || true
  while kill -0 "$LAUNCHER" 2>/dev/null && [ "$waited" -lt 200 ]; do sleep 0.05; waited=$((waited + 1)); done
  kill "$LAUNCHER" 2>/dev/null && echo "(the launcher did not end on its close picture: ended by a signal)" >&2
  wait "$LAUNCHER" 2>/dev/null || true
  local tries=0
  while [ -n "$(xdotool search --onlyvisible --name '^QLX Launcher$' 2>/dev/null || true)" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "the launcher's window stayed after its process ended" >&2; exit 1; }
    sleep 0.05
  done
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Start-up with the installation current: one small update, already applied.
mkdir -p "$WORK/src/1" && echo "um" > "$WORK/src/1/um.txt"
(cd "$WORK/src/1" && "$MKRAR" "$WWW/updateqlx/update001.rar" um.txt)
publish
printf '[INFO]\r\nVersao=2\r\n' > "$GAME/Config.ini"
start_and_wait_window; stop_launcher   # warms the wineserver and the page cache
times=()
for _ in $(seq "$ROUNDS"); do
  start_and_wait_window
  times+=("$STARTUP_MS")
  stop_launcher
done
echo "start-up to the window, installation current, warm wineserver ($ROUNDS runs):"
echo "  median $(printf '%s\n' "${times[@]}" | median) ms  (runs: ${times[*]})  goal < 300 ms"

# One update of SIZE_MB: the peak working set of the launcher's process.
mkdir -p "$WORK/src/2"
head -c $((SIZE_MB * 1024 * 1024)) /dev/urandom > "$WORK/src/2/grande.dat"
(cd "$WORK/src/2" && "$MKRAR" "$WWW/updateqlx/update002.rar" grande.dat)
rm -rf "$WORK/src/2"
publish
# The probe waits for the window before the launcher starts, so it times the whole update.
timeout 600 wine "$WORK/answer-probe.exe" "Z:$WORK/probe.stop" >"$WORK/probe.out" 2>&1 </dev/null &
PROBE=$!
PIDS+=($PROBE)
until grep -q '^waiting' "$WORK/probe.out" 2>/dev/null; do
  kill -0 "$PROBE" 2>/dev/null || { echo "the answer probe ended:" >&2; cat "$WORK/probe.out" >&2; exit 1; }
  sleep 0.05
done
start_and_wait_window
PROGRAM=$(pgrep -P "$LAUNCHER" | head -1)   # the process running the program (timeout's child)
peak=0
t0=$(now_ms)
full=$(stat -c %s "$WWW/updateqlx/update002.rar")
downloaded=""
until grep -q '^Versao=3' "$GAME/Config.ini" 2>/dev/null; do
  # When the download ends: the archive is whole.
  size=$(stat -c %s "$GAME/update002.rar" 2>/dev/null || echo gone)
  if [ -z "$downloaded" ] && [ "$size" = "$full" ]; then downloaded=$(now_ms); fi
  kb=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$PROGRAM/status" 2>/dev/null || echo 0)
  [ "${kb:-0}" -gt "$peak" ] && peak=$kb
  kill -0 "$LAUNCHER" 2>/dev/null || { echo "the launcher ended during the update:" >&2; cat "$WORK/launcher.stderr" >&2; exit 1; }
  sleep 0.05
done
t1=$(now_ms)
kb=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$PROGRAM/status" 2>/dev/null || echo 0)
[ "${kb:-0}" -gt "$peak" ] && peak=$kb
touch "$WORK/probe.stop"
probe_status=0
wait "$PROBE" || probe_status=$?
stop_launcher
echo "update of a ${SIZE_MB} MB archive: $(( (t1 - t0) )) ms; peak working set (VmHWM under Wine) $((peak / 1024)) MB  goal < 64 MB"
secs() { [ -n "$1" ] && awk -v d=$(( $1 - t0 )) 'BEGIN { printf "%.2f s", d / 1000 }' || echo "not seen"; }
echo "  after the window appeared: archive downloaded $(secs "$downloaded"), then checked and extracted until the update was recorded $(secs "$t1") (seen every 50 ms)"
echo "the window's answers during the update (WM_NULL sent from another process, goal: every one within 50 ms):"
sed -n '/^answers:/,$p' "$WORK/probe.out" | grep -v '^longest answer' | sed 's/^/  /'
[ "$probe_status" -eq 0 ] || { echo "the answer probe failed:" >&2; cat "$WORK/probe.out" >&2; exit 1; }
grep '^longest answer' "$WORK/probe.out"
