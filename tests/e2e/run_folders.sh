#!/bin/bash
# A whole run in a real terminal: key 8 copies a source folder onto folder
# disks, first fit, and the completion message stays on the screen. The
# second pass does the same with the DELETE copy option.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_run_folders_$$"
E2E_SESSION=run
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT

# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"

# Polls until a file has the given size, for up to 20 seconds.
wait_for_size() {
  for _ in $(seq 1 200); do
    [ "$(stat -c %s "$1" 2>/dev/null)" = "$2" ] && return 0
    sleep 0.1
  done
  fail "$1 never reached $2 bytes"
}

make_source() {
  local src=$1
  mkdir -p "$src"
  # 600,000 + 900,000 + 500,000 bytes: the first 1.44M disk takes the first
  # and third, the second disk the second.
  head -c 600000 /dev/urandom >"$src/f1.dat"
  head -c 900000 /dev/urandom >"$src/f2.dat"
  head -c 500000 /dev/urandom >"$src/f3.dat"
  cp "$src/f1.dat" "$src/f2.dat" "$src/f3.dat" "$WORK/orig/"
}

# Runs the program in src with the disks under out; extra keys come before 8.
run_program() {
  local src=$1 out=$2 status=$3
  shift 3
  fresh_server
  tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
    "cd '$src' && TERM=xterm-256color '$BIN' --drive A=folders:'$out':1.44M --drive B=folders:'$WORK/b':720K; echo \$? >'$status'; tail -f /dev/null"
  wait_for "LICENCE"
  keys Escape
  wait_for "Execute Routine"
  for k in "$@"; do keys "$k"; done
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  # The first prompt has closed once the last file of the first disk is
  # there in full; the prompt on the screen after that is the second disk's.
  wait_for_size "$out/DISK001/F3.DAT" 500000
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Spanlet has completed sucessfully!"
  wait_for_file "$status"
}

check_disks() {
  local out=$1
  [ "$(ls "$out/DISK001")" = "$(printf 'F1.DAT\nF3.DAT')" ] || fail "DISK001 holds: $(ls "$out/DISK001")"
  [ "$(ls "$out/DISK002")" = "F2.DAT" ] || fail "DISK002 holds: $(ls "$out/DISK002")"
  cmp -s "$WORK/orig/f1.dat" "$out/DISK001/F1.DAT" || fail "F1.DAT differs"
  cmp -s "$WORK/orig/f3.dat" "$out/DISK001/F3.DAT" || fail "F3.DAT differs"
  cmp -s "$WORK/orig/f2.dat" "$out/DISK002/F2.DAT" || fail "F2.DAT differs"
}

check_completion_row() {
  local row8
  row8=$(screen | sed -n 8p)
  [ "${row8:0:56}" = "$(printf '%22s' '')Spanlet has completed sucessfully!" ] || fail "row 8 reads: '$row8'"
}

mkdir -p "$WORK/orig"

# NO DELETE: the source stays.
make_source "$WORK/src1"
run_program "$WORK/src1" "$WORK/out1" "$WORK/status1"
check_completion_row
[ "$(cat "$WORK/status1")" = 0 ] || fail "exit status $(cat "$WORK/status1")"
check_disks "$WORK/out1"
[ "$(ls "$WORK/src1" | wc -l)" = 3 ] || fail "the source lost files without DELETE"

# DELETE, chosen with key 5 and Enter on the first entry of the pick list.
rm -rf "$WORK/orig" && mkdir -p "$WORK/orig"
make_source "$WORK/src2"
tmux -L "$E2E_SOCK" kill-server 2>/dev/null
run_program "$WORK/src2" "$WORK/out2" "$WORK/status2" 5 Enter
check_completion_row
[ "$(cat "$WORK/status2")" = 0 ] || fail "exit status $(cat "$WORK/status2")"
check_disks "$WORK/out2"
[ -z "$(ls "$WORK/src2")" ] || fail "DELETE left in the source: $(ls "$WORK/src2")"

echo "PASS"
