#!/usr/bin/env bash
# Copy rate of `keldrin image` against `dd bs=4M conv=fdatasync` on the same file, the two run
# alternately, page cache warm and cold; then, with Debian's python3-fusepy, the time and the
# bytes lost when 100 scattered sectors of the source fail (a FUSE file), against dd's
# conv=noerror,sync at 4 MiB and at 512-byte blocks.
#   bench/image_copy.sh [BUILD_FOLDER] [MiB] [ROUNDS]     (default build/default, 512, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
keldrin=$(realpath "${1:-build/default}/bin/keldrin")
mib=${2:-512}
rounds=${3:-5}
work=$(mktemp -d "${TMPDIR:-/var/tmp}/keldrin-image-bench.XXXXXX")
cleanup() {
  for m in clean faulty; do fusermount -u -z "$work/$m" 2>/dev/null || true; done
  for p in ${fusepids:-}; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
head -c "${mib}M" /dev/urandom > src.img

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N); echo "$e - $s" | bc; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
prepare() {  # $1 warm|cold, $2 source
  rm -f out.img out.img.map; sync
  if [ "$1" = cold ]; then dd if="$2" iflag=nocache count=0 status=none; else cat "$2" >/dev/null; fi
}

for mode in warm cold; do
  : > dd.times; : > keldrin.times
  for _ in $(seq "$rounds"); do
    prepare $mode src.img; seconds dd if=src.img of=out.img bs=4M conv=fdatasync status=none >> dd.times
    prepare $mode src.img; seconds "$keldrin" image src.img --to out.img >> keldrin.times
  done
  d=$(median < dd.times); k=$(median < keldrin.times)
  printf '%s cache, %s MiB, median of %s: dd bs=4M %.3f s (%.0f MiB/s), keldrin image %.3f s (%.0f MiB/s)\n' \
    $mode "$mib" "$rounds" "$d" "$(echo "$mib / $d" | bc -l)" "$k" "$(echo "$mib / $k" | bc -l)"
done

/usr/bin/python3 -c 'import fusepy' 2>/dev/null || { echo "no python3-fusepy: bad-sector run skipped"; exit 0; }
cat > faulty.py <<'PY'
import errno, os, stat, sys
from fusepy import FUSE, FuseOSError, Operations
backing, badfile, mountpoint = sys.argv[1:4]
bad = set(int(x) for x in open(badfile).read().split())
class Faulty(Operations):
    def __init__(self):
        self.fd = os.open(backing, os.O_RDONLY); self.size = os.fstat(self.fd).st_size
    def getattr(self, path, fh=None):
        if path == '/': return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2)
        if path == '/disk.img': return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=self.size)
        raise FuseOSError(errno.ENOENT)
    def readdir(self, path, fh): return ['.', '..', 'disk.img']
    def read(self, path, size, offset, fh):
        end = min(offset + size, self.size)
        if any(s in bad for s in range(offset // 512, (end + 511) // 512)): raise FuseOSError(errno.EIO)
        return os.pread(self.fd, end - offset, offset)
FUSE(Faulty(), mountpoint, foreground=True, ro=True, nothreads=True)
PY
/usr/bin/python3 -c "import random; random.seed(5); n = $mib * 2048
print('\n'.join(map(str, sorted(random.sample(range(n), 100)))))" > bad
: > none
mkdir -p clean faulty
/usr/bin/python3 faulty.py "$work/src.img" "$work/none" "$work/clean" 2>/dev/null & fusepids=$!
/usr/bin/python3 faulty.py "$work/src.img" "$work/bad" "$work/faulty" 2>/dev/null &
fusepids="$fusepids $!"
for _ in $(seq 100); do [ -e clean/disk.img ] && [ -e faulty/disk.img ] && break; sleep 0.05; done
lost() { cmp -l src.img "$1" 2>/dev/null | wc -l; }
for m in clean faulty; do
  rm -f out.img out.img.map
  t=$(seconds "$keldrin" image $m/disk.img --to out.img)
  echo "FUSE $m: keldrin image $t s, $(lost out.img) bytes differ from the source," \
       "$(grep -c ' -$' out.img.map) bad areas in the map"
  rm -f out.img; t=$(seconds dd if=$m/disk.img of=out.img bs=4M conv=noerror,sync status=none)
  echo "FUSE $m: dd bs=4M conv=noerror,sync $t s, $(lost out.img) bytes differ"
  rm -f out.img; t=$(seconds dd if=$m/disk.img of=out.img bs=512 conv=noerror,sync status=none)
  echo "FUSE $m: dd bs=512 conv=noerror,sync $t s, $(lost out.img) bytes differ"
done
