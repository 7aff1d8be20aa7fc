#!/bin/bash
# A user who may start no more processes (RLIMIT_NPROC reached) still gets
# the whole program: the screen is then written as it changes, without the
# thread that otherwise sends it, and a run copies its files as always.
# As root the limit does not hold, so the program runs as nobody.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_no_thread_$$"
E2E_SESSION=run
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
command -v prlimit >/dev/null || skip "prlimit is not installed (util-linux)"

AS_USER=()
[ "$(id -u)" = 0 ] && become_nobody

SRC=$WORK/src
mkdir -p "$SRC" "$WORK/A"
for f in a b c; do head -c $((RANDOM % 9000 + 1000)) /dev/urandom >"$SRC/$f.dat"; done
chmod 755 "$SRC"
chmod 644 "$SRC"/*
chmod 777 "$WORK/A"

# The limit of one process: the program itself is that one, so it can make
# no thread. (Nor can a sanitizer build's leak check at the end, which
# needs one: it is off.)
tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s run -x 80 -y 25 \
  "cd '$SRC' && TERM=xterm-256color ASAN_OPTIONS=\"\${ASAN_OPTIONS:-}:detect_leaks=0\" ${AS_USER[*]} prlimit --nproc=1 '$BIN' --drive A=images:$WORK/A; echo \$? >'$WORK/status'; tail -f /dev/null"
wait_for "LICENCE"
# setpriv and prlimit end in the program: the pane's shell's one child.
pid=$(pgrep -P "$(tmux -L "$E2E_SOCK" list-panes -t run -F '#{pane_pid}')" | head -1)
[ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe")" = "$(realpath "$BIN")" ] || fail "cannot find the program's process"
threads=$(ls "/proc/$pid/task" | wc -l)
[ "$threads" = 1 ] || skip "the process limit did not hold here ($threads threads)"
keys Escape
wait_for "Execute Routine"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
wait_for "Spanlet has completed sucessfully!"
wait_for_file "$WORK/status"
[ "$(cat "$WORK/status")" = 0 ] || fail "exit status $(cat "$WORK/status")"
image_holds "$WORK/A/DISK001.IMG" "$SRC" a.dat b.dat c.dat
echo "PASS"
