#!/bin/bash
# A 5 MB file moved in pieces (-r --split, DELETE) onto FAT12 images: its
# pieces, taken in the manifest's order and joined by cat, and in the order
# of the batch file on the last piece's disk (its COPY /B lines done as
# DOS does them), give the file again byte for byte; the source is gone
# only once every piece is on its disk; every image is clean for fsck.fat.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_split_$$"
E2E_SESSION=split
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"

SRC=$WORK/src
mkdir -p "$SRC/data" "$WORK/orig/data"
head -c 5000000 /dev/urandom >"$SRC/data/big.bin"
head -c 20000 /dev/urandom >"$SRC/data/small.dat"
cp -a "$SRC/data" "$WORK/orig/"

start_spanlet "$SRC" --drive A=images:"$WORK/fl" -r --split --manifest "$WORK/m.csv"
set_delete
keys 8
k=0
while :; do
  deadline=$((SECONDS + 60))
  until screen | grep -qE "Insert disk into DESTINATION drive|Spanlet has completed|Spanlet completed with"; do
    ((SECONDS < deadline)) || fail "neither a prompt nor the end"
    sleep 0.05
  done
  screen | grep -qF "Insert disk into DESTINATION drive" || break
  k=$((k + 1))
  # The source stays while pieces are still to be copied.
  [ "$k" = 1 ] || [ -e "$SRC/data/big.bin" ] || fail "the source went before its last piece, at disk $k"
  keys Enter
  wait_for_file "$(printf '%s/DISK%03d.IMG' "$WORK/fl" "$k")"
done
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status)"
[ ! -e "$SRC/data/big.bin" ] || fail "the source of the pieces is still there"
[ "$(ls "$WORK/fl" | wc -l)" = 4 ] || fail "not four images: $(ls "$WORK/fl")"
for img in "$WORK"/fl/DISK*.IMG; do
  fsck.fat -n "$img" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat on $img"; }
done
python3 "$SUPPORT/../python/manifest_check.py" "$WORK/m.csv" "$WORK/fl" "$WORK/orig" >/dev/null || fail "the manifest"

# cat in the manifest's order.
python3 - "$WORK/m.csv" "$WORK/fl" "$WORK/bymanifest" <<'EOF' || fail "the pieces by the manifest"
import csv, subprocess, sys
manifest, images, out = sys.argv[1:]
with open(out, "wb") as joined:
    for row in csv.DictReader(open(manifest, newline="")):
        if row["source_name"] != "data/big.bin": continue
        image = "%s/%s" % (images, row["medium"])
        joined.write(subprocess.run(["mcopy", "-n", "-i", image, "::" + row["dos_name"].replace("\\", "/"), "-"],
                                    capture_output=True, check=True).stdout)
EOF
cmp -s "$WORK/bymanifest" "$WORK/orig/data/big.bin" || fail "the pieces in the manifest's order are not the file"

# The batch file's order: every piece copied into one folder, then its
# COPY /B lines done one by one as DOS does them (the first makes the file,
# each further one, naming no target, appends to its first source).
mkdir -p "$WORK/one"
for img in "$WORK"/fl/DISK*.IMG; do
  mcopy -s -n -i "$img" '::DATA/*' "$WORK/one/" 2>/dev/null
done
[ -f "$WORK/one/BIG.BAT" ] || fail "no batch file: $(ls "$WORK/one")"
mdir -b -i "$WORK/fl/DISK004.IMG" ::DATA | grep -q 'BIG.BAT' || fail "the batch file is not on the last piece's disk"
python3 - "$WORK/one" <<'EOF' || fail "the batch file's order"
import os, sys
folder = sys.argv[1]
for line in open(os.path.join(folder, "BIG.BAT"), newline="").read().split("\r\n"):
    if not line.startswith("COPY /B "): continue
    words = line[len("COPY /B "):].split(" ")
    sources = words[0].split("+")
    target = words[1] if len(words) > 1 else sources[0]
    data = b"".join(open(os.path.join(folder, name), "rb").read() for name in sources)
    open(os.path.join(folder, target), "wb").write(data)
EOF
cmp -s "$WORK/one/BIG.BIN" "$WORK/orig/data/big.bin" || fail "the batch file does not join the file again"
echo "PASS"
