#!/bin/bash
# What the program costs while it only waits for the user: at the main menu,
# in each kind of dialog (item 2's input dialog, item 5's pick list, item
# 7's help viewer, the insert-disk prompt's message dialog), each
# measured from /proc/PID/stat (user + system time, in clock ticks) over the
# same seconds, with the time on the CPU from the threads' schedstat (in
# nanoseconds, finer than a tick) and the wake-ups (voluntary context
# switches) of all threads in that time.
#
#   bench/idle.sh BUILD/spanlet [seconds]
#
# The program runs in an 80 x 25 tmux pane with the mouse on, as a user
# would start it; nothing is typed or moved while a figure is taken.
set -u
BIN=$(realpath "$1")
SECONDS_EACH=${2:-10}
WORK=$(mktemp -d)
# The tmux server's socket goes with the folder.
export TMUX_TMPDIR=$WORK
E2E_SOCK="spanlet_bench_idle_$$"
E2E_SESSION=run
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
HERE=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=../tests/support/e2e.sh
source "$HERE/../tests/support/e2e.sh"

TICKS=$(getconf CLK_TCK)
mkdir -p "$WORK/src"
echo "a file to copy" >"$WORK/src/one.txt"
tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s run -x 80 -y 25 \
  "cd '$WORK/src' && TERM=xterm-256color exec '$BIN' --drive A=images:$WORK/A:1.44M"
PID=$(tmux -L "$E2E_SOCK" display-message -p -t run '#{pane_pid}')

# utime + stime in clock ticks, the time on the CPU in nanoseconds, and the
# voluntary context switches.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$PID/stat"; }
# Every thread of the program counts (the screen is sent from a thread of
# its own): /proc/PID/stat sums them, schedstat and status are per thread.
cpu_ns() { cat /proc/"$PID"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { print n + 0 }'; }
wakeups() { cat /proc/"$PID"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }

# One figure: the CPU share and the wake-ups a second over SECONDS_EACH.
measure() {
  local what=$1 t0 n0 w0 t1 n1 w1
  sleep 1  # what the last key drew has settled
  t0=$(cpu_ticks)
  n0=$(cpu_ns)
  w0=$(wakeups)
  sleep "$SECONDS_EACH"
  t1=$(cpu_ticks)
  n1=$(cpu_ns)
  w1=$(wakeups)
  awk -v what="$what" -v t="$((t1 - t0))" -v n="$((n1 - n0))" -v w="$((w1 - w0))" -v hz="$TICKS" \
    -v s="$SECONDS_EACH" 'BEGIN {
      printf "%-20s %5.2f %% of a core (stat)  %6.3f %% (schedstat)  %6.1f wake-ups/s\n",
        what, 100 * t / hz / s, 100 * n / 1e9 / s, w / s }'
}

echo "idle over ${SECONDS_EACH} s each:"
wait_for "LICENCE"
keys Escape
wait_for "[9] Quit Program"
measure "main menu"
keys 2
wait_for "Enter SOURCE Directory:"
measure "input dialog"
keys Escape
wait_gone "Enter SOURCE Directory:"
keys 5
wait_for "NO DELETE"
wait_for "┌[■]"
measure "pick list"
keys Escape
wait_gone "┌[■]"
keys 7
wait_for " SPANLET.HLP "
measure "help viewer"
keys Escape
wait_gone " SPANLET.HLP "
keys 8
wait_for "Insert disk into DESTINATION drive"
measure "insert-disk prompt"
keys Escape
