#!/usr/bin/env bash
# Download benchmark: a real nginx on 127.0.0.1 serves a 256 MiB file; the
# launcher's DownloadFile and `curl -o` fetch it in turns, then the launcher
# meets a server that stalls for 5 s. Prints the time ratio, the peak RSS and
# the CPU share during the stall.
#
#   bash bench/http/run.sh [rounds]      (default 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUNDS=${1:-5}
BUILD=build/bench-release

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=ON -DQLX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target http_bench >/dev/null

WORK=$(mktemp -d /tmp/qlx-http-bench.XXXXXX)
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/out" "$WORK/tmp"
head -c $((256 * 1024 * 1024)) /dev/urandom > "$WORK/www/big.bin"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

cat > "$WORK/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK/tmp/body;
  proxy_temp_path $WORK/tmp/proxy;
  fastcgi_temp_path $WORK/tmp/fastcgi;
  uwsgi_temp_path $WORK/tmp/uwsgi;
  scgi_temp_path $WORK/tmp/scgi;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
  }
}
CONF
nginx -p "$WORK" -c "$WORK/nginx.conf" &
NGINX_PID=$!
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$PORT/big.bin" -r 0-0 && break
  sleep 0.1
done

${BENCH_WRAPPER:-} "$BUILD/bench/http/http_bench" "http://127.0.0.1:$PORT/big.bin" "$WORK/out" "$ROUNDS"
cmp "$WORK/www/big.bin" "$WORK/out/launcher.bin"
cmp "$WORK/www/big.bin" "$WORK/out/curl.bin"
echo "both copies equal the served file"
