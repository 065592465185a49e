#!/usr/bin/env bash
# Caches in front of the update folder: what the origin serves when two
# players update behind each of nginx's proxy cache, Squid, Apache's mod_cache
# and Varnish (their Debian packages), configured as the README's operator
# section says, and for Squid and Apache also without its range setting. The
# origin is nginx serving a published folder; each player is qlx-check
# fetching the folder from the cache's address with the launcher's own
# download (every file asked for with "Range: bytes=0-", as the launcher asks).
# Then, for each cache, a list published again at the origin: is it what the
# next player gets once the manifest's minute in the cache is over?
# Every server listens on 127.0.0.1 only and is stopped when the script ends.
#
#   bash bench/caches/run.sh [TOOLS_DIR] [MIB]
#
# TOOLS_DIR holds qlx-keygen, qlx-publish and qlx-check (default: built in
# build/bench-release); MIB is the size of each of the two archives (default 32).
# Needs root (Squid, Apache and Varnish drop to their own users) and the
# packages nginx squid apache2 varnish (apt-get install).
set -euo pipefail
cd "$(dirname "$0")/../.."
TOOLS=${1:-}
MIB=${2:-32}
if [ -z "$TOOLS" ]; then
  BUILD=build/bench-release
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=OFF -DQLX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j2 --target qlx-keygen qlx-publish qlx-check mkrar >/dev/null
  TOOLS=$BUILD/tools/publish
fi
TOOLS=$(cd "$TOOLS" && pwd)
MKRAR=${MKRAR:-$TOOLS/../mkrar/mkrar}
for cmd in nginx squid apache2 varnishd curl; do
  command -v "$cmd" >/dev/null || { echo "missing: $cmd (apt-get install nginx squid apache2 varnish curl)"; exit 1; }
done

WORK=$(mktemp -d /tmp/qlx-cache-bench.XXXXXX)
chmod 755 "$WORK"  # the caches' own users read their configuration and write their stores here
PIDS=()
stop_all() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  PIDS=()
}
ORIGIN_PID=""
cleanup() {
  stop_all
  if [ -n "$ORIGIN_PID" ]; then kill "$ORIGIN_PID" 2>/dev/null || true; wait "$ORIGIN_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_http() {  # wait_http URL: until the server answers
  for _ in $(seq 150); do curl -s -o /dev/null "$1" && return 0; sleep 0.2; done
  echo "no answer from $1"; return 1
}

# The published folder: two archives of random bytes, signed.
SITE=$WORK/www/updateqlx
mkdir -p "$SITE" "$WORK/keys"
"$TOOLS/qlx-keygen" --unencrypted "$WORK/keys/private.pem" "$WORK/keys/public.pem" >/dev/null 2>&1
for n in 1 2; do
  head -c $((MIB * 1024 * 1024)) /dev/urandom >"$WORK/data$n.bin"
  "$MKRAR" "$SITE/u$n.rar" --file "data/part$n.bin" "$WORK/data$n.bin" >/dev/null
done
"$TOOLS/qlx-publish" "$SITE" "$WORK/keys/private.pem" QS417 >/dev/null
chmod -R a+rX "$WORK/www"

# The origin: plain static files (ETag, Last-Modified, ranges), every byte it
# sends logged.
ORIGIN=$(port)
mkdir -p "$WORK/origin/tmp"
cat >"$WORK/origin/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $WORK/origin/nginx.pid;
error_log $WORK/origin/error.log;
events { worker_connections 256; }
http {
  log_format sent '\$request_uri \$status \$bytes_sent';
  access_log $WORK/origin/access.log sent;
  client_body_temp_path $WORK/origin/tmp/body;
  proxy_temp_path $WORK/origin/tmp/proxy;
  fastcgi_temp_path $WORK/origin/tmp/fastcgi;
  uwsgi_temp_path $WORK/origin/tmp/uwsgi;
  scgi_temp_path $WORK/origin/tmp/scgi;
  server {
    listen 127.0.0.1:$ORIGIN;
    root $WORK/www;
  }
}
CONF
nginx -p "$WORK/origin" -c "$WORK/origin/nginx.conf" &
ORIGIN_PID=$!
wait_http "http://127.0.0.1:$ORIGIN/updateqlx/Atualizar.txt"
origin_bytes() { awk '{ s += $3 } END { print s + 0 }' "$WORK/origin/access.log"; }

# ---- each cache's configuration: README (the README's settings) or plain ----

start_nginx_cache() {  # PORT SETTINGS
  local d=$WORK/nginx-cache
  rm -rf "$d"; mkdir -p "$d/tmp" "$d/store"
  cat >"$d/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $d/nginx.pid;
error_log $d/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $d/tmp/body;
  proxy_temp_path $d/tmp/proxy;
  fastcgi_temp_path $d/tmp/fastcgi;
  uwsgi_temp_path $d/tmp/uwsgi;
  scgi_temp_path $d/tmp/scgi;
  proxy_cache_path $d/store levels=1:2 keys_zone=updates:10m max_size=10g inactive=365d use_temp_path=off;
  server {
    listen 127.0.0.1:$1;
    # The archives: never changed under their name, kept for long.
    location /updateqlx/ {
      proxy_pass http://127.0.0.1:$ORIGIN;
      proxy_cache updates;
      proxy_cache_valid 200 365d;
      proxy_cache_lock on;
    }
    # The manifest, the keys file and their signatures: a minute at most.
    location ~ ^/updateqlx/(Atualizar|Chaves)\.txt(\.sig)?\$ {
      proxy_pass http://127.0.0.1:$ORIGIN;
      proxy_cache updates;
      proxy_cache_valid 200 1m;
    }
  }
}
CONF
  nginx -p "$d" -c "$d/nginx.conf" &
  PIDS+=($!)
}

start_squid() {  # PORT SETTINGS
  local d=$WORK/squid range=""
  rm -rf "$d"; mkdir -p "$d/store"
  # The launcher asks "Range: bytes=0-": fetch the whole file and keep it.
  if [ "$2" = README ]; then range="range_offset_limit none"; fi
  cat >"$d/squid.conf" <<CONF
http_port 127.0.0.1:$1 accel defaultsite=127.0.0.1 no-vhost
cache_peer 127.0.0.1 parent $ORIGIN 0 no-query originserver name=origin
acl updates urlpath_regex ^/updateqlx/
http_access allow updates
http_access deny all
cache_peer_access origin allow updates
cache_dir ufs $d/store 4096 16 256
maximum_object_size 4 GB
$range
refresh_pattern -i /updateqlx/(Atualizar|Chaves)\.txt(\.sig)?$ 0 0% 1
refresh_pattern -i /updateqlx/.*\.rar$ 525600 100% 525600
refresh_pattern . 0 20% 4320
pid_filename $d/squid.pid
cache_log $d/cache.log
access_log stdio:$d/access.log
coredump_dir $d
cache_effective_user proxy
shutdown_lifetime 1 second
CONF
  chown -R proxy:proxy "$d"
  squid -N -z -f "$d/squid.conf" >/dev/null 2>&1
  squid -N -f "$d/squid.conf" &
  PIDS+=($!)
}

start_apache() {  # PORT SETTINGS
  local d=$WORK/apache m=/usr/lib/apache2/modules range=""
  rm -rf "$d"; mkdir -p "$d/store"
  # The launcher's "Range: bytes=0-" is the whole file: asked without the
  # range, so that mod_cache stores the answer (it never stores a 206).
  if [ "$2" = README ]; then range="RequestHeader unset Range \"expr=%{HTTP:Range} == 'bytes=0-'\""; fi
  cat >"$d/apache2.conf" <<CONF
ServerRoot $d
ServerName 127.0.0.1
Listen 127.0.0.1:$1
PidFile $d/apache2.pid
DefaultRuntimeDir $d
Mutex file:$d default
ErrorLog $d/error.log
LogLevel warn
User www-data
Group www-data
LoadModule mpm_event_module $m/mod_mpm_event.so
LoadModule authz_core_module $m/mod_authz_core.so
LoadModule headers_module $m/mod_headers.so
LoadModule proxy_module $m/mod_proxy.so
LoadModule proxy_http_module $m/mod_proxy_http.so
LoadModule cache_module $m/mod_cache.so
LoadModule cache_disk_module $m/mod_cache_disk.so
CacheRoot $d/store
CacheEnable disk /updateqlx/
CacheDirLevels 2
CacheDirLength 1
CacheMaxFileSize 4294967296
CacheLock on
ProxyPass /updateqlx/ http://127.0.0.1:$ORIGIN/updateqlx/
$range
<LocationMatch "^/updateqlx/(Atualizar|Chaves)\.txt(\.sig)?$">
  CacheMaxExpire 60
</LocationMatch>
CONF
  chown -R www-data:www-data "$d/store"
  apache2 -f "$d/apache2.conf" -DFOREGROUND &
  PIDS+=($!)
}

start_varnish() {  # PORT SETTINGS
  local d=$WORK/varnish
  rm -rf "$d"; mkdir -p "$d"
  if [ "$2" = README ]; then
    cat >"$d/updates.vcl" <<CONF
vcl 4.1;
backend origin { .host = "127.0.0.1"; .port = "$ORIGIN"; }
sub vcl_backend_response {
  # The manifest, the keys file and their signatures: a minute, and never
  # served once that minute is over (no grace).
  if (bereq.url ~ "^/updateqlx/(Atualizar|Chaves)\.txt(\.sig)?$") {
    set beresp.ttl = 60s;
    set beresp.grace = 0s;
  } else if (bereq.url ~ "\.rar$") {
    set beresp.ttl = 365d;
  }
}
CONF
  else
    printf 'vcl 4.1;\nbackend origin { .host = "127.0.0.1"; .port = "%s"; }\n' "$ORIGIN" >"$d/updates.vcl"
  fi
  varnishd -F -n "$d/work" -a "127.0.0.1:$1" -f "$d/updates.vcl" -s "malloc,$((4 * MIB + 64))m" >"$d/varnishd.log" 2>&1 &
  PIDS+=($!)
}

player() {  # player PORT: one player's update through the cache; exit status of qlx-check
  "$TOOLS/qlx-check" --public-key "$WORK/keys/public.pem" --status-token QS417 "http://127.0.0.1:$1/updateqlx/" \
    >"$WORK/player.log" 2>&1
}

printf '%-22s %-9s %16s %16s\n' "cache" "settings" "origin: player 1" "origin: player 2"
run_case() {  # run_case NAME SETTINGS
  local p; p=$(port)
  "start_$1" "$p" "$2"
  wait_http "http://127.0.0.1:$p/updateqlx/Atualizar.txt"
  sleep 1
  local before after1 after2
  before=$(origin_bytes)
  player "$p" || { echo "player 1 failed behind $1:"; cat "$WORK/player.log"; }
  sleep 0.5; after1=$(origin_bytes)
  player "$p" || { echo "player 2 failed behind $1:"; cat "$WORK/player.log"; }
  sleep 0.5; after2=$(origin_bytes)
  printf '%-22s %-9s %16s %16s\n' "$1" "$2" "$((after1 - before)) B" "$((after2 - after1)) B"
  if [ "$2" = README ] && [ "${QLX_CACHE_FRESHNESS:-1}" = 1 ]; then
    # A new list at the origin; once its minute in the cache is over the next
    # player must get it, not the one before.
    "$TOOLS/qlx-publish" "$SITE" "$WORK/keys/private.pem" QS417 >/dev/null
    chmod -R a+rX "$WORK/www"
    local wanted; wanted=$(sed -n 's/^Sequencia=\([0-9]*\).*/\1/p' "$SITE/Atualizar.txt")
    sleep 65
    local got; got=$(curl -s -H 'Range: bytes=0-' "http://127.0.0.1:$p/updateqlx/Atualizar.txt" | sed -n 's/^Sequencia=\([0-9]*\).*/\1/p')
    FRESH+=("$(printf '%-22s after 65 s: sequence %s served, %s published' "$1" "$got" "$wanted")")
  fi
  stop_all
}

FRESH=()
for cache in nginx_cache squid apache varnish; do
  run_case "$cache" README
done
for cache in squid apache; do
  run_case "$cache" plain
done
for line in "${FRESH[@]}"; do echo "$line"; done
echo "(each archive ${MIB} MiB, two archives; the origin's bytes are headers and bodies as nginx logs \$bytes_sent)"
