#!/usr/bin/env bash
# Fuzzes the INI engine and the number rules with libFuzzer for a bounded time.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/install-deps.sh
CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz
corpus=build/fuzz/corpus
mkdir -p "$corpus"
printf 'INFO\001Versao\0012\001[INFO]\r\nVersao=1\r\n' > "$corpus/seed-config"
printf 'Arquivos\001Atualizacao3\001c.rar\001[Status]\nNome=QS417\n[Arquivos]\nAtualizacoes=3\n' > "$corpus/seed-manifest"
printf '&H0A' > "$corpus/seed-hex"
build/fuzz/ini_fuzz -max_total_time="$seconds" -print_final_stats=1 "$corpus"
