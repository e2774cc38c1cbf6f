#!/usr/bin/env bash
# Fuzz campaigns: runs the libFuzzer targets of the "fuzz" preset for a chosen time each, under
# nice, one (or -j at a time) after another. Not part of ./test, which only replays the corpora.
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [TARGET...]     default: 1200 s, every target
# Each target starts from fuzz/corpus/TARGET (and its regressions) and keeps what it finds in
# build/fuzz/campaign/TARGET/corpus; crashes, hangs (over 1 s) and out-of-memory inputs (over
# 2 GiB) land in build/fuzz/campaign/TARGET/ as crash-*, timeout-*, oom-*. A summary line per
# target ends the run. As root, the targets run as "nobody", so an input that made a reader
# delete or write where it must not could touch nothing but its own scratch folder on /dev/shm.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=1200
parallel=1
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-j PARALLEL] [TARGET...]" >&2; exit 64 ;;
  esac
done
shift $((OPTIND - 1))

bin=build/fuzz/bin
if [ ! -f build/fuzz/build.ninja ]; then
  bash scripts/deps.sh fuzz
  cmake --preset fuzz >/dev/null
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ninja -C build/fuzz -t targets all | sed -n 's/^fuzz_\([a-z0-9_]*\): phony$/\1/p')
fi
# Only the fuzz targets and what they link, at the lowest priority.
nice -n 19 cmake --build build/fuzz -j 1 --target "${targets[@]/#/fuzz_}" >/dev/null

as_user=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi

run_one() {
  local t=$1 out=build/fuzz/campaign/$1
  rm -rf "$out/log" "$out"/log.*
  mkdir -p "$out/corpus"
  [ ${#as_user[@]} -gt 0 ] && chown -R nobody:nogroup "$out"
  local dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=("-dict=fuzz/dict/$t.dict")
  local seeds=("fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && seeds+=("fuzz/regressions/$t")
  # libFuzzer stops at the first fault; start it again on the grown corpus until the time is
  # used, so one early fault does not cut the campaign short (capped, in case it recurs at once).
  local start=$SECONDS runs=0 execs=0 left e
  while :; do
    left=$((seconds - (SECONDS - start)))
    [ "$left" -ge 5 ] && [ "$runs" -lt 40 ] || break
    runs=$((runs + 1))
    nice -n 19 "${as_user[@]}" "$bin/fuzz_$t" "$out/corpus" "${seeds[@]}" "${dict[@]}" \
      -max_total_time="$left" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/" >"$out/log.$runs" 2>&1 || true
    e=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log.$runs" | grep -o '[0-9]*$' || true)
    execs=$((execs + ${e:-0}))
  done
  cat "$out"/log.* >"$out/log" 2>/dev/null || true
  local elapsed=$((SECONDS - start)) cov corpus faults
  cov=$(grep -o 'cov: [0-9]*' "$out/log.$runs" | tail -1 | grep -o '[0-9]*' || echo 0)
  corpus=$(find "$out/corpus" -type f | wc -l)
  faults=$(find "$out" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' \
             -o -name 'leak-*' -o -name 'slow-unit-*' \) | wc -l)
  printf '%-20s %6ss %10s execs %7s/s  edges %6s  corpus %6s  runs %2s  faults %s\n' \
    "$t" "$elapsed" "$execs" "$((execs / (elapsed > 0 ? elapsed : 1)))" "$cov" "$corpus" \
    "$runs" "$faults"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
