#!/bin/bash
# DOS joins a split file: a 5 MB file with a long name copied in pieces
# (-r --split --long-names) onto four FAT12 images, each piece under the
# 8.3 name its batch file names with the file's long name and number
# beside it ("Plage à Nice.jpg.001"), the batch file naming the long name
# in a REM line; DOS (DOSBox) mounts the images as four drives, their
# pieces and the batch file copied into one folder there, the batch file
# run there makes the file again, byte for byte the source; DOS lists it
# with its size. And a file of 16 pieces on 360K images, whose batch file takes
# two COPY lines, the second appending to what the first made: its pieces
# gathered into a folder that DOS mounts as a drive of its own, as people
# use DOSBox, where a line that names the file as its target as well
# would leave it holding its last pieces alone.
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
LONG=$(printf 'Plage \xc3\xa0 Nice.jpg')
head -c 5000000 /dev/urandom >"$SRC/data/$LONG"
head -c 20000 /dev/urandom >"$SRC/data/small.dat"

# Runs the program in $1 onto the images of format $3 in $2 with the
# options after them, Enter at every prompt, to its completion.
run_to_the_end() {
  local src=$1 images=$2 format=$3
  shift 3
  start_spanlet "$src" --drive A=images:"$images:$format" "$@"
  keys 8
  local k=0 deadline
  while :; do
    deadline=$((SECONDS + 60))
    until screen | grep -qE "Insert disk into DESTINATION drive|Spanlet has completed|Spanlet completed with"; do
      ((SECONDS < deadline)) || fail "neither a prompt nor the end"
      sleep 0.05
    done
    screen | grep -qF "Insert disk into DESTINATION drive" || break
    k=$((k + 1))
    keys Enter
    wait_for_file "$(printf '%s/DISK%03d.IMG' "$images" "$k")"
  done
  wait_for "Spanlet has completed sucessfully!"
  [ "$(exit_status)" = 0 ] || fail "exit status $(exit_status)"
}

run_to_the_end "$SRC" "$WORK/fl" 1.44M -r --split --long-names
[ "$(ls "$WORK/fl" | wc -l)" = 4 ] || fail "not four images: $(ls "$WORK/fl")"
for n in 1 2 3 4; do
  img=$(printf '%s/fl/DISK%03d.IMG' "$WORK" "$n")
  mdir -/ -b -i "$img" ::DATA | grep -qxF "::/DATA/$LONG.00$n" || fail "piece $n's long name: $(mdir -/ -b -i "$img" ::DATA)"
done
mcopy -n -i "$WORK/fl/DISK004.IMG" ::DATA/PLAGEA_1.BAT "$WORK/batch" || fail "no PLAGEA_1.BAT on the last disk"
grep -qxF "REM Long name: $LONG"$'\r' "$WORK/batch" || fail "the batch file names no long name: $(cat -v "$WORK/batch")"

SRC16=$WORK/src16
mkdir -p "$SRC16/data"
head -c 5600000 /dev/urandom >"$SRC16/data/big.bin"
run_to_the_end "$SRC16" "$WORK/fl16" 360K -r --split
[ "$(ls "$WORK/fl16" | wc -l)" = 16 ] || fail "not sixteen 360K images: $(ls "$WORK/fl16")"
mkdir -p "$WORK/sixteen"
for img in "$WORK"/fl16/DISK*.IMG; do
  mcopy -n -i "$img" '::DATA/BIG.*' "$WORK/sixteen/" || fail "mcopy from $img"
done
[ "$(ls "$WORK/sixteen" | wc -l)" = 17 ] || fail "not 16 pieces and a batch file: $(ls "$WORK/sixteen")"
grep -c '^COPY /B ' "$WORK/sixteen/BIG.BAT" | grep -qx 2 || fail "not two COPY lines: $(cat "$WORK/sixteen/BIG.BAT")"

# The user's way: every disk's pieces into one folder (C:, on the host),
# then the batch file there.
mkdir -p "$WORK/one"
dos_session "$WORK/dos" A="$WORK/fl/DISK001.IMG" B="$WORK/fl/DISK002.IMG" \
  E="$WORK/fl/DISK003.IMG" F="$WORK/fl/DISK004.IMG" C="$WORK/one" G="$WORK/sixteen" -- \
  'COPY A:\DATA\PLAGEA_1.* C:\ >D:\COPY.TXT' \
  'COPY B:\DATA\PLAGEA_1.* C:\ >>D:\COPY.TXT' \
  'COPY E:\DATA\PLAGEA_1.* C:\ >>D:\COPY.TXT' \
  'COPY F:\DATA\PLAGEA_1.* C:\ >>D:\COPY.TXT' \
  'C:' \
  'CALL PLAGEA_1.BAT' \
  'DIR C:\PLAGEA~1.JPG >D:\JOINED.TXT' \
  'G:' \
  'CALL BIG.BAT >D:\JOIN16.TXT' \
  'DIR G:\BIG.BIN >>D:\JOINED.TXT' ||
  fail "the DOS session"
ls "$WORK/one" | grep -qx PLAGEA_1.BAT || fail "DOS copied no batch file: $(tr -d '\r' <"$WORK/dos/COPY.TXT")"
[ -f "$WORK/one/PLAGEA~1.JPG" ] || fail "the batch file made no PLAGEA~1.JPG: $(ls "$WORK/one")"
cmp "$WORK/one/PLAGEA~1.JPG" "$SRC/data/$LONG" || fail "the file DOS joined is not the source"
cmp "$WORK/sixteen/BIG.BIN" "$SRC16/data/big.bin" ||
  fail "the 16 pieces DOS joined are not the source ($(stat -c %s "$WORK/sixteen/BIG.BIN") bytes): $(tr -d '\r' <"$WORK/dos/JOIN16.TXT")"
listed=$(python3 "$RIG/dos_dir.py" "$WORK/dos/JOINED.TXT") || fail "DOS's listing of the joined files"
[ "$(cut -f1,2 <<<"$listed")" = "$(printf 'C:\\PLAGEA~1.JPG\t5000000\nG:\\BIG.BIN\t5600000')" ] || fail "DOS lists: $listed"
echo "PASS"
