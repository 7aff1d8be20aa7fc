#!/bin/bash
# A set on images, one image damaged since (one file's FAT chain broken, as
# fsck.fat sees it): the restore reads that image all the same, names the
# damaged file with its disk, restores every other file byte for byte (those
# of the damaged disk too), writes nothing under the damaged file's name,
# leaves the image as it was and ends with status 1; with the manifest and
# without it.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_restore_damaged_$$"
E2E_SESSION=damaged
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"
# shellcheck source=../support/e2e_restore.sh
source "$SUPPORT/e2e_restore.sh"
command -v fsck.fat >/dev/null || skip "fsck.fat is not installed"

SRC=$WORK/src
mkdir -p "$SRC"
for k in 1 2 3 4 5; do head -c 400000 /dev/urandom >"$SRC/part$k.bin"; done
copy_run_onto_images "$SRC" "$WORK/fl" --manifest "$WORK/m.csv"
fsck.fat -n "$WORK/fl/DISK001.IMG" >/dev/null || fail "the image was damaged before it was spoiled"
# PART2.BIN's chain on DISK001.IMG: its second cluster marked free in both FATs.
python3 - "$WORK/fl/DISK001.IMG" <<'EOF'
import struct, sys
path = sys.argv[1]
b = bytearray(open(path, "rb").read())
per_sector, per_cluster, reserved, fats, root_entries = struct.unpack_from("<HBHBH", b, 11)
fat_sectors = struct.unpack_from("<H", b, 22)[0]
root = (reserved + fats * fat_sectors) * per_sector
def entry(fat_at, c):
    v = struct.unpack_from("<H", b, fat_at + c + c // 2)[0]
    return v >> 4 if c & 1 else v & 0xFFF
def set_entry(fat_at, c, value):
    at = fat_at + c + c // 2
    v = struct.unpack_from("<H", b, at)[0]
    v = (v & 0xF) | (value << 4) if c & 1 else (v & 0xF000) | value
    struct.pack_into("<H", b, at, v)
for k in range(root_entries):
    e = root + 32 * k
    if b[e:e + 11] == b"PART2   BIN":
        first = struct.unpack_from("<H", b, e + 26)[0]
        second = entry(reserved * per_sector, first)
        for f in range(fats):
            set_entry((reserved + f * fat_sectors) * per_sector, second, 0)
        open(path, "wb").write(b)
        sys.exit(0)
sys.exit("PART2.BIN is not in the root of " + path)
EOF
[ $? = 0 ] || fail "the image could not be spoiled"
! fsck.fat -n "$WORK/fl/DISK001.IMG" >/dev/null 2>&1 || fail "fsck.fat finds the spoiled image sound"
(cd "$WORK/fl" && sha256sum DISK*.IMG) >"$WORK/images.sums"

for manifest in yes no; do
  out=$WORK/out_$manifest
  options=(--restore "$out" --drive A=images:"$WORK/fl")
  name=PART2.BIN
  if [ $manifest = yes ]; then
    options+=(--manifest "$WORK/m.csv")
    name=part2.bin
  fi
  "$BIN" "${options[@]}" </dev/null >"$WORK/r.out" 2>"$WORK/r.err"
  status=$?
  [ "$status" = 1 ] || { cat "$WORK/r.out" "$WORK/r.err"; fail "manifest $manifest: exit status $status"; }
  grep -qxF "$name, disk 1: damaged: it cannot be read from its disk, error 72 (disk-media error)" "$WORK/r.out" ||
    fail "manifest $manifest: no line for the damaged file: $(cat "$WORK/r.out")"
  [ "$(wc -l <"$WORK/r.out")" = 2 ] || fail "manifest $manifest: other lines: $(cat "$WORK/r.out")"
  [ ! -e "$out/$name" ] || fail "manifest $manifest: the damaged file was written under its name"
  for k in 1 3 4 5; do
    restored=$out/part$k.bin
    [ $manifest = yes ] || restored=$out/PART$k.BIN
    cmp -s "$SRC/part$k.bin" "$restored" || fail "manifest $manifest: part$k.bin was not restored"
  done
  no_temporary_files "$out"
done
(cd "$WORK/fl" && sha256sum -c --quiet "$WORK/images.sums") || fail "an image changed"
echo "PASS"
