#!/usr/bin/env bash
# Makes the seed corpora under fuzz/corpus from volumes and files made by real tools (mkfs.fat and
# mtools, mkntfs and an ntfs-3g mount, the real-file table of the carving tests) and from what
# the program itself writes (scan stores and the catalogue of a scan of those volumes).
# Usage: fuzz/make_seeds.sh BUILD_DIR     (a build with tests: bin/keldrin and
#        bin/keldrin_write_real_files). Needs root for the ntfs-3g mount.
set -euo pipefail
export PATH="$PATH:/sbin:/usr/sbin"
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: make_seeds.sh BUILD_DIR}")
corpus=$here/corpus
work=$(mktemp -d "${TMPDIR:-/tmp}/keldrin-seeds.XXXXXX")
mnt=$work/mnt
mkdir -p "$mnt"
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for t in fat_boot fat_scan ntfs_record ntfs_scan signature_identify signature_sector scan_store \
         scan_catalogue profile_file deep_scan deep_state faulty_scan deep_sectors; do
  rm -rf "${corpus:?}/$t"
  mkdir -p "$corpus/$t"
done

# Drops the zero tail: the scan targets pad an input back to the length its boot sector states.
trim() { python3 -c 'import sys; open(sys.argv[2], "wb").write(open(sys.argv[1], "rb").read().rstrip(b"\0"))' "$1" "$2"; }
text() { python3 -c 'import sys; sys.stdout.write(("%s line %d\n" * 400) % sum(((sys.argv[1], i) for i in range(400)), ()))' "$1"; }

# FAT: folders, long and short names, files deleted one by one and a deleted folder tree.
make_fat() {
  local name=$1 count=$2 img=$work/$1.img
  shift 2
  mkfs.fat -C -n SEED --invariant "$@" "$img" "$count" >/dev/null
  text a > "$work/a.txt"
  head -c 700 "$work/a.txt" > "$work/small.txt"
  convert -size 24x24 xc:blue "$work/pic.jpg"
  export MTOOLS_SKIP_CHECK=1
  mmd -i "$img" ::/DCIM ::/DCIM/100MEDIA ::/gone ::/gone/sub
  mcopy -i "$img" "$work/pic.jpg" ::/DCIM/100MEDIA/IMG_0001.JPG
  mcopy -i "$img" "$work/pic.jpg" ::/DCIM/100MEDIA/IMG_0002.JPG
  mcopy -i "$img" "$work/a.txt" "::/A Long File Name.txt"
  mcopy -i "$img" "$work/small.txt" ::/gone/note.txt
  mcopy -i "$img" "$work/a.txt" ::/gone/sub/deep.txt
  mcopy -i "$img" "$work/small.txt" ::/keep.txt
  mdel -i "$img" ::/DCIM/100MEDIA/IMG_0002.JPG "::/A Long File Name.txt"
  mdeltree -i "$img" ::/gone
  trim "$img" "$corpus/fat_scan/$name"
  if [ "$name" = fat12 ]; then
    # Formatted again over its files: the deep scan finds the lost folders in the free space.
    cp "$img" "$work/reformatted.img"
    mkfs.fat -n AGAIN --invariant "$work/reformatted.img" >/dev/null
    trim "$work/reformatted.img" "$corpus/deep_scan/fat12-formatted-again"
    cp "$corpus/fat_scan/$name" "$corpus/deep_scan/$name"
    cp "$corpus/deep_scan/fat12-formatted-again" "$corpus/deep_sectors/fat12-formatted-again"
  fi
  head -c 512 "$img" > "$corpus/fat_boot/$name"
  cp "$img" "$work/keep-$name.img"
}
make_fat fat12 1024 -s 1
make_fat fat16 2200 -F 16 -s 1
make_fat fat32 34000 -F 32 -s 1
# Boot sectors of other layouts: bigger clusters, one FAT, 4096-byte sectors.
for layout in "-F 16 -s 4 -f 1:16384" "-F 32 -s 8:300000" "-F 12 -S 4096 -s 1:4096"; do
  rm -f "$work/b.img"
  # shellcheck disable=SC2086
  mkfs.fat -C --invariant ${layout%:*} "$work/b.img" "${layout#*:}" >/dev/null
  head -c 512 "$work/b.img" > "$corpus/fat_boot/boot-$(echo "${layout%:*}" | tr -d ' -')"
done

# NTFS: resident and non-resident files, folders, a fragmented file, a file whose hard links
# overflow its record into an attribute list; then deletions.
make_ntfs() {
  local name=$1 sector=$2 cluster=$3 img=$work/$1.img
  truncate -s 1536K "$img"
  mkntfs -F -f -Q -q -s "$sector" -c "$cluster" -H 0 -S 0 -p 0 -L seed "$img"
  ntfs-3g "$img" "$mnt" -o no_def_opts,silent
  python3 - "$mnt" <<'PY'
import os, sys
m = sys.argv[1]
def put(rel, size, seed):
    p = os.path.join(m, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write((b"%04d-%08d|" % (seed, 0)) * (size // 14) + b"x" * (size % 14))
put("tiny.txt", 300, 1)
put("docs/report.txt", 9000, 2)
put("docs/inner/small.txt", 500, 3)
put("gone/sub/x.bin", 7000, 4)
put("gone/y.txt", 200, 5)
put("keep/live.bin", 3000, 6)
# Two files written in turns: each ends in several runs.
with open(os.path.join(m, "frag.bin"), "wb") as a, open(os.path.join(m, "fill.bin"), "wb") as b:
    for i in range(6):
        a.write(bytes([65 + i]) * 4096); a.flush(); os.fsync(a.fileno())
        b.write(bytes([97 + i]) * 4096); b.flush(); os.fsync(b.fileno())
put("links/linked.txt", 100, 7)
for i in range(40):
    os.link(os.path.join(m, "links/linked.txt"),
            os.path.join(m, "links/a-rather-long-name-for-hard-link-number-%02d.txt" % i))
PY
  rm -rf "$mnt/gone" "$mnt/tiny.txt" "$mnt/fill.bin" "$mnt/docs/report.txt" "$mnt/frag.bin"
  rm -f "$mnt"/links/a-rather-long-name-for-hard-link-number-1*.txt
  sync
  umount "$mnt"
  # The journal's 0xFF pages and the backup boot sector at the end are never read by a scan:
  # zeroed, the seed ends after the last file.
  python3 - "$img" <<'PY'
import struct, sys
p = sys.argv[1]
d = bytearray(open(p, "rb").read())
bps = struct.unpack_from("<H", d, 11)[0]
cluster = d[13] * bps
mft = struct.unpack_from("<Q", d, 48)[0] * cluster
size = 1024 if bps == 512 else 4096
rec = mft + 2 * size  # $LogFile
at = rec + struct.unpack_from("<H", d, rec + 20)[0]
while struct.unpack_from("<I", d, at)[0] != 0x80:
    at += struct.unpack_from("<I", d, at + 4)[0]
pairs = at + struct.unpack_from("<H", d, at + 32)[0]
lcn = 0
while d[pairs]:
    h = d[pairs]; ln, off = h & 15, h >> 4
    length = int.from_bytes(d[pairs + 1:pairs + 1 + ln], "little")
    delta = int.from_bytes(d[pairs + 1 + ln:pairs + 1 + ln + off], "little", signed=True)
    lcn += delta
    d[lcn * cluster:(lcn + length) * cluster] = bytes(length * cluster)
    pairs += 1 + ln + off
d[len(d) - bps:] = bytes(bps)
open(p, "wb").write(d)
PY
  trim "$img" "$corpus/ntfs_scan/$name"
  [ "$name" = ntfs512 ] && cp "$corpus/ntfs_scan/$name" "$corpus/deep_scan/$name"
  # The MFT's first 64 KiB, for the deep NTFS scanner.
  python3 - "$img" "$corpus/deep_sectors/mft-of-$name" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
mft = struct.unpack_from("<Q", d, 48)[0] * d[13] * struct.unpack_from("<H", d, 11)[0]
open(sys.argv[2], "wb").write(d[mft:mft + 65536])
PY
  head -c 512 "$img" > "$corpus/ntfs_record/boot-$name"
  python3 - "$img" "$corpus/ntfs_record" "$name" <<'PY'
import struct, sys, hashlib
img, out, name = sys.argv[1:]
d = open(img, "rb").read()
bps = struct.unpack_from("<H", d, 11)[0]
spc = d[13]
mft = struct.unpack_from("<Q", d, 48)[0] * spc * bps
size = 1024 if bps == 512 else 4096
prefix = bytes([0 if bps == 512 else 3])
seen = set()
for n in range(64):
    rec = d[mft + n * size: mft + (n + 1) * size]
    if rec[:4] != b"FILE":
        continue
    body = rec.rstrip(b"\0")
    h = hashlib.sha1(body).hexdigest()
    if h in seen:
        continue
    seen.add(h)
    open("%s/%s-%02d" % (out, name, n), "wb").write(prefix + body)
PY
  cp "$img" "$work/keep-$name.img"
}
make_ntfs ntfs512 512 512
make_ntfs ntfs4k 4096 4096

# Signature seeds: the first sector of every real file, and files of up to 48 KiB whole (as a
# device holding the file and then zeros), one device holding several in a row.
"$build/bin/keldrin_write_real_files" "$work/real" 2>/dev/null
row=()
for f in "$work"/real/*; do
  base=$(basename "$f")
  head -c 4096 "$f" > "$corpus/signature_identify/$base"
  size=$(stat -c %s "$f")
  if [ "$size" -le 49152 ]; then
    cp "$f" "$corpus/signature_sector/$base"
    [ ${#row[@]} -lt 12 ] && row+=("$f")
  fi
done
python3 - "$corpus/signature_sector/several-in-a-row" "${row[@]}" <<'PY'
import sys
out = bytearray()
for p in sys.argv[2:]:
    b = open(p, "rb").read()
    out += b + b"\0" * (-len(b) % 512)
open(sys.argv[1], "wb").write(out)
PY
cp "$corpus/signature_sector/several-in-a-row" "$corpus/deep_scan/files-without-a-file-system"

# Failing media: the volumes above behind a header of faults (see the target).
python3 - "$corpus" <<'PY'
import os, struct, sys
c = sys.argv[1]
def header(deep, first, second, per_call, vanish):
    return bytes([deep]) + struct.pack("<HHHH", *first, *second) + bytes([per_call]) + \
        struct.pack("<H", vanish) + bytes(4)
cases = {
    "fat12-fast-root-unreadable": ("fat_scan/fat12", header(0, (60, 8), (0, 0), 0, 0xFFFF)),
    "fat12-deep-short-reads": ("fat_scan/fat12", header(1, (0, 0), (0, 0), 3, 0xFFFF)),
    "fat16-fast-gone-after-40-reads": ("fat_scan/fat16", header(0, (0, 0), (0, 0), 0, 40)),
    "ntfs512-fast-mft-part-unreadable": ("ntfs_scan/ntfs512", header(0, (40, 16), (600, 64), 0, 0xFFFF)),
}
for name, (source, head) in cases.items():
    image = open(os.path.join(c, source), "rb").read()
    open(os.path.join(c, "faulty_scan", name), "wb").write(head + image)
PY

# Scan stores as the engines write them: the scan targets run over their new seeds keep theirs.
logs=$work/logs
for t in fat_scan ntfs_scan signature_sector deep_scan; do
  KELDRIN_FUZZ_KEEP_LOGS=$logs/$t "$build/bin/replay_$t" "$corpus/$t" >/dev/null 2>&1
done
python3 - "$logs" "$corpus/scan_store" <<'PY'
import os, struct, sys
logs, out = sys.argv[1:]
seen = set()
for target in sorted(os.listdir(logs)):
    n = 0
    for folder, _, files in sorted(os.walk(os.path.join(logs, target))):
        for f in sorted(files):
            if f.endswith(("_Relation", "_DirInfo")) or not os.path.exists(os.path.join(folder, f + "_Relation")):
                continue
            main = open(os.path.join(folder, f), "rb").read()[: 346 * 150]
            if not main or main in seen or n == 8:
                continue
            seen.add(main)
            rel = open(os.path.join(folder, f + "_Relation"), "rb").read()[:65535]
            dirs = open(os.path.join(folder, f + "_DirInfo"), "rb").read()[: 268 * 150]
            for keep in (255, 3):
                head = struct.pack("<HHB", len(rel), len(dirs), keep)
                name = "%s-%s-%d-%d" % (target, f.split("_")[0], n, keep)
                open(os.path.join(out, name), "wb").write(head + rel + dirs + main)
            n += 1
PY

# The deep scanners' states as the deep scans left them (bodies only: the target adds the magic
# and the checksum).
python3 - "$logs/deep_scan" "$corpus/deep_state" <<'PY'
import glob, os, struct, sys
logs, out = sys.argv[1:]
seen = set()
for d in sorted(glob.glob(os.path.join(logs, "*", "*", ""))):
    fat, ntfs = d + "DeepFat.state", d + "DeepNtfs.state"
    if not (os.path.exists(fat) and os.path.exists(ntfs)):
        continue
    fb, nb = open(fat, "rb").read()[8:-8], open(ntfs, "rb").read()[8:-8]
    if fb + nb in seen:
        continue
    seen.add(fb + nb)
    open(os.path.join(out, "state-%d" % len(seen)), "wb").write(struct.pack("<H", len(fb)) + fb + nb)
PY

# The catalogue: what the deep scans recorded, and a counter with a volume's record and an
# image's, their folders named below another home.
find "$logs/deep_scan" -name config -size +1k | head -2 | while read -r f; do
  cp "$f" "$corpus/scan_catalogue/deep-$(basename "$(dirname "$f")")"
done
python3 - "$corpus/scan_catalogue" <<'PY'
import struct, sys
out = sys.argv[1]
def field(text):
    units = text.encode("utf-16-le")
    return units + b"\0" * (520 - len(units))
def record(disk, serial, start, count, progress, free, time, image, folder):
    return (struct.pack("<IIQQ5QQQ", disk, serial, start, count, *progress, free, time)
            + field(image) + field(folder))
home = "/home/user/.local/share/Quorvex Keldrin/ScanLog/"
volume = record(1, 0x1234ABCD, 2048, 2097152, (4096, 0, 17, 6144, 3), 1 << 30, 0, "", home + "7/")
image = record(128, 0, 0, 65536, (0, 0, 0, 65536, 9), 0, 133000000000000000,
               "/home/user/card.img", home + "8/")
open(out + "/two-records", "wb").write(struct.pack("<Q", 8) + volume + image)
open(out + "/torn-record", "wb").write(struct.pack("<Q", 3) + volume + image[:600])
open(out + "/counter-only", "wb").write(struct.pack("<Q", 41))
PY

# Profile files: the program's own config.ini with each language file.
res=$here/../src/app/resources
for lang in "$res"/Languages/*.ini; do
  { cat "$res/config.ini"; printf '\0'; cat "$lang"; } > "$corpus/profile_file/$(basename "$lang" .ini)"
done
{ printf '\xef\xbb\xbf[DefaultLanguage]\nDefault=German\n'; printf '\0'; cat "$res/Languages/German.ini"; } \
  > "$corpus/profile_file/bom-german"

du -sh "$corpus"/*
