#!/usr/bin/env bash
# Fuzzes, with libFuzzer, what arrives before anything in it is trusted: the INI
# engine and the number rules (ini_fuzz), the keys file (keys_fuzz), the
# manifest's freshness keys (freshness_fuzz), the counts of HTTP headers and the
# Content-Range (range_fuzz), and the transfer contract's header and body-length
# rules (http_contract_fuzz).
# Usage: scripts/fuzz.sh [seconds]   (default 60: each target runs that long,
# one after the other). Prints each target's run time, executions, coverage and
# findings; exits non-zero when a target found a fault (its input is kept as
# build/fuzz/runs/<target>/crash-*).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/install-deps.sh
CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz

# Small seeds, one folder per target (the corpus grows there from run to run).
seed() {  # seed TARGET NAME FORMAT [ARGS...]
  local dir=build/fuzz/runs/$1/corpus
  mkdir -p "$dir"
  # shellcheck disable=SC2059
  printf "$3" "${@:4}" > "$dir/seed-$2"
}
seed ini_fuzz config 'INFO\001Versao\0012\001[INFO]\r\nVersao=1\r\n'
seed ini_fuzz manifest 'Arquivos\001Atualizacao3\001c.rar\001[Status]\nNome=QS417\n[Arquivos]\nAtualizacoes=3\n'
seed ini_fuzz hex '&H0A'
key=MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE4X00JUcquc3xLUozb9iy494l5e5LyW/roE43Iqv1tarp302ET/6Ivk0iJVTFaQUAztegtNrXHSsTF+QFumpvTQ==
seed keys_fuzz one '[Chaves]\r\nVersao=2\r\nValidade=2030-01-31T12:00:00Z\r\nAssinantes=1\r\nAssinante1=%s\r\n' "$key"
seed keys_fuzz two '[Chaves]\nVersao=7\nValidade=2099-12-31T23:59:59Z\nAssinantes=2\nAssinante1=%s\nAssinante2=AAAA\n' "$key"
seed freshness_fuzz signed '[Status]\r\nNome=QS417\r\n[Arquivos]\r\nAtualizacoes=2\r\nSequencia=41\r\nValidade=2030-06-01T00:00:00Z\r\nChaves=3\r\n'
seed freshness_fuzz old '[Status]\nNome=QS417\n[Arquivos]\nAtualizacoes=3.5\nSequencia=1\nValidade=1970-01-01T00:00:00Z\n'
seed range_fuzz part 'bytes 100-199/200'
seed range_fuzz star 'bytes 0-18446744073709551614/*'
seed range_fuzz count '\377\377\377\377\377\377\377\177120'
seed http_contract_fuzz length 'HTTP/1.1 200 OK\r\nContent-Length: 100\r\nETag: "a"\r\n\r\n\000\000\100\000\100\000\100'
seed http_contract_fuzz folded 'Content-Length: 5\r\nX-Folded: a\r\n\tb\r\ncontent-length: x\r\n\000\000\003\000\003'

found=()
printf '%-20s %8s %12s %8s %8s  %s\n' target seconds executions cov ft findings > build/fuzz/summary.txt
for target in ini_fuzz keys_fuzz freshness_fuzz range_fuzz http_contract_fuzz; do
  dir=build/fuzz/runs/$target
  echo "== $target: $seconds s"
  start=$(date +%s)
  status=0
  # -artifact_prefix keeps a failing input beside the target's corpus.
  (cd "$dir" && "../../$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix=./ corpus) \
    > "$dir/log" 2>&1 || status=$?
  took=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$dir/log" | tail -1 | cut -d' ' -f2)
  if [ "$status" -eq 0 ]; then finding=none; else finding="FAULT (exit $status): $(ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* 2>/dev/null | tr '\n' ' ')"; found+=("$target"); tail -40 "$dir/log"; fi
  printf '%-20s %8s %12s %8s %8s  %s\n' "$target" "$took" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$finding" >> build/fuzz/summary.txt
done
cat build/fuzz/summary.txt
if [ ${#found[@]} -gt 0 ]; then
  echo "faults found by: ${found[*]} (logs: build/fuzz/runs/<target>/log)" >&2
  exit 1
fi
