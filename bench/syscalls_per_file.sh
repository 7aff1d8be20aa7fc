#!/bin/bash
# The system calls of a whole run per copied file: FILES files of SIZE bytes
# (2,000 of 6,000 by default, each within one chunk) copied under NO DELETE
# onto 1.44M image disks, the program started in an 80 x 25 tmux pane under
# `strace -c -f` and Enter pressed at each insert-disk prompt. Prints, per
# call name, the calls of the run and the calls per file, busiest first.
#
#   bench/syscalls_per_file.sh BUILD/spanlet [files] [size] [-- more options]
#
# The figures count the whole run: start-up, the menu, each prompt and the
# completion screen, as a user's run makes them.
set -u
BIN=$(realpath "$1")
FILES=${2:-2000}
SIZE=${3:-6000}
shift $(($# < 3 ? $# : 3))
[ "${1:-}" = -- ] && shift
EXTRA=("$@")
WORK=$(mktemp -d /dev/shm/spanlet-bench-calls-XXXXXX 2>/dev/null || mktemp -d)
# The tmux server's socket goes with the folder.
export TMUX_TMPDIR=$WORK
E2E_SOCK="spanlet_bench_calls_$$"
E2E_SESSION=run
E2E_WAIT=120
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
HERE=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=../tests/support/e2e.sh
source "$HERE/../tests/support/e2e.sh"
command -v strace >/dev/null || { echo "strace is not installed"; exit 1; }

mkdir -p "$WORK/src"
head -c "$SIZE" /dev/urandom >"$WORK/one"
for i in $(seq -w 1 "$FILES"); do cp "$WORK/one" "$WORK/src/f$i.dat"; done
rm "$WORK/one"

tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s run -x 80 -y 25 \
  "cd '$WORK/src' && TERM=xterm-256color strace -c -f -o '$WORK/counts' '$BIN' \
     --drive A=images:$WORK/A:1.44M ${EXTRA[*]}; echo \$? >'$WORK/status'; exec sleep 600"
wait_for "LICENCE"
keys Escape
wait_for "[9] Quit Program"
keys 8
# Enter at each prompt until the completion shows.
answer_prompts "completed sucessfully" 600
disks=$(find "$WORK/A" -name 'DISK*.IMG' | wc -l)
wait_for_file "$WORK/status"
[ "$(cat "$WORK/status")" = 0 ] || echo "note: the run ended with status $(cat "$WORK/status")"

# strace -c: "% time seconds usecs/call calls errors syscall", then a total.
awk -v files="$FILES" -v disks="$disks" '
  $NF == "total" { total = $(NF - 1) == "" ? 0 : $3; next }
  /^[ ]*[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+/ {
    name = $NF; calls = $4; n[name] = calls; all += calls
  }
  END {
    printf "%d files of one chunk onto %d image disks, NO DELETE: %d calls, %.1f a file\n",
      files, disks, all, all / files
    for (k in n) printf "%8d %7.2f  %s\n", n[k], n[k] / files, k | "sort -rn"
  }' "$WORK/counts"
