#!/bin/sh
# Deep-scan throughput: keldrin scan --mode deep against PhotoRec (package testdisk) and against
# plain `cat IMAGE >/dev/null`, over one image of real pictures placed at random sectors in random
# free space. Runs alternate between the three, each cold (the image's pages evicted first) and
# warm. Prints the median seconds, MB/s and ratios, and how many of the placed files each tool
# gave back byte-identical.
#
#   bench/deep_scan_bench.sh [KELDRIN] [SIZE_MIB] [ROUNDS]
#
# SLACK=random leaves the random bytes after each picture in its last sector (a file written over
# older data) instead of zeros.
set -eu
KELDRIN=${1:-build/release/bin/keldrin}
SIZE_MIB=${2:-1024}
ROUNDS=${3:-3}
for tool in photorec convert sha256sum; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
KELDRIN=$(realpath "$KELDRIN")
WORK=$(mktemp -d)
[ -n "${KEEP_WORK:-}" ] && echo "work folder: $WORK" >&2 || trap 'rm -rf "$WORK"' EXIT
IMAGE=$WORK/card.img

# The image: random bytes, then about 200 pictures at random sector positions, each followed by
# zeros to its sector's end (as a file's slack usually is), or with SLACK=random by what was there.
echo "making a $SIZE_MIB MiB image..." >&2
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$IMAGE"
mkdir -p "$WORK/originals"
SECTORS=$((SIZE_MIB * 2048))
i=0
while [ $i -lt 200 ]; do
    case $((i % 3)) in
        0) kind=jpg; size=$((200 + i * 7 % 900))x$((150 + i * 5 % 600)) ;;
        1) kind=png; size=$((64 + i * 3 % 300))x$((48 + i * 7 % 200)) ;;
        *) kind=gif; size=$((64 + i * 5 % 300))x$((48 + i * 3 % 200)) ;;
    esac
    file=$WORK/originals/$i.$kind
    convert -seed $i -size "$size" plasma:fractal -quality 90 "$kind:$file"
    bytes=$(stat -c %s "$file")
    padded=$(((bytes + 511) / 512 * 512))
    # Spread over the image without overlaps: slot i of 200.
    slot=$((SECTORS / 200))
    sector=$((i * slot + ($(od -An -N4 -tu4 /dev/urandom) % (slot - padded / 512 - 1))))
    if [ "${SLACK:-zeros}" = random ]; then
        dd if="$file" of="$IMAGE" bs=512 seek=$sector conv=notrunc status=none
    else
        { cat "$file"; head -c $((padded - bytes)) /dev/zero; } |
            dd of="$IMAGE" bs=512 seek=$sector conv=notrunc status=none
    fi
    i=$((i + 1))
done
(cd "$WORK/originals" && sha256sum ./* | cut -d' ' -f1 | sort) >"$WORK/originals.sha"

evict() { dd if="$IMAGE" iflag=nocache count=0 status=none; }
warm() { cat "$IMAGE" >/dev/null; }
seconds() { /usr/bin/time -f %e -o "$WORK/t" "$@" >/dev/null 2>&1 || true; cat "$WORK/t"; }

run_keldrin() {
    rm -rf "$WORK/home"
    XDG_DATA_HOME=$WORK/home seconds "$KELDRIN" scan --mode deep "$IMAGE"
}
run_photorec() {
    rm -rf "$WORK/photorec"
    mkdir -p "$WORK/photorec"
    # Its log (photorec.log) lands in the folder it runs in: the work folder, not the checkout.
    (cd "$WORK/photorec" && seconds photorec /log /d "$WORK/photorec/out" /cmd "$IMAGE" \
        options,paranoid,fileopt,everything,enable,wholespace,search)
}
run_cat() { seconds cat "$IMAGE"; }

: >"$WORK/times"
for round in $(seq "$ROUNDS"); do
    for mode in cold warm; do
        for tool in keldrin photorec cat; do
            if [ $mode = cold ]; then evict; else warm; fi
            echo "$mode $tool $(run_$tool)" >>"$WORK/times"
        done
    done
done

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
for mode in cold warm; do
    k=$(awk -v m=$mode '$1 == m && $2 == "keldrin" {print $3}' "$WORK/times" | median)
    p=$(awk -v m=$mode '$1 == m && $2 == "photorec" {print $3}' "$WORK/times" | median)
    c=$(awk -v m=$mode '$1 == m && $2 == "cat" {print $3}' "$WORK/times" | median)
    awk -v m=$mode -v k="$k" -v p="$p" -v c="$c" -v mb="$SIZE_MIB" 'BEGIN {
        printf "%s: keldrin %.2f s (%.0f MiB/s), photorec %.2f s (%.0f MiB/s), cat %.2f s (%.0f MiB/s)\n",
            m, k, mb / k, p, mb / p, c, mb / c
        printf "%s: keldrin throughput = %.2f x photorec, %.0f %% of cat\n", m, p / k, 100 * c / k
    }'
done

# What each gave back: keldrin's carved files recovered, PhotoRec's output as it stands.
rm -rf "$WORK/home" "$WORK/keldrin"
XDG_DATA_HOME=$WORK/home "$KELDRIN" recover --mode deep "$IMAGE" --to "$WORK/keldrin" >/dev/null 2>&1 || true
identical() { find "$1" -type f -exec sha256sum {} + 2>/dev/null | cut -d' ' -f1 | sort -u |
    comm -12 - "$WORK/originals.sha" | wc -l; }
echo "byte-identical of 200 placed: keldrin $(identical "$WORK/keldrin"), photorec $(identical "$WORK/photorec")"
