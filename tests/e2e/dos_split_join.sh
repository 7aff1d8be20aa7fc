#!/bin/bash
# DOS joins a split file: a 5 MB file copied in pieces (-r --split) onto
# four FAT12 images, which DOS (DOSBox) mounts as four drives; their pieces
# and the batch file copied into one folder there, the batch file run
# there makes the file again, byte for byte the source; DOS lists it with
# its size.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_dos_split_$$"
E2E_SESSION=split
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
RIG="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../rigs/dosbox"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"
# shellcheck source=../rigs/dosbox/dosbox.sh
source "$RIG/dosbox.sh"
need_dosbox

SRC=$WORK/src
mkdir -p "$SRC/data"
head -c 5000000 /dev/urandom >"$SRC/data/big.bin"
head -c 20000 /dev/urandom >"$SRC/data/small.dat"

start_spanlet "$SRC" --drive A=images:"$WORK/fl" -r --split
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
  keys Enter
  wait_for_file "$(printf '%s/DISK%03d.IMG' "$WORK/fl" "$k")"
done
wait_for "Spanlet has completed sucessfully!"
[ "$(exit_status)" = 0 ] || fail "exit status $(exit_status)"
[ "$(ls "$WORK/fl" | wc -l)" = 4 ] || fail "not four images: $(ls "$WORK/fl")"

# The user's way: every disk's pieces into one folder (C:, on the host),
# then the batch file there.
mkdir -p "$WORK/one"
dos_session "$WORK/dos" A="$WORK/fl/DISK001.IMG" B="$WORK/fl/DISK002.IMG" \
  E="$WORK/fl/DISK003.IMG" F="$WORK/fl/DISK004.IMG" C="$WORK/one" -- \
  'COPY A:\DATA\BIG.* C:\ >D:\COPY.TXT' \
  'COPY B:\DATA\BIG.* C:\ >>D:\COPY.TXT' \
  'COPY E:\DATA\BIG.* C:\ >>D:\COPY.TXT' \
  'COPY F:\DATA\BIG.* C:\ >>D:\COPY.TXT' \
  'C:' \
  'CALL BIG.BAT' \
  'DIR C:\BIG.BIN >D:\JOINED.TXT' ||
  fail "the DOS session"
ls "$WORK/one" | grep -qx BIG.BAT || fail "DOS copied no batch file: $(tr -d '\r' <"$WORK/dos/COPY.TXT")"
[ -f "$WORK/one/BIG.BIN" ] || fail "the batch file made no BIG.BIN: $(ls "$WORK/one")"
cmp "$WORK/one/BIG.BIN" "$SRC/data/big.bin" || fail "the file DOS joined is not the source"
listed=$(python3 "$RIG/dos_dir.py" "$WORK/dos/JOINED.TXT") || fail "DOS's listing of the joined file"
[ "$(cut -f1,2 <<<"$listed")" = "$(printf 'C:\\BIG.BIN\t5000000')" ] || fail "DOS lists: $listed"
echo "PASS"
