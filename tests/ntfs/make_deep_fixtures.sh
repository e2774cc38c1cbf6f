#!/usr/bin/env bash
# Builds the volumes the deep NTFS scan is tested on: NTFS volumes made by mkntfs and filled
# through ntfs-3g, then damaged as a user's medium is. Usage: make_deep_fixtures.sh OUTDIR NAME...
#   reformatted  32 MiB volume with 240 more files formatted again with mkntfs -Q (same geometry)
#   reclustered  32 MiB volume of 4 KiB clusters formatted again with 1 KiB clusters
#   moved        the filled volume written 40 MiB + 3 sectors into a 64 MiB image that holds a
#                fresh NTFS volume of its own
#   fatover      64 MiB volume formatted as FAT32 with mkfs.fat
#   bigcluster   512 MiB sparse volume with 64 KiB clusters (mkntfs -c 65536)
#   hugecluster  512 MiB sparse volume with 2 MiB clusters (mkntfs -c 2097152)
# Writes NAME.img and NAME.manifest: "sha256 size path" for every file the deep scan must
# recover, path as its folders show in the scan; "# key value" lines carry facts.
# Needs root (FUSE), mkntfs, ntfs-3g, mkfs.fat, ImageMagick's convert and python3.
set -euo pipefail
export PATH="$PATH:/sbin:/usr/sbin"

out=$(realpath -m "${1:?usage: make_deep_fixtures.sh OUTDIR NAME...}")
shift
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/deepntfs.XXXXXX")
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mount_img() { ntfs-3g "$1" "$mnt" -o no_def_opts,silent; }
unmount_img() { sync; umount "$mnt"; }

# fill MANIFEST PADDING [MORE]: folders with resident and non-resident files, some deleted, after
# PADDING small files that push the tree's records past the start of the MFT; MORE further files
# in nested folders.
fill() {
  python3 - "$mnt" "$1" "$2" "${3:-0}" <<'PY'
import hashlib, os, sys
mnt, manifest, padding, more = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
lines = []
def data(seed, size):
    out = bytearray()
    line = 0
    while len(out) < size:
        out += b"%05d:%08x|" % (seed, line * 15)
        line += 1
    return bytes(out[:size])
def put(rel, seed, size):
    path = os.path.join(mnt, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    body = data(seed, size)
    with open(path, "wb") as f:
        f.write(body)
    lines.append("%s %d %s" % (hashlib.sha256(body).hexdigest(), size, rel))
    return path
if padding:
    os.makedirs(os.path.join(mnt, "pad"))
    for i in range(padding):
        with open(os.path.join(mnt, "pad", "p%04d" % i), "wb") as f:
            f.write(b"x")
put("Docs/Reports/summary.txt", 1, 300)
put("Docs/Reports/annual.bin", 2, 50000)
put("Docs/notes.txt", 3, 700)
put("Photos/2019/Summer Trip/day one.bin", 4, 120000)
put("Music/song.bin", 5, 9000)
put("top.bin", 6, 20000)
# A picture with real picture bytes: the listing hides pictures whose first cluster does not
# look like one, so a cluster read from the wrong place shows.
import subprocess
picture = os.path.join(mnt, "Photos/2019/IMG_0001.JPG")
subprocess.run(["convert", "-size", "160x120", "gradient:red-blue", picture], check=True)
body = open(picture, "rb").read()
lines.append("%s %d %s" % (hashlib.sha256(body).hexdigest(), len(body), "Photos/2019/IMG_0001.JPG"))
for i in range(more):
    put("Archive/%d/Q%d/file%03d.dat" % (2010 + i % 6, 1 + i % 4, i), 100 + i, 97 * i % 30000 + 1)
gone = put("Docs/Reports/draft.txt", 7, 4000)
os.remove(gone)  # a deleted file in a live folder
lines.append("# deleted Docs/Reports/draft.txt")
open(manifest, "w").write("\n".join(lines) + "\n")
PY
}

make_reformatted() {
  local img="$work/reformatted.img"
  truncate -s 32M "$img"
  mkntfs -F -f -Q -q -c 4096 "$img" >/dev/null 2>&1
  mount_img "$img"
  fill "$work/reformatted.manifest" 0 240
  unmount_img
  mkntfs -F -f -Q -q -c 4096 "$img" >/dev/null 2>&1
}

make_reclustered() {
  local img="$work/reclustered.img"
  truncate -s 32M "$img"
  mkntfs -F -f -Q -q -c 4096 "$img" >/dev/null 2>&1
  mount_img "$img"
  # The new format's own files take the first clusters after the MFT zone: a lead file (not
  # expected back) holds them.
  python3 -c 'import sys; open(sys.argv[1], "wb").write(b"lead" * 262144)' "$mnt/lead.bin"
  fill "$work/reclustered.manifest" 0
  unmount_img
  # The new MFT starts at 4 KiB instead of 16 KiB: it covers the old one shifted by 12 records.
  mkntfs -F -f -Q -q -c 1024 "$img" >/dev/null 2>&1
}

make_moved() {
  local old="$work/old.img" img="$work/moved.img"
  truncate -s 16M "$old"
  mkntfs -F -f -Q -q -c 4096 "$old" >/dev/null 2>&1
  mount_img "$old"
  fill "$work/moved.manifest" 0
  unmount_img
  truncate -s 64M "$img"
  mkntfs -F -f -Q -q -c 4096 "$img" >/dev/null 2>&1
  local at=$((40 * 2048 + 3))
  dd if="$old" of="$img" bs=512 seek=$at conv=notrunc status=none
  echo "# volume-start $at" >> "$work/moved.manifest"
}

make_fatover() {
  local img="$work/fatover.img"
  truncate -s 64M "$img"
  mkntfs -F -f -Q -q -c 4096 "$img" >/dev/null 2>&1
  mount_img "$img"
  # The FAT32 area (boot sectors, two FATs, the root cluster) covers the first ~150 KiB.
  fill "$work/fatover.manifest" 300
  unmount_img
  mkfs.fat -F 32 -s 8 "$img" >/dev/null 2>&1
}

make_bigcluster() {
  local img="$work/bigcluster.img"
  truncate -s 512M "$img"
  mkntfs -F -f -Q -q -c 65536 "$img" >/dev/null 2>&1
  mount_img "$img"
  fill "$work/bigcluster.manifest" 0
  unmount_img
}

make_hugecluster() {
  local img="$work/hugecluster.img"
  truncate -s 512M "$img"
  mkntfs -F -f -Q -q -c 2097152 "$img" >/dev/null 2>&1
  mount_img "$img"
  fill "$work/hugecluster.manifest" 0
  unmount_img
}

for name in "$@"; do
  "make_$name"
  mv "$work/$name.img" "$out/$name.img"
  cp "$work/$name.manifest" "$out/$name.manifest"
done
