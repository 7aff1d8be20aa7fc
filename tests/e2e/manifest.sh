#!/bin/bash
# --manifest FILE on real FAT12 images: a run over several disks whose
# record matches what mdir finds on each image, with the CRC-32 of each
# source (Python's zlib) and host names with commas, quotes, blanks and
# UTF-8 read back by Python's csv module; runs ended by SIGTERM and by
# kill -9 whose record holds exactly the files that landed; a record that
# cannot be opened (exit 2, before the screen) or that fails during the run
# (exit 4 once the disk is safe).
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_manifest_$$"
E2E_SESSION=run
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"

command -v python3 >/dev/null || { echo "SKIP: no python3 to read the manifest"; exit 77; }

# mdir shows the disks' names in the locale's UTF-8, as the record holds them.
check() { LC_ALL=C.UTF-8 python3 "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../python/manifest_check.py" "$@"; }

# --- a run over several disks ------------------------------------------------
SRC=$WORK/one/src
ORIG=$WORK/one/orig
mkdir -p "$SRC" "$ORIG"
ODD='My holiday, "best" café €.jpeg'
head -c 300000 /dev/urandom >"$ORIG/f1.dat"
head -c 400000 /dev/urandom >"$ORIG/f2.dat"
head -c 350000 /dev/urandom >"$ORIG/f3.dat"
head -c 1234 /dev/urandom >"$ORIG/$ODD"
# Code page 437 letters in the DOS names: 8Eh and E1h 80h 80h on the disk,
# whose bytes are no UTF-8 and UTF-8 for another letter.
head -c 2345 /dev/urandom >"$ORIG/Ärger.txt"
head -c 3456 /dev/urandom >"$ORIG/ßÇÇ.txt"
head -c 1500000 /dev/urandom >"$ORIG/big.bin"
# Larger than an empty 720K disk, within a diskette's 1,440,000 bytes: once
# the first disk was seen empty it is known too large, and no third disk
# is asked for it.
head -c 800000 /dev/urandom >"$ORIG/mid.bin"
cp -p "$ORIG"/* "$SRC"/  # the record's modified column is the source's time, checked against orig
start_spanlet "$SRC" --drive "A=images:$WORK/one/fl:720K" --manifest "$WORK/one/disks.csv"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
# The first disk's last file has its line before the second prompt shows:
# the prompt on the screen after that is the second disk's.
for _ in $(seq 1 200); do
  grep -q ',F2.DAT,' "$WORK/one/disks.csv" && break
  sleep 0.05
done
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for "Spanlet completed with errors!"
[ "$(exit_status)" = 1 ] || fail "exit status $(exit_status) after a run with a file too large"
[ "$(ls "$WORK/one/fl")" = "$(printf 'DISK001.IMG\nDISK002.IMG')" ] || fail "images: $(ls "$WORK/one/fl")"
for img in "$WORK"/one/fl/*.IMG; do
  fsck.fat -n "$img" >/dev/null 2>&1 || fail "fsck.fat $img"
done
expect_text "MID.BIN      not copied, larger than a 720K diskette"
landed=$(check "$WORK/one/disks.csv" "$WORK/one/fl" "$ORIG" "big.bin=not copied, larger than a diskette" \
  "mid.bin=not copied, larger than a 720K diskette") ||
  fail "the manifest does not match the images"
[ "$(wc -w <<<"$landed")" = 6 ] || fail "the record names $landed"
# The odd name comes back from the csv module as it is on the host.
python3 - "$WORK/one/disks.csv" "$ODD" <<'EOF' || fail "the host name does not come back through csv"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")))
hit = [r for r in rows if r["source_name"] == sys.argv[2]]
assert len(hit) == 1 and hit[0]["dos_name"] == "MYHOLI~1.JPE" and hit[0]["disk"] == "1", rows
EOF
grep -F 'MYHOLI~1.JPE' "$WORK/one/disks.csv" | grep -qF '"My holiday, ""best"" café €.jpeg"' ||
  fail "the odd name is not quoted as CSV quotes it: $(grep MYHOLI "$WORK/one/disks.csv")"
echo "several disks: $landed"

# --- runs cut short --------------------------------------------------------------
# The image writes are slowed (strace delays each pwrite) so that the end
# comes while F3.DAT is being copied.
SLOW=""
if command -v strace >/dev/null && strace -f -o /dev/null -e trace=none true 2>/dev/null; then
  SLOW="strace -f -o /dev/null --seccomp-bpf -e trace=pwrite64 -e inject=pwrite64:delay_exit=40000"
else
  echo "note: no strace here; the end comes at full speed"
fi

# cut NAME HOW: a run over five files of 240 KB to 270 KB ended by HOW (a
# signal name for kill) while F3.DAT is on the status screen.
cut_short() {
  local name=$1 how=$2
  local src=$WORK/$name/src orig=$WORK/$name/orig
  # A sanitizer build cannot look for leaks under strace.
  local ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  export ASAN_OPTIONS
  mkdir -p "$src" "$orig"
  for i in 1 2 3 4 5; do head -c $((240000 + i * 7000)) /dev/urandom >"$orig/f$i.dat"; done
  cp -p "$orig"/* "$src"/  # the record's modified column is the source's time, checked against orig
  PREFIX=$SLOW start_spanlet "$src" --drive "A=images:$WORK/$name/fl:1.44M" --manifest "$WORK/$name/m.csv"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Working on file - F3.DAT"
  local pid
  pid=$(PREFIX=$SLOW program_pid)
  kill -s "$how" "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  local landed
  landed=$(check "$WORK/$name/m.csv" "$WORK/$name/fl" "$orig") || fail "$name: the manifest does not match the images"
  [ "$(wc -w <<<"$landed")" -ge 2 ] && [ "$(wc -w <<<"$landed")" -lt 5 ] ||
    fail "$name: the run was not cut short in the middle: $landed"
  echo "$name: ended by $how with F3.DAT on the status screen; record and image hold: $landed"
}

cut_short term TERM
[ "$(exit_status)" = 143 ] || fail "exit status $(exit_status) after SIGTERM"
# SIGTERM waits for the file being copied: it is on the image and recorded.
grep -q ',F3.DAT,f3.dat,' "$WORK/term/m.csv" || fail "F3.DAT, copied when SIGTERM came, has no line"
cut_short kill KILL

# A tmux server of its own for the next run: a new session on a server that
# is still going down fails.
# --- a manifest that cannot be used -------------------------------------------
mkdir -p "$WORK/bad/src" "$WORK/bad/folder"
echo data >"$WORK/bad/src/a.txt"
for target in "$WORK/bad/none/m.csv:No such file or directory" "$WORK/bad/folder:Is a directory" \
  "/dev/full:it is a character device, not a file"; do
  file=${target%:*}
  why=${target##*:}
  rm -f "$WORK/bad/status" "$WORK/bad/err"
  fresh_server
  tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s "$E2E_SESSION" -x 80 -y 25 \
    "cd '$WORK/bad/src' && TERM=xterm-256color '$BIN' --manifest '$file' 2>'$WORK/bad/err'; echo \$? >'$WORK/bad/status'; exec sleep 600"
  wait_for_file "$WORK/bad/status"
  [ "$(cat "$WORK/bad/status")" = 2 ] || fail "exit status $(cat "$WORK/bad/status") for --manifest $file"
  [ "$(wc -l <"$WORK/bad/err")" = 1 ] && grep -qF "spanlet: " "$WORK/bad/err" && grep -qF "manifest \"$file\": $why" "$WORK/bad/err" ||
    fail "--manifest $file says: $(cat "$WORK/bad/err")"
  ! screen | grep -qF "LICENCE" || fail "the screen was drawn for --manifest $file"
  [ ! -e "$WORK/bad/src/floppies" ] || fail "a disk was made for --manifest $file"
done
echo "unusable manifests: exit 2, one line, nothing drawn"

# --- a manifest that fails during the run ------------------------------------------
# The host lets the program's files grow to 1 KiB (ulimit -f, with SIGXFSZ
# ignored so the write fails instead): the record fails after a few lines,
# the files of the folder disk (500 bytes each) do not.
mkdir -p "$WORK/full/src"
for i in $(seq 10 29); do head -c 500 /dev/urandom >"$WORK/full/src/file$i.dat"; done
cat >"$WORK/full/run.sh" <<EOF
cd '$WORK/full/src' || exit 99
trap '' XFSZ
ulimit -f 1
TERM=xterm-256color '$BIN' --drive 'A=folders:$WORK/full/out' --manifest '$WORK/full/m.csv' 2>'$WORK/full/err'
EOF
fresh_server
tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s "$E2E_SESSION" -x 80 -y 25 \
  "bash '$WORK/full/run.sh'; echo \$? >'$WORK/full/status'; exec sleep 600"
wait_for "LICENCE"
keys Escape
wait_for "[9] Quit Program"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for_file "$WORK/full/status"
[ "$(cat "$WORK/full/status")" = 4 ] || fail "exit status $(cat "$WORK/full/status") when the manifest fails"
wait_for "Error 75"
grep -qx "spanlet: cannot write the manifest \"$WORK/full/m.csv\": File too large" "$WORK/full/err" ||
  fail "standard error says: $(cat "$WORK/full/err")"
# The files' whole lines (CR LF), past the header and the line of the
# run's settings.
lines=$(grep -a ',DISK001,' "$WORK/full/m.csv" | grep -c $'\r$')
copied=$(find "$WORK/full/out/DISK001" -type f | wc -l)
[ "$lines" -ge 2 ] && [ "$lines" -lt 20 ] || fail "the record holds $lines lines"
# The file whose line failed is on the disk; no file came after it.
[ "$copied" = $((lines + 1)) ] || fail "$copied files on the disk for $lines lines"
while IFS=, read -r _ disk medium dos source _; do
  [ "$disk" = disk ] || [ -z "$dos" ] && continue
  [ "$medium" = DISK001 ] && cmp -s "$WORK/full/out/DISK001/$dos" "$WORK/full/src/$source" ||
    fail "$dos is not the whole copy of $source on $medium"
done <"$WORK/full/m.csv"
echo "a record that fails: exit 4 after $lines lines, $copied files on the disk"
echo "PASS"
