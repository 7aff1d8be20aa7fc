#!/bin/bash
# --verify catches a medium that does not keep what was written to it: a
# move (DELETE) onto a diskette drive the host sees as a block device (a
# loop device standing in for it), where the image behind the device is
# altered between the commit of F2.DAT and its read-back. Every fsync the
# program makes is held back a while (strace inject), which leaves a window
# after the commit has put F2.DAT's entry on the medium; a watcher sees the
# entry appear in the image and changes a byte of the file's first cluster
# in it then. To the program that cluster is a sector that read back wrong:
# it is marked bad, F2.DAT is copied again elsewhere on the diskette and
# verified, and only then does its source go. The run completes: every
# file moved, the disk fsck-clean with each of them whole and the altered
# cluster, alone, marked bad.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_verify_changed_$$"
E2E_SESSION=run
E2E_WAIT=30
LOOP=""
WATCHER=""
cleanup() {
  [ -n "$WATCHER" ] && kill "$WATCHER" 2>/dev/null
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/loop.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/loop.sh"
command -v strace >/dev/null || skip "strace is not installed"
need_loop_devices

SRC=$WORK/src
mkdir -p "$SRC"
head -c 30000 /dev/urandom >"$SRC/f1.dat"
head -c 40000 /dev/urandom >"$SRC/f2.dat"
head -c 20000 /dev/urandom >"$SRC/f3.dat"
mkdir "$WORK/orig"
cp "$SRC"/*.dat "$WORK/orig/"
IMG=$WORK/disk.img
mkfs.fat -C "$IMG" 1440 >/dev/null || fail "mkfs.fat"
LOOP=$(attach_loop "$IMG") || skip "no free loop device"

# The watcher: once the root directory of the image (1.44M: sectors 19 to
# 32, data from sector 33, one sector a cluster) holds F2.DAT, the first
# byte of its first cluster is inverted in the image, once.
spoil_f2_when_committed() {
  local deadline=$((SECONDS + 120)) at cluster where byte
  while ((SECONDS < deadline)); do
    at=$(dd if="$IMG" bs=512 skip=19 count=14 2>/dev/null | grep -obUa 'F2      DAT' | head -n 1 | cut -d: -f1)
    if [ -n "$at" ] && ((at % 32 == 0)); then
      cluster=$(od -An -tu2 -j $((19 * 512 + at + 26)) -N2 "$IMG" | tr -d ' ')
      where=$(((33 + cluster - 2) * 512))
      byte=$(od -An -tu1 -j "$where" -N1 "$IMG" | tr -d ' ')
      # shellcheck disable=SC2059
      printf "\\$(printf %03o $((byte ^ 255)))" | dd of="$IMG" bs=1 seek="$where" conv=notrunc 2>/dev/null
      echo "cluster $cluster" >"$WORK/altered"
      return 0
    fi
    sleep 0.01
  done
}
spoil_f2_when_committed &
WATCHER=$!

# A sanitizer build's leak check cannot work under ptrace (strace).
tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
  "cd '$SRC' && TERM=xterm-256color ASAN_OPTIONS=\"\${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -o '$WORK/strace.log' -e trace=fsync -e inject=fsync:delay_exit=400000 '$BIN' --drive A=device:$LOOP --verify; echo \$? >'$WORK/status'; tail -f /dev/null"
wait_for "LICENCE"
keys Escape
wait_for "Execute Routine"
# DELETE, from item 5's pick list.
keys 5 Enter
wait_for "[5] Copy Options               DELETE"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for "Spanlet has completed sucessfully!"
wait_for_file "$WORK/status"
[ "$(cat "$WORK/status")" = 0 ] || fail "exit status $(cat "$WORK/status")"
[ -s "$WORK/altered" ] || fail "the watcher never saw F2.DAT on the medium"
detach_loop "$LOOP" || fail "detaching $LOOP"
LOOP=""

[ -z "$(ls "$SRC")" ] || fail "the source holds: $(ls "$SRC")"
fsck.fat -n "$IMG" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat"; }
[ "$(mdir -b -i "$IMG" :: | sed 's#^::/##' | tr -d ' ')" = "$(printf 'F1.DAT\nF2.DAT\nF3.DAT')" ] ||
  fail "the disk holds: $(mdir -b -i "$IMG" ::)"
for i in 1 2 3; do
  mcopy -n -i "$IMG" "::F$i.DAT" "$WORK/x" && cmp -s "$WORK/x" "$WORK/orig/f$i.dat" || fail "F$i.DAT differs"
done
cluster=$(awk '{ print $2 }' "$WORK/altered")
marked=$(python3 "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../python/bad_clusters.py" "$IMG" | tr '\n' ' ')
[ "$marked" = "1 $((33 + cluster - 2)) " ] || fail "the disk marks as bad: $marked (the altered cluster: $cluster)"
echo "PASS"
