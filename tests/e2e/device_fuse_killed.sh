#!/bin/bash
# The FUSE diskette's server (tests/rigs/diskette) ends in the middle of a
# run onto a device: drive; from then on the loop device fails every
# request. The run must not hang and must not claim what the diskette does
# not hold: the diskette is not ready, the insert prompt asks for the next,
# whose check finds no diskette it can read (a beep); given up there, the
# program ends with status 3 and the line under the screen says why. The
# manifest names no file copied or moved that the diskette does not hold,
# and no source of a move goes without its copy on the diskette (the moves
# wait for the diskette's commit, which never comes). Once where the server
# dies at the first request for a sector of F2.DAT's data (as a crash there
# would), under NO DELETE; once where it is killed while the slow drive
# writes F2.DAT, under DELETE.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_device_fuse_killed_$$"
E2E_SESSION=run
E2E_WAIT=30
LOOP=""
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  cleanup_diskette
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
HERE="$(dirname "$(realpath "${BASH_SOURCE[0]}")")"
# shellcheck source=../support/e2e.sh
source "$HERE/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$HERE/../support/e2e_run.sh"
# shellcheck source=../support/loop.sh
source "$HERE/../support/loop.sh"
# shellcheck source=../rigs/diskette/rig.sh
source "$HERE/../rigs/diskette/rig.sh"
need_loop_devices
need_diskette_rig

ORIG=$WORK/orig
mkdir -p "$ORIG"
# F1.DAT takes sectors 33-228, F2.DAT 229-424.
for i in 1 2 3; do head -c 100000 /dev/urandom >"$ORIG/f$i.dat"; done
IMG=$WORK/disk.img
DRIVE_LINK=$WORK/fd
M=$WORK/m.csv

# A fresh medium, served with the server's options given, and the program
# started onto it with a manifest, the copy option set by $1 (a function
# of e2e_run.sh, or true), past its insert prompt.
start_run() {
  local option=$1
  shift
  cleanup_diskette
  rm -rf "$IMG" "$M" "$WORK/src"
  mkdir -p "$WORK/src"
  cp -p "$ORIG"/* "$WORK/src/"
  mkfs.fat -C "$IMG" 1440 >/dev/null || fail "mkfs.fat"
  start_diskette "$IMG" "$@"
  LOOP=$(attach_diskette) && [ -n "$LOOP" ] || fail "no free loop device"
  point_link "$DRIVE_LINK" "$LOOP" || fail "linking $DRIVE_LINK"
  start_spanlet "$WORK/src" --drive A=device:"$DRIVE_LINK" --manifest "$M"
  "$option"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  watch_bells "$WORK/bells"
  keys Enter
}

# The program back at the prompt, not ready, given up: status 3, the
# reason under the screen; the device goes with the dead file system; what
# the manifest claims is on the medium, and every source gone has its copy
# there.
ends_not_ready() {
  # The prompt for the next diskette; answered, the check finds the drive
  # not ready (a beep) and asks again.
  wait_for "There are a total of  3 files to copy."
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for_bells 1
  give_up_at_prompt
  [ "$(exit_status)" = 3 ] || fail "exit status $(exit_status), not 3"
  local pane want
  pane=$(closing_lines)
  want="spanlet: A: was not ready: $DRIVE_LINK: the boot sector (sector 0) cannot be read: use another diskette"
  grep -qxF -- "$want" <<<"$pane" || { echo "$pane" | sed 's/^/| /'; fail "no line \"$want\""; }
  ! grep -qF "completed" <<<"$pane" || fail "the run was claimed"
  [ "$(dd if="$LOOP" bs=512 count=1 iflag=direct status=none 2>/dev/null | wc -c)" = 0 ] ||
    fail "$LOOP still reads without its server"
  cleanup_diskette
  expect_let_go "$LOOP"
  local on_disk claimed name
  on_disk=" $(mdir -b -i "$IMG" :: 2>/dev/null | sed 's#^::/##' | tr -d ' ' | tr '\n' ' ') "
  claimed=$(awk -F, 'NR > 1 && ($8 == "copied" || $8 == "moved") { print $4 }' "$M")
  for name in $claimed; do
    [[ $on_disk == *" $name "* ]] || fail "the manifest claims $name, which the diskette does not hold ($on_disk)"
  done
  for name in f1.dat f2.dat f3.dat; do
    [ -e "$WORK/src/$name" ] || [[ $on_disk == *" ${name^^} "* ]] || fail "$name's source went without its copy"
    if [[ $on_disk == *" ${name^^} "* ]]; then
      mcopy -n -i "$IMG" "::${name^^}" "$WORK/back" && cmp -s "$WORK/back" "$ORIG/$name" ||
        fail "${name^^} on the diskette is not $name"
    fi
  done
  CLAIMED=$claimed
}

start_run true --do "die-at 300"
wait_diskette_end "$E2E_WAIT"
[ "$DISKETTE_STATUS" = 3 ] || fail "the server ended with $DISKETTE_STATUS, not as one that died"
grep -q "^[0-9.]* write [0-9]* [0-9]* dies" "$RIG_DIR/log" || fail "the server did not die at a write"
ends_not_ready
[ -z "$CLAIMED" ] || fail "NO DELETE claims $CLAIMED, whose FAT never reached the diskette"
echo "died at sector 300: not ready, given up at the prompt, nothing claimed"

start_run set_delete --slow
wait_for "Working on file - F2.DAT"
# Into F2.DAT's data: the server has been asked for a sector past F1.DAT's.
deadline=$((SECONDS + E2E_WAIT))
until awk '$2 == "write" && $3 >= 229 { found = 1 } END { exit !found }' "$RIG_DIR/log"; do
  ((SECONDS < deadline)) || fail "no write of F2.DAT's data came"
  sleep 0.05
done
kill_diskette
ends_not_ready
[ -z "$CLAIMED" ] || fail "DELETE claims $CLAIMED, whose disk was never committed"
[ "$(ls "$WORK/src" | xargs)" = "f1.dat f2.dat f3.dat" ] || fail "sources left: $(ls "$WORK/src" | xargs)"
echo "killed while F2.DAT was written, DELETE: not ready, every source kept, nothing claimed"
echo "PASS"
