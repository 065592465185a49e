#!/usr/bin/env bash
# Runs a command beside an https site on 127.0.0.1, for the Windows build's
# tests under Wine (a Windows program cannot start the Linux nginx itself):
#   tests/trust/tls_site_run.sh [--wine] COMMAND [ARGUMENTS...]
# nginx serves the folder $QLX_TLS_DIR/www (so /updateqlx/ is www/updateqlx)
# on two ports, with certificates issued here by a test authority that no
# system store holds: QLX_TLS_PORT names 127.0.0.1, QLX_TLS_WRONG_NAME_PORT
# names another host. Its error log (handshakes included) is
# $QLX_TLS_DIR/error.log, its access log $QLX_TLS_DIR/access.log. When the
# site cannot be set up the command runs with QLX_TLS_UNAVAILABLE saying why.
# A listing of tests (--gtest_list_tests) runs without the site. nginx ends
# with the command, and by itself after QLX_TLS_LIFETIME seconds (600).
# With --wine, QLX_TLS_DIR is given as a Windows program under Wine sees it
# (the Linux root is drive Z:).
set -uo pipefail
drive=
if [ "${1:-}" = --wine ]; then
  drive=Z:
  shift
fi
for argument in "$@"; do
  if [ "$argument" = --gtest_list_tests ]; then exec "$@"; fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/qlx-tls-site.XXXXXX")
nginx_pid=
finish() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null
    wait "$nginx_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap finish EXIT

# Accepts a connection on 127.0.0.1:$1.
accepts() { timeout 1 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null; }

start_site() {
  command -v nginx >/dev/null && command -v openssl >/dev/null || { why="nginx or openssl missing"; return 1; }
  (
    cd "$dir" &&
      printf 'subjectAltName=IP:127.0.0.1\n' >ip.ext &&
      printf 'subjectAltName=DNS:other.example\n' >other.ext &&
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem \
        -days 2 -subj /CN=QLX-Test-CA &&
      for n in ip other; do
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $n.key -out $n.csr -subj /CN=$n &&
          openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $n.ext \
            -out $n.pem || exit 1
      done
  ) >"$dir/certs.log" 2>&1 || { why="cannot make certificates: $(cat "$dir/certs.log")"; return 1; }
  mkdir -p "$dir/www/updateqlx" "$dir/tmp"
  for attempt in 1 2 3; do
    good=$(shuf -i 20000-59999 -n 1)
    wrong=$((good + 1))
    site() {
      echo "server { listen 127.0.0.1:$1 ssl; ssl_certificate $dir/$2.pem; ssl_certificate_key $dir/$2.key; root $dir/www; }"
    }
    cat >"$dir/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log info;
events { worker_connections 32; }
http {
access_log $dir/access.log;
client_body_temp_path $dir/tmp/body;
proxy_temp_path $dir/tmp/proxy;
fastcgi_temp_path $dir/tmp/fastcgi;
uwsgi_temp_path $dir/tmp/uwsgi;
scgi_temp_path $dir/tmp/scgi;
$(site "$good" ip)
$(site "$wrong" other)
}
EOF
    timeout -k 5 "${QLX_TLS_LIFETIME:-600}" nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" \
      </dev/null >/dev/null 2>&1 &
    nginx_pid=$!
    for _ in $(seq 100); do
      # Our nginx answers (not another program that holds the ports).
      if accepts "$good" && accepts "$wrong" && kill -0 "$nginx_pid" 2>/dev/null; then
        export QLX_TLS_PORT=$good QLX_TLS_WRONG_NAME_PORT=$wrong QLX_TLS_DIR=$drive$dir
        return 0
      fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$nginx_pid" 2>/dev/null
    wait "$nginx_pid" 2>/dev/null
    nginx_pid=
  done
  why="nginx did not start: $(cat "$dir/error.log" 2>/dev/null)"
  return 1
}

why=
if ! start_site; then
  export QLX_TLS_UNAVAILABLE="$why"
fi
"$@"
