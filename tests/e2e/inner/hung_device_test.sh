#!/bin/bash
# A device test that hangs, as one does under a fault: it takes the loop
# device lock, attaches an image, starts the program in tmux on that device
# (under strace, as several device tests do), and waits at the insert prompt
# for a screen that never comes. Its cleanup is that of every device test.
# It prints "WORK=..." once the prompt shows; killed_mid_run.sh kills it then.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_hung_$$"
E2E_SESSION=run
E2E_WAIT=30
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
# shellcheck source=../../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../support/e2e.sh"
# shellcheck source=../../support/loop.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../../support/loop.sh"
need_loop_devices

mkdir "$WORK/src"
head -c 3000 /dev/urandom >"$WORK/src/a.dat"
mkfs.fat -C "$WORK/disk.img" 1440 >/dev/null || fail "mkfs.fat"
LOOP=$(attach_loop "$WORK/disk.img") && [ -n "$LOOP" ] || fail "no free loop device"
TRACE=""
command -v strace >/dev/null && TRACE="strace -f -o /dev/null -e trace=none"
tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s run -x 80 -y 25 \
  "cd '$WORK/src' && ASAN_OPTIONS=detect_leaks=0 TERM=xterm-256color $TRACE '$BIN' --drive A=device:$LOOP; exec sleep 600"
wait_for "LICENCE"
keys Escape
wait_for "Execute Routine"
keys 8
wait_for "Insert disk into DESTINATION drive"
echo "WORK=$WORK"
wait_for "a screen that never comes" 600
