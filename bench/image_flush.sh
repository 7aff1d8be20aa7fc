#!/bin/bash
# A whole run of many small files onto image disks (NO DELETE) in a folder
# on the machine's disk against the same run in a folder on tmpfs, and the
# ratio. Each disk is made safe by one flush before the next one is asked
# for, so the disk's run should cost little more than the tmpfs one.
#
#   bench/image_flush.sh BUILD/spanlet [files] [file-bytes] [disk-folder]
#
# 2,000 files of 6 KB fill 9 1.44M images. The source folder is on tmpfs
# for both runs; the time runs from the first disk's Enter to the
# completion screen, and each prompt is answered as soon as it shows.
set -u
BIN=$(realpath "$1")
FILES=${2:-2000}
BYTES=${3:-6144}
DISK_DIR=${4:-/var/tmp}
TMPFS_DIR=/dev/shm
SOCK_BASE="spanlet_bench_flush_$$"
RUNS=0
E2E_SESSION=run
E2E_WAIT=300
SRC=$(mktemp -d -p "$TMPFS_DIR")
DEST_DISK=$(mktemp -d -p "$DISK_DIR")
DEST_TMPFS=$(mktemp -d -p "$TMPFS_DIR")
# The tmux servers' sockets, in a folder that goes at the end.
SOCKETS=$(mktemp -d)
export TMUX_TMPDIR=$SOCKETS
cleanup() {
  for i in $(seq 1 "$RUNS"); do tmux -L "${SOCK_BASE}_$i" kill-server 2>/dev/null; done
  rm -rf "$SRC" "$DEST_DISK" "$DEST_TMPFS" "$SOCKETS"
}
trap cleanup EXIT
HERE=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=../tests/support/e2e.sh
source "$HERE/../tests/support/e2e.sh"

[ "$(stat -f -c %T "$TMPFS_DIR")" = tmpfs ] || { echo "SKIP: $TMPFS_DIR is not tmpfs"; exit 0; }
[ "$(stat -f -c %T "$DISK_DIR")" != tmpfs ] || { echo "SKIP: $DISK_DIR is tmpfs, not a disk"; exit 0; }
mkdir -p "$SRC/files"
for i in $(seq 1 "$FILES"); do head -c "$BYTES" /dev/urandom >"$SRC/files/f$i.dat"; done

# The screen, once: a pane that has gone ends the script.
now() { screen >"$SRC/screen" || fail "the program's pane has gone"; }
prompt() { now && grep -qF "Insert disk into DESTINATION drive" "$SRC/screen"; }
done_screen() { grep -qF "Spanlet has completed sucessfully!" "$SRC/screen"; }

# One run onto images in $1: the seconds and the disks, into $SRC/result.
run() {
  local dest=$1
  rm -rf "$dest/A" "$SRC/status"
  RUNS=$((RUNS + 1))
  E2E_SOCK="${SOCK_BASE}_$RUNS"
  tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
    "cd '$SRC/files' && TERM=xterm-256color '$BIN' --drive A=images:$dest/A:1.44M; echo \$? >'$SRC/status'; tail -f /dev/null"
  wait_for "LICENCE"
  keys Escape
  wait_for "Execute Routine"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  local start disks=0
  start=$(date +%s.%N)
  while :; do
    if prompt; then
      keys Enter
      disks=$((disks + 1))
      while prompt; do sleep 0.005; done
    fi
    done_screen && break
    sleep 0.005
  done
  local end
  end=$(date +%s.%N)
  wait_for_file "$SRC/status"
  [ "$(cat "$SRC/status")" = 0 ] || fail "exit status $(cat "$SRC/status")"
  [ "$(ls "$dest/A" | wc -l)" = "$disks" ] || fail "$disks disks asked for, $(ls "$dest/A" | wc -l) images made"
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  echo "$start $end $disks" | awk '{ printf "%.3f %d\n", $2 - $1, $3 }' >"$SRC/result"
}

# The best of three runs onto images in $1: sets BEST and DISKS.
best() {
  BEST=""
  local s
  for _ in 1 2 3; do
    run "$1"
    read -r s DISKS <"$SRC/result"
    if [ -z "$BEST" ] || awk -v a="$s" -v b="$BEST" 'BEGIN { exit !(a < b) }'; then BEST=$s; fi
  done
}

best "$DEST_TMPFS"
tmpfs=$BEST
disks=$DISKS
best "$DEST_DISK"
disk=$BEST
echo "$FILES files of $BYTES bytes onto $disks 1.44M images, NO DELETE, best of 3:"
awk -v t="$tmpfs" -v d="$disk" -v dir="$DISK_DIR" -v tf="$TMPFS_DIR" \
  'BEGIN { printf "  tmpfs (%s): %.3f s\n  disk  (%s): %.3f s\n  ratio: %.2fx\n", tf, t, dir, d, d / t }'
