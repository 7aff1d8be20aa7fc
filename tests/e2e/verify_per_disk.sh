#!/bin/bash
# --verify without a move reads each disk's copies back once the disk is
# committed, before the next insert prompt, onto 1.44M image disks:
# - a copy spoiled on the image after the disk's later copies were made
#   (a watcher inverts a byte of F1.DAT's first cluster once F3.DAT's entry
#   is there, while the disk's commit is held back by strace) is caught by
#   that read-back: at the second prompt F1.DAT is already gone from the
#   first image, which is fsck-clean, and the record's last line for it
#   says "not copied, error 72 (disk-media error)" after its "copied"; the
#   completion lists it;
# - a run killed (kill -9) while a disk is filled, before its read-back,
#   leaves a record whose every file last said copied is on the image,
#   whole, with the size and CRC-32 of its line.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_verify_per_disk_$$"
E2E_SESSION=run
E2E_WAIT=30
WATCHER=""
cleanup() {
  [ -n "$WATCHER" ] && kill "$WATCHER" 2>/dev/null
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
HERE=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=../support/e2e.sh
source "$HERE/../support/e2e.sh"
command -v strace >/dev/null || skip "strace is not installed"
strace -f -o /dev/null -e trace=none true 2>/dev/null || skip "strace cannot trace here"
CHECK=$HERE/../python/last_lines_check.py

# What fsck.fat -n finds wrong, less the clusters no entry reaches.
fsck_complaints() {
  fsck.fat -n "$1" 2>&1 | grep -v -e '^fsck\.fat ' -e '^Reclaimed ' -e '^Leaving filesystem unchanged\.' \
    -e ' files, ' -e '^$' -e '^Starting '
}

# Starts the program under strace with its options in directory $1.
start() {
  local dir=$1 trace=$2
  shift 2
  fresh_server
  rm -f "$WORK/pid" "$WORK/status"
  tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s run -x 80 -y 25 \
    "cd '$dir' && echo \$\$ >'$WORK/pid' && TERM=xterm-256color ASAN_OPTIONS=\"\${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -o /dev/null --seccomp-bpf $trace '$BIN' $*; echo \$? >'$WORK/status'; tail -f /dev/null"
  wait_for "LICENCE"
  keys Escape
  wait_for "Execute Routine"
}

# --- a copy spoiled before the disk's read-back -------------------------------------
SRC=$WORK/one/src
IMAGES=$WORK/one/A
mkdir -p "$SRC"
for i in 1 2 3 4; do head -c 400000 /dev/urandom >"$SRC/f$i.dat"; done
# 1.44M: root directory in sectors 19 to 32, data from sector 33, one
# sector a cluster.
spoil_f1_after_f3() {
  local img=$IMAGES/DISK001.IMG deadline=$((SECONDS + 60)) at cluster where byte
  while ((SECONDS < deadline)); do
    if [ -f "$img" ] && dd if="$img" bs=512 skip=19 count=14 2>/dev/null | grep -qa 'F3      DAT'; then
      at=$(dd if="$img" bs=512 skip=19 count=14 2>/dev/null | grep -obUa 'F1      DAT' | head -n 1 | cut -d: -f1)
      cluster=$(od -An -tu2 -j $((19 * 512 + at + 26)) -N2 "$img" | tr -d ' ')
      where=$(((33 + cluster - 2) * 512))
      byte=$(od -An -tu1 -j "$where" -N1 "$img" | tr -d ' ')
      # shellcheck disable=SC2059
      printf "\\$(printf %03o $((byte ^ 255)))" | dd of="$img" bs=1 seek="$where" conv=notrunc 2>/dev/null
      echo "cluster $cluster" >"$WORK/altered"
      return 0
    fi
    sleep 0.01
  done
}
spoil_f1_after_f3 &
WATCHER=$!
start "$SRC" "-e trace=fdatasync -e inject=fdatasync:delay_exit=700000" \
  --drive "A=images:$IMAGES" --verify --manifest "$WORK/one/record.csv"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
# The first disk's copies, its commit and read-back; then the second prompt.
for _ in $(seq 1 300); do
  [ -f "$WORK/altered" ] && break
  sleep 0.05
done
[ -f "$WORK/altered" ] || fail "the watcher never saw F3.DAT on the first image"
wait_for "Insert disk into DESTINATION drive"
listed=$(mdir -b -i "$IMAGES/DISK001.IMG" :: | sed 's#^::/##' | tr -d ' ' | xargs)
[ "$listed" = "F2.DAT F3.DAT" ] || fail "at the second prompt the first image holds: $listed"
complaints=$(fsck_complaints "$IMAGES/DISK001.IMG")
[ -z "$complaints" ] || fail "fsck.fat on the first image: $complaints"
results=$(grep -c '^' "$WORK/one/record.csv")
grep -q 'F1.DAT,f1.dat,400000,,"not copied, error 72 (disk-media error)"' "$WORK/one/record.csv" ||
  fail "no correcting line for F1.DAT at the second prompt: $(cat "$WORK/one/record.csv")"
keys Enter
wait_for "Spanlet completed with errors!"
wait_for "F1.DAT       not copied, error 72 (disk-media error)"
wait_for_file "$WORK/status"
[ "$(cat "$WORK/status")" = 1 ] || fail "exit status $(cat "$WORK/status"), not 1"
last=$(python3 "$CHECK" "$WORK/one/record.csv" "$IMAGES") || fail "the record against the images"
[ "$(echo "$last" | sort | xargs)" = \
  "F1.DAT=not copied, error 72 (disk-media error) F2.DAT=copied F3.DAT=copied F4.DAT=copied" ] ||
  fail "last lines: $last"
[ "$(grep -c 'F1.DAT' "$WORK/one/record.csv")" = 2 ] || fail "F1.DAT has no line that says copied before"
echo "spoiled: F1.DAT caught before the second prompt ($results lines then)"
kill "$WATCHER" 2>/dev/null
WATCHER=""

# --- killed before the disk's read-back -----------------------------------------------
SRC=$WORK/two/src
IMAGES=$WORK/two/A
mkdir -p "$SRC"
for i in $(seq -w 1 150); do head -c 6000 /dev/urandom >"$SRC/f$i.dat"; done
start "$SRC" "-e trace=pwrite64 -e inject=pwrite64:delay_exit=5000" \
  --drive "A=images:$IMAGES" --verify --manifest "$WORK/two/record.csv"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
for _ in $(seq 1 400); do
  [ -f "$WORK/two/record.csv" ] && (($(grep -c '^' "$WORK/two/record.csv") > 30)) && break
  sleep 0.02
done
pid=$(pgrep -P "$(cat "$WORK/pid")" -x strace)
[ -n "$pid" ] && pid=$(pgrep -P "$pid" -x spanlet)
[ -n "$pid" ] || fail "no program to kill"
kill -9 "$pid"
while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
lines=$(($(grep -c '^' "$WORK/two/record.csv") - 1))
((lines > 30 && lines < 150)) || fail "killed with $lines lines in the record: not while the disk was filled"
complaints=$(fsck_complaints "$IMAGES/DISK001.IMG")
[ -z "$complaints" ] || fail "fsck.fat after the kill: $complaints"
last=$(python3 "$CHECK" "$WORK/two/record.csv" "$IMAGES") || fail "the record against the image after the kill"
[ "$(echo "$last" | grep -vc '=copied$')" = 0 ] || fail "last lines: $last"
echo "killed with $lines lines, each copy they name on the image"
echo "PASS"
