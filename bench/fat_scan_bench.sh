#!/usr/bin/env bash
# Benchmark (not a test): a FAT32 card image with 100 000 files in 5 000 folders, a few per cent
# of them deleted (single files and whole folders), scanned by `keldrin scan --mode fast` and by
# `fls -r -d` of The Sleuth Kit in one run; prints both times, their ratio and the number of
# deleted files each one found.
# Usage: bench/fat_scan_bench.sh [KELDRIN_BINARY] [FOLDERS]   (20 files per folder)
# Needs mkfs.fat and mtools; installs sleuthkit when fls is missing. A release build is meant:
#   cmake --preset release && cmake --build --preset release --target keldrin
set -euo pipefail
export PATH="$PATH:/sbin:/usr/sbin"
here=$(cd "$(dirname "$0")/.." && pwd)
keldrin=${1:-$here/build/release/bin/keldrin}
folders=${2:-5000}
per_folder=20
top=50  # top-level folders, each holding folders/top leaf folders
work=$(mktemp -d "${TMPDIR:-/tmp}/fatbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/xdg" MTOOLS_SKIP_CHECK=1
img="$work/card.img"

if ! command -v fls >/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y sleuthkit >/dev/null
fi

# Twenty photo-like files (a JPEG start, then noise), 1 to 4 KiB, reused under every folder.
mkdir "$work/src"
python3 - "$work/src" "$per_folder" <<'PY'
import os, random, sys
out, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
for i in range(n):
    size = 1024 + rng.randrange(3072)
    body = bytes(rng.randrange(256) for _ in range(size - 20))
    name = "IMG_%04d.JPG" % i if i % 2 else "Photo taken on day %02d.jpg" % i
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + body)
PY

t_build=$(date +%s.%N)
truncate -s 1G "$img"
mkfs.fat -F 32 -s 8 -n BENCHCARD "$img" >/dev/null
leaves=$((folders / top))
for t in $(seq -f '%02g' 0 $((top - 1))); do
  args=("::D$t")
  for s in $(seq -f '%03g' 0 $((leaves - 1))); do args+=("::D$t/Album $s"); done
  mmd -i "$img" "${args[@]}"
  for s in $(seq -f '%03g' 0 $((leaves - 1))); do
    mcopy -i "$img" "$work"/src/* "::D$t/Album $s/"
  done
done
# About 3 per cent deleted: one file in half the folders, and every hundredth folder whole.
files=("$work"/src/*)
del=()
for t in $(seq -f '%02g' 0 $((top - 1))); do
  for s in $(seq 0 2 $((leaves - 1))); do
    f=${files[$(((10#$t + s) % per_folder))]}
    del+=("::D$t/Album $(printf %03d "$s")/$(basename "$f")")
  done
  mdel -i "$img" "${del[@]}"
  del=()
  mdeltree -i "$img" "::D$t/Album 001"
done
t_built=$(date +%s.%N)

now() { date +%s.%N; }
cat "$img" >/dev/null  # both read the image from the page cache
# Three rounds, alternating, so that both meet the same machine load; the medians are compared.
times=()
for round in 1 2 3; do
  t0=$(now)
  "$keldrin" scan --mode fast "$img" >"$work/keldrin.out" 2>&1
  t1=$(now)
  fls -r -d "$img" >"$work/fls.out" 2>&1
  t2=$(now)
  times+=("$t0" "$t1" "$t2")
done
ours=$(grep -o '[0-9]* files found' "$work/keldrin.out" | awk '{s += $1} END {print s + 0}')
# fls lists deleted folders too: count the files only.
theirs=$(grep -c '^[+ ]*r/r \*' "$work/fls.out" || true)
python3 - "$t_build" "$t_built" "$ours" "$theirs" "$folders" "$per_folder" "${times[@]}" <<'PY'
import statistics, sys
tb, tbe = map(float, sys.argv[1:3])
ours, theirs, folders, per = map(int, sys.argv[3:7])
t = list(map(float, sys.argv[7:]))
k = [t[i + 1] - t[i] for i in range(0, len(t), 3)]
f = [t[i + 2] - t[i + 1] for i in range(0, len(t), 3)]
mk, mf = statistics.median(k), statistics.median(f)
print("image: FAT32, %d files in %d folders, built in %.0f s" % (folders * per, folders, tbe - tb))
print("keldrin scan --mode fast : median %.3f s of %s, %d deleted files found"
      % (mk, " ".join("%.3f" % x for x in k), ours))
print("fls -r -d                : median %.3f s of %s, %d deleted files listed"
      % (mf, " ".join("%.3f" % x for x in f), theirs))
print("ratio fls/keldrin (medians): %.1f" % (mf / mk))
PY
tail -n 8 "$work/keldrin.out"
