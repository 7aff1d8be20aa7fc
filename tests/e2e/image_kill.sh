#!/bin/bash
# kill -9 in the middle of a run onto an image disk: the image is still a
# sound diskette (fsck.fat finds at most clusters no entry reaches), every
# file it lists is a whole copy, byte for byte, and under DELETE no source
# is gone without its whole copy on the image. The image writes are slowed
# (strace delays each pwrite) so the kill comes while a file is copied.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_image_kill_$$"
E2E_SESSION=run
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"

SLOW=()
if command -v strace >/dev/null && strace -f -o /dev/null -e trace=none true 2>/dev/null; then
  SLOW=(strace -f -o /dev/null --seccomp-bpf -e trace=pwrite64 -e inject=pwrite64:delay_exit=60000)
else
  echo "note: no strace here; the kill comes at full speed"
fi

# What fsck.fat -n finds wrong, less the clusters no entry reaches.
fsck_complaints() {
  fsck.fat -n "$1" 2>&1 | grep -v -e '^fsck\.fat ' -e '^Reclaimed ' -e '^Leaving filesystem unchanged\.' \
    -e ' files, ' -e '^$' -e '^Starting '
}

# One run: the file the status screen names when the kill comes, then the
# option keys.
run_and_kill() {
  local name=$1 victim=$2
  shift 2
  local src=$WORK/$name/src orig=$WORK/$name/orig
  mkdir -p "$src" "$orig"
  for i in 1 2 3 4 5; do head -c $((240000 + i * 7000)) /dev/urandom >"$orig/f$i.dat"; done
  cp "$orig"/* "$src"/
  fresh_server
  rm -f "$WORK/pid"
  tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
    "cd '$src' && echo \$\$ >'$WORK/pid' && exec env TERM=xterm-256color ${SLOW[*]} '$BIN'"
  wait_for "LICENCE"
  keys Escape
  wait_for "Execute Routine"
  for k in "$@"; do keys "$k"; done
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Working on file - $victim"
  # The pane's process is the program, or strace with the program under it.
  local pid
  pid=$(cat "$WORK/pid")
  [ ${#SLOW[@]} -gt 0 ] && pid=$(pgrep -P "$pid" -x spanlet)
  [ -n "$pid" ] || fail "no program to kill"
  kill -9 "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done

  local img=$src/floppies/A/DISK001.IMG
  [ -f "$img" ] || fail "$name: no image"
  local complaints
  complaints=$(fsck_complaints "$img")
  [ -z "$complaints" ] || fail "$name: fsck.fat: $complaints"
  local listed
  listed=$(mdir -b -i "$img" :: 2>/dev/null | sed 's#^::/##' | tr -d ' ')
  for f in $listed; do
    local host
    host=$(echo "$f" | tr 'A-Z' 'a-z')
    mcopy -n -i "$img" "::$f" "$WORK/back" || fail "$name: mcopy $f"
    cmp -s "$WORK/back" "$orig/$host" || fail "$name: $f on the image is not a whole copy"
  done
  for i in 1 2 3 4 5; do
    [ -e "$src/f$i.dat" ] && continue
    echo "$listed" | grep -qx "F$i.DAT" || fail "$name: f$i.dat is gone from the source and not on the image"
  done
  [ "$(echo "$listed" | grep -c .)" -lt 5 ] || fail "$name: the kill came after the last copy"
  echo "$name: killed with $victim on the status screen; the image lists: $(echo $listed)"
}

run_and_kill copy F3.DAT
# DELETE, from item 5's pick list.
run_and_kill move F4.DAT 5 Enter
echo "PASS"
