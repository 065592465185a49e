#!/usr/bin/env bash
# The launcher's main job, end to end, on this machine:
#   1. installs the Debian packages that are missing and builds the launcher;
#   2. makes a demo game folder (demo/game: Config.ini, a stand-in TirvaloQLX.exe
#      and the launcher) and sample updates made with the project's own tools;
#   3. serves them from nginx on the launcher's built-in address (by default
#      http://127.0.0.1:8080/updateqlx/), listening on 127.0.0.1 only;
#   4. runs the launcher against it. With a DISPLAY you watch and click JOGAR
#      yourself; without one it runs under Xvfb, saves demo/screenshot.png when
#      the update is done and clicks JOGAR for you.
# Run it again and the launcher finds the installation current.
#   --reset   start over with a fresh game folder (update 1 still to apply)
#   --windows the same with the Windows program (qlx-launcher.exe, cross-built
#             with MinGW-w64) under Wine, in demo/game-windows, with the real
#             unrar.dll from ../shared/vendor/unrar/win32/; the screenshot is
#             demo/screenshot-windows.png
#   --mirror  a launcher built with two update addresses, 127.0.0.1:8080 and
#             127.0.0.1:8081 (build/demo-mirror, demo/game-mirror): the first
#             site is stopped (nothing listens there) and the launcher
#             completes from the second
# nginx and the private X display stop when the script ends (and in any case
# after 15 minutes).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

DEMO=$ROOT/demo
BUILD=$ROOT/build/demo
GAME=$DEMO/game
WWW=$DEMO/www
LIFETIME=900   # seconds any helper process may live

WINDOWS=0
RESET=0
MIRROR=0
for arg in "$@"; do
  case $arg in
    --reset) RESET=1 ;;
    --windows) WINDOWS=1 ;;
    --mirror) MIRROR=1 ;;
    *) echo "usage: $0 [--reset] [--windows] [--mirror]" >&2; exit 2 ;;
  esac
done
ADDRESS_FLAGS=()
if [ $MIRROR = 1 ]; then
  BUILD=$ROOT/build/demo-mirror
  GAME=$DEMO/game-mirror
  ADDRESS_FLAGS=("-DQLX_UPDATE_BASE_URL=http://127.0.0.1:8080/updateqlx/;http://127.0.0.1:8081/updateqlx/")
fi
if [ $WINDOWS = 1 ]; then
  GAME=$GAME-windows
  WIN_BUILD=$BUILD-windows
  UNRAR_DLL=$(cd "$ROOT/.." && pwd)/shared/vendor/unrar/win32/unrar.dll
  if [ ! -e "$UNRAR_DLL" ]; then
    echo "the Windows demo needs the real unrar.dll at $UNRAR_DLL (../shared)" >&2
    exit 1
  fi
  export WINEPREFIX=$DEMO/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
fi
if [ $RESET = 1 ]; then rm -rf "$GAME"; fi

# Bold headings on a terminal only: a log or a pipe gets plain text.
if [ -t 2 ]; then
  say() { printf '\033[1m== %s\033[0m\n' "$*" >&2; }
else
  say() { printf '== %s\n' "$*" >&2; }
fi

say "installing what is missing"
bash scripts/install-deps.sh

say "building the launcher"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=OFF -DQLX_BUILD_BENCH=OFF \
  "${ADDRESS_FLAGS[@]}" >/dev/null
TARGETS=(qlx-launcher mkrar)
if cmake --build "$BUILD" --target help | grep -q '^qlx-publish:'; then TARGETS+=(qlx-publish qlx-keys qlx-keygen); fi
if ! cmake --build "$BUILD" -j "${QLX_DEMO_JOBS:-$(nproc)}" --target "${TARGETS[@]}" > "$BUILD/build.log" 2>&1; then
  tail -40 "$BUILD/build.log" >&2
  echo "the build failed; the whole log is $BUILD/build.log" >&2
  exit 1
fi
cache() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
BASE_URL=$(cache QLX_UPDATE_BASE_URL)
STATUS_TOKEN=$(cache QLX_STATUS_TOKEN)
LAUNCH_TOKEN=$(cache QLX_LAUNCH_TOKEN)
# The demo serves the last of the launcher's addresses; with --mirror the
# first one stays stopped.
SERVED=${BASE_URL##*;}
hostport=${SERVED#http://}; hostport=${hostport%%/*}
case "$hostport" in
  127.0.0.1:*|localhost:*) PORT=${hostport##*:} ;;
  127.0.0.1|localhost) PORT=80 ;;
  *) echo "the launcher was built for $BASE_URL; the demo serves only http://127.0.0.1:PORT/updateqlx/" >&2; exit 1 ;;
esac
MKRAR=$BUILD/tools/mkrar/mkrar

if [ $WINDOWS = 1 ]; then
  # The same settings as the Linux build, and its demo key: the updates are
  # published with the Linux build's qlx-publish.
  say "building the Windows launcher (MinGW-w64)"
  key=$(cache QLX_UPDATE_PUBLIC_KEY)
  win_flags=(-DQLX_UPDATE_BASE_URL="$BASE_URL" -DQLX_STATUS_TOKEN="$STATUS_TOKEN" -DQLX_LAUNCH_TOKEN="$LAUNCH_TOKEN"
             -DQLX_UPDATE_PUBLIC_KEY="$key")
  if [ -z "$key" ]; then win_flags+=(-DQLX_ALLOW_UNSIGNED_UPDATES=ON); fi
  cmake -S . -B "$WIN_BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    -DQLX_BUILD_TESTS=OFF -DQLX_BUILD_BENCH=OFF "${win_flags[@]}" >/dev/null
  if ! cmake --build "$WIN_BUILD" -j "${QLX_DEMO_JOBS:-$(nproc)}" --target qlx-launcher > "$WIN_BUILD/build.log" 2>&1; then
    tail -40 "$WIN_BUILD/build.log" >&2
    echo "the Windows build failed; the whole log is $WIN_BUILD/build.log" >&2
    exit 1
  fi
fi

say "demo game folder: $GAME"
mkdir -p "$GAME"
if [ ! -e "$GAME/Config.ini" ]; then
  printf '[INFO]\r\nVersao=1\r\n' > "$GAME/Config.ini"
fi
# The stand-in game records the arguments it was started with.
if [ $WINDOWS = 1 ]; then
  # A Windows program writing them into game-args.txt, one a line.
  i686-w64-mingw32-g++-posix -O1 -static tests/e2e/stand_in_game_win.cpp -o "$GAME/TirvaloQLX.exe"
  install -m 755 "$WIN_BUILD/app/qlx-launcher.exe" "$GAME/qlx-launcher.exe"
  # The operator ships the RAR library with the game.
  install -m 644 "$UNRAR_DLL" "$GAME/unrar.dll"
  LAUNCH=(wine "$GAME/qlx-launcher.exe")
  FIND_WINDOW=(xdotool search --name '^QLX Launcher$')
  SHOT=$DEMO/screenshot-windows.png
else
  cat > "$GAME/TirvaloQLX.exe" <<'GAME'
#!/bin/sh
printf '%s started with: %s\n' "$(date '+%F %T')" "$*" >> "$(dirname "$0")/game-started.log"
GAME
  chmod 755 "$GAME/TirvaloQLX.exe"
  install -m 755 "$BUILD/app/qlx-launcher" "$GAME/qlx-launcher"
  LAUNCH=("$GAME/qlx-launcher")
  FIND_WINDOW=(xdotool search --classname '^qlx-launcher$')
  SHOT=$DEMO/screenshot.png
fi

say "sample updates: $WWW/updateqlx"
mkdir -p "$WWW/updateqlx" "$DEMO/src"
make_update() {  # make_update N  -> update00N.rar from demo/src/updateN
  local n=$1 src=$DEMO/src/update$1
  [ -e "$WWW/updateqlx/update00$n.rar" ] && return
  rm -rf "$src" && mkdir -p "$src"
  case $n in
    1) mkdir -p "$src/data/mapas"
       printf 'Bem-vindo a Tirvalo Valkren!\r\n' > "$src/leiame.txt"
       head -c 6000000 /dev/urandom > "$src/data/mapas/mapa01.dat" ;;
    2) mkdir -p "$src/data/mapas" "$src/data/texturas"
       head -c 4000000 /dev/urandom > "$src/data/mapas/mapa02.dat"
       head -c 2000000 /dev/urandom > "$src/data/texturas/ceu.dat" ;;
    3) printf 'Atualizacao 3: novos mapas e correcoes.\r\n' > "$src/notas-da-versao.txt" ;;
  esac
  # Entries are stored under their paths relative to the game folder.
  (cd "$src" && "$MKRAR" "$WWW/updateqlx/update00$n.rar" $(ls -A))
}
for n in 1 2 3; do make_update $n; done

# The manifest, published as an operator does. The launcher is built with one
# root key (configure made the demo's pair in build/demo/demo-keys); the root
# endorses a signing key through the keys file Chaves.txt (qlx-keys make, sign
# and combine), and qlx-publish signs Atualizar.txt with that signing key,
# writing each archive's size and SHA-256, the next sequence number and an
# expiry 30 days away. Every run of the demo publishes anew, so the sequence
# rises; the demo's signing key lives in demo/keys (unencrypted: demo only).
PUBLIC_KEY=$(cache QLX_UPDATE_PUBLIC_KEY)
publish_updates() {
  local folder=$WWW/updateqlx tools=$BUILD/tools/publish keys=$DEMO/keys
  if [ -z "$PUBLIC_KEY" ]; then
    # A launcher built without a key reads the plain manifest.
    printf '[Status]\r\nNome=%s\r\n[Arquivos]\r\nAtualizacoes=3\r\nAtualizacao1=update001.rar\r\nAtualizacao2=update002.rar\r\nAtualizacao3=update003.rar\r\n' \
      "$STATUS_TOKEN" > "$folder/Atualizar.txt"
  elif [ "$PUBLIC_KEY" = "$BUILD/demo-keys/update-public.pem" ]; then
    mkdir -p "$keys" && chmod 700 "$keys"
    if [ ! -e "$keys/signing-private.pem" ]; then
      "$tools/qlx-keygen" --unencrypted "$keys/signing-private.pem" "$keys/signing-public.pem" 2>/dev/null
      rm -f "$folder/Chaves.txt" "$folder/Chaves.txt.sig"
    fi
    if [ ! -e "$folder/Chaves.txt" ]; then
      "$tools/qlx-keys" make "$folder" "$keys/signing-public.pem" >/dev/null
    fi
    # The root key's holder signs the keys file (again each run: the build
    # folder, and with it the demo's root key, may have been made anew).
    rm -f "$keys/root.sig"
    "$tools/qlx-keys" sign "$folder/Chaves.txt" "$BUILD/demo-keys/update-private.pem" "$keys/root.sig" >/dev/null
    "$tools/qlx-keys" combine --root "$PUBLIC_KEY" "$folder" "$keys/root.sig" >/dev/null
    "$tools/qlx-publish" "$folder" "$keys/signing-private.pem" "$STATUS_TOKEN" >/dev/null
  else
    echo "the launcher was built with your own key ($PUBLIC_KEY); publish the demo folder $folder" >&2
    echo "with qlx-publish and your private key, or build the demo with the default key" >&2
    exit 1
  fi
}
publish_updates

PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ "$SERVED" != "$BASE_URL" ]; then
  first=${BASE_URL%%;*}
  say "first update address: $first, stopped"
  if curl -s -o /dev/null --max-time 2 "$first"; then
    echo "something listens at $first, which the demo leaves stopped; stop it and run the demo again" >&2
    exit 1
  fi
fi
say "update server: nginx on 127.0.0.1:$PORT"
if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$PORT/"; then
  echo "something already listens on 127.0.0.1:$PORT; stop it and run the demo again" >&2
  exit 1
fi
NGX=$DEMO/nginx
mkdir -p "$NGX"
cat > "$NGX/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $NGX/nginx.pid;
error_log $NGX/error.log warn;
events { worker_connections 64; }
http {
  access_log $NGX/access.log;
  client_body_temp_path $NGX/tmp-body;
  proxy_temp_path $NGX/tmp-proxy;
  fastcgi_temp_path $NGX/tmp-fastcgi;
  uwsgi_temp_path $NGX/tmp-uwsgi;
  scgi_temp_path $NGX/tmp-scgi;
  types { text/plain txt; application/octet-stream rar; }
  server {
    listen 127.0.0.1:$PORT;
    root $WWW;
    # A little slower than the loopback, so the bars can be seen moving.
    location /updateqlx/ { limit_rate 4m; }
  }
}
CONF
timeout "$LIFETIME" nginx -p "$NGX" -c "$NGX/nginx.conf" -e "$NGX/error.log" &
PIDS+=($!)
for _ in $(seq 100); do
  curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$PORT/updateqlx/Atualizar.txt" && break
  sleep 0.1
done

version() { sed -n 's/^[Vv]ersao=\([0-9]*\).*/\1/p' "$GAME/Config.ini" | head -1; }
BEFORE=$(version)
say "installed: next update to apply is $BEFORE; the server has 3"
rm -f "$GAME/game-started.log" "$GAME/game-args.txt"

if [ -n "${DISPLAY:-}" ]; then
  say "starting the launcher on $DISPLAY: click JOGAR (or close it) when you have seen it"
  "${LAUNCH[@]}" || true
else
  say "no DISPLAY: running the launcher on a private Xvfb display"
  exec 3< <(timeout "$LIFETIME" Xvfb -displayfd 1 -screen 0 1024x600x24 -nolisten tcp 2>/dev/null)
  PIDS+=($!)
  read -r -t 20 dnum <&3 || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$dnum
  timeout "$LIFETIME" openbox --sm-disable >/dev/null 2>&1 &
  PIDS+=($!)
  sleep 1
  "${LAUNCH[@]}" 2> "$DEMO/launcher.stderr" &
  LAUNCHER=$!
  PIDS+=($LAUNCHER)
  done_updating() {
    [ "$(version)" = 4 ] && [ ! -e "$GAME/tmpInfo.dat" ] && ! ls "$GAME"/*.rar >/dev/null 2>&1
  }
  WIN=""
  for _ in $(seq 1200); do
    kill -0 "$LAUNCHER" 2>/dev/null || break
    [ -z "$WIN" ] && WIN=$("${FIND_WINDOW[@]}" 2>/dev/null | head -1 || true)
    if [ -n "$WIN" ] && done_updating; then break; fi
    sleep 0.1
  done
  if [ -z "$WIN" ] || ! done_updating; then
    echo "the launcher did not finish its update; what it said:" >&2
    cat "$DEMO/launcher.stderr" >&2
    exit 1
  fi
  sleep 1   # JOGAR appears right after the last step
  import -window "$WIN" "$SHOT"
  say "screenshot of the window: $SHOT"
  eval "$(xdotool getwindowgeometry --shell "$WIN")"
  say "clicking JOGAR"
  xdotool mousemove --sync $((X + 380)) $((Y + 208)) click 1
  for _ in $(seq 100); do kill -0 "$LAUNCHER" 2>/dev/null || break; sleep 0.1; done
fi

# The game starts as the launcher ends; give it a moment to write what it got.
for _ in $(seq 100); do [ -s "$GAME/game-args.txt" ] || [ -e "$GAME/game-started.log" ] && break; sleep 0.1; done
say "result"
AFTER=$(version)
if [ "$BEFORE" = "$AFTER" ]; then
  echo "the launcher found the installation current (next update to apply: $AFTER)"
else
  echo "the launcher applied updates $BEFORE to $((AFTER - 1)); Config.ini now says $AFTER"
fi
if [ -e "$GAME/game-started.log" ]; then
  echo "the game was started: $(cat "$GAME/game-started.log") (launch token $LAUNCH_TOKEN)"
elif [ -e "$GAME/game-args.txt" ]; then
  echo "the game was started with: $(tr -d '\r' < "$GAME/game-args.txt") (launch token $LAUNCH_TOKEN)"
else
  echo "the game was not started"
fi
echo "game folder: $GAME"
ls -R "$GAME" | sed 's/^/  /' | head -20
