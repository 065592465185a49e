#!/bin/bash
# Launch day: PLAYERS launchers (the update run without its window,
# tests/core/update_child, a signing build's run) start at the same moment
# against an nginx cache on 127.0.0.1 in front of an nginx origin holding a
# release of ARCHIVES archives of MB MiB each. Prints, for a release published
# the ordinary way and for one published ahead (pre-download), the bytes the
# origin served divided by the release's size, each player's time to
# completion (median and worst) and the archive requests at release time.
#
#   bench/launchday/run.sh BUILD_DIR [PLAYERS=50] [ARCHIVES=4] [MB=50]
#
# BUILD_DIR is a normal build with the tests and tools built (update_child,
# qlx-keygen, qlx-publish, mkrar). Needs nginx (Debian package nginx-light or
# nginx). Everything lives in a scratch folder that is removed at the end;
# both servers listen on 127.0.0.1 and are stopped by their process ids.
set -euo pipefail
build=$(cd "$1" && pwd)
players=${2:-50}
archives=${3:-4}
mb=${4:-50}
here=$(cd "$(dirname "$0")" && pwd)
# The RAR library an installation holds beside the launcher.
unrar=${QLX_UNRAR:-$here/../../../shared/vendor/unrar/linux-x86_64/libunrar.so}
work=$(mktemp -d /tmp/qlx-launchday.XXXXXX)
pids=()
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT

child=$build/tests/core/update_child
publish=$build/tools/publish/qlx-publish
keygen=$build/tools/publish/qlx-keygen
mkrar=$build/tools/mkrar/mkrar
for tool in "$child" "$publish" "$keygen" "$mkrar" "$unrar"; do [ -e "$tool" ] || { echo "missing $tool" >&2; exit 2; }; done

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
origin_port=$(free_port)
cache_port=$(free_port)
mkdir -p "$work/origin/updateqlx" "$work/cache" "$work/logs" "$work/players" "$work/tmp"
# The nginx settings: origin serves the folder; the cache keeps each archive
# once, lets one request fill it while the others wait for it (however long
# the archive takes), and keeps the manifest files a few seconds only.
sed -e "s|@WORK@|$work|g" -e "s|@ORIGIN_PORT@|$origin_port|g" -e "s|@CACHE_PORT@|$cache_port|g" \
  "$here/nginx.conf.in" > "$work/nginx.conf"
timeout 3600 nginx -p "$work" -c "$work/nginx.conf" -g "daemon off; pid $work/nginx.pid;" 2>"$work/logs/nginx.err" &
pids+=($!)
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$origin_port/alive" && break; sleep 0.1; done

"$keygen" --unencrypted "$work/priv.pem" "$work/pub.pem" >/dev/null 2>&1
# Incompressible archives of one entry each; every update writes the same file,
# so a player's folder holds one archive's worth of game.
for n in $(seq "$archives"); do
  head -c $((mb * 1048576)) /dev/urandom > "$work/data.bin"
  (cd "$work" && "$mkrar" "origin/updateqlx/u$n.rar" data.bin >/dev/null)
done
rm -f "$work/data.bin"
release=$(cat "$work"/origin/updateqlx/u*.rar | wc -c)

new_players() {
  rm -rf "$work/players"; mkdir -p "$work/players"
  for i in $(seq "$players"); do
    mkdir "$work/players/$i"
    printf '[INFO]\r\nVersao=1\r\n' > "$work/players/$i/Config.ini"
    cp "$unrar" "$work/players/$i/libunrar.so"
  done
}
origin_bytes() { awk '{ s += $1 } END { print s + 0 }' "$work/logs/origin.log"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# What the players asked the cache for, and what the cache asked the origin for.
requests() {
  echo "$(wc -l < "$work/logs/cache.log") requests to the cache ($(grep -c '\.rar ' "$work/logs/cache.log" || true) for archives)," \
    "$(grep -vc ' /alive ' "$work/logs/origin.log" || true) to the origin"
}
# Starts every player at once; waits; prints each one's seconds to completion
# into $work/times and fails on a player that did not finish.
all_at_once() {
  : > "$work/times"
  local started=()
  for i in $(seq "$players"); do
    ( s=$(date +%s.%N)
      QLX_CHILD_PUBLIC_KEY="$work/pub.pem" timeout 1800 "$child" "$work/players/$i" \
        "http://127.0.0.1:$cache_port/updateqlx/" >"$work/logs/player$i.log" 2>&1 || echo "player $i: exit $?" >>"$work/failed"
      echo "$(date +%s.%N) - $s" | bc >> "$work/times" ) &
    started+=($!)
  done
  wait "${started[@]}"
  if [ -s "$work/failed" ]; then cat "$work/failed" >&2; exit 1; fi
}
stats() { sort -n "$work/times" | awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "median %.1f s, worst %.1f s", m, t[NR] }'; }
reset_logs() { : > "$work/logs/origin.log"; : > "$work/logs/cache.log"; rm -rf "$work/cache"/*; }

echo "launch day: $players players at once, release of $archives archives, $release bytes"

# 1. Published at release time: every player fetches everything then.
"$publish" "$work/origin/updateqlx" "$work/priv.pem" QS417 >/dev/null
new_players; reset_logs
t0=$(date +%s)
all_at_once
plain=$(( $(date +%s) - t0 ))
echo "without pre-download: origin served $(ratio "$(origin_bytes)" "$release") x the release;" \
  "to completion $(stats); $(requests)"

# 2. Published ahead: every player starts before the release (fetching and
# keeping the archives), then all start again at the release time.
rm -f "$work"/origin/updateqlx/Atualizar.txt*
ahead=$(( plain * 2 + 30 ))
at=$(date -u -d "@$(( $(date +%s) + ahead ))" +%Y-%m-%dT%H:%M:%SZ)
"$publish" --release-at "$at" "$work/origin/updateqlx" "$work/priv.pem" QS417 >/dev/null
new_players; reset_logs
all_at_once
before=$(origin_bytes)
kept=$(find "$work/players" -name '*.qlx-pre' | wc -l)
echo "before the release ($at): origin served $(ratio "$before" "$release") x the release;" \
  "to completion $(stats); $(requests); archives kept: $kept of $((players * archives))"
now=$(date +%s); due=$(date -u -d "$at" +%s)
[ "$now" -lt "$due" ] || { echo "the start before the release ended after it: raise the time ahead" >&2; exit 1; }
sleep $(( due - now + 1 ))
: > "$work/logs/origin.log"; : > "$work/logs/cache.log"
all_at_once
applied=$( (grep -l "Versao=$((archives + 1))" "$work"/players/*/Config.ini || true) | wc -l)
echo "at the release: origin served $(ratio "$(origin_bytes)" "$release") x the release;" \
  "to completion $(stats); $(requests); players with the release applied: $applied"
