#!/bin/bash
# Moves (DELETE) whose files or disks change under them, on real folders and
# images, with the disk writes slowed (strace delays each pwrite) so the
# change comes while a file is copied:
# - a log that grows while it is moved stays, its new lines and all, and its
#   copy is listed as made with the source kept;
# - a file cut short while it is moved leaves no copy (nor a check sum in
#   the manifest) and stays; one deleted meanwhile has its whole copy,
#   listed as made with its source gone;
# - an image, or a folder disk, taken away while a copy is written keeps the
#   file's source, and the run does not claim success;
# - kill -9 in the middle of a copy onto a folder disk leaves no partial
#   file under a DOS name.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_watched_$$"
E2E_SESSION=run
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"

if ! command -v strace >/dev/null || ! strace -f -o /dev/null -e trace=none true 2>/dev/null; then
  echo "SKIP: strace cannot slow the disk writes here"
  exit 77
fi
SLOW="strace -f -o /dev/null --seccomp-bpf -e trace=pwrite64 -e inject=pwrite64:delay_exit=40000"

# Starts a move of $WORK/$1/c/DATA onto drive A=$2, slowed, and waits until
# the status screen names the file $3; further arguments are options.
start_move() {
  local name=$1 drive=$2 victim=$3
  shift 3
  PREFIX=$SLOW start_spanlet "$WORK/$name/c" --drive "C=$WORK/$name/c" --drive "A=$drive" "$@"
  set_directory DATA
  set_delete
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Working on file - $victim"
}

# --- a log that grows while it is moved ----------------------------------------------
src=$WORK/grow/c/DATA
mkdir -p "$src"
head -c 700000 /dev/urandom | base64 -w 76 >"$src/app.log"
head -c 3000 /dev/urandom >"$src/zother.dat"
start_move grow "images:$WORK/grow/out:1.44M" APP.LOG
for n in $(seq 1 151); do echo "line $n written while the log was moved" >>"$src/app.log"; done
cp "$src/app.log" "$WORK/grow/app.log.after"
wait_for "Spanlet completed with errors!"
expect_text "APP.LOG      copied, source kept: it changed while it was copied"
[ "$(exit_status)" = 1 ] || fail "grow: exit status $(cat "$STATUS")"
cmp -s "$src/app.log" "$WORK/grow/app.log.after" || fail "grow: the log lost what was appended"
[ "$(tail -1 "$src/app.log")" = "line 151 written while the log was moved" ] || fail "grow: the log's last lines are gone"
[ -e "$src/zother.dat" ] && fail "grow: the file that did not change was not moved"
fsck.fat -n "$WORK/grow/out/DISK001.IMG" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "grow: fsck.fat"; }
mcopy -n -i "$WORK/grow/out/DISK001.IMG" ::APP.LOG "$WORK/grow/back" || fail "grow: no APP.LOG on the image"
cmp -s "$WORK/grow/back" <(head -c "$(stat -c %s "$WORK/grow/back")" "$src/app.log") ||
  fail "grow: the copy is not the log as it was when the copy began"

# --- a file cut short, and one deleted, while it is moved ------------------------------
# The manifest's line of BIG.DAT: its bytes, check sum and result fields.
big_line() {
  python3 -c 'import csv,sys; r=[x for x in csv.DictReader(open(sys.argv[1], newline="")) if x["dos_name"]=="BIG.DAT"]; print(len(r), *[r[-1][k] for k in ("bytes","crc32","result")], sep="|")' "$1"
}
for how in cut deleted; do
  src=$WORK/$how/c/DATA
  mkdir -p "$src"
  head -c 900000 /dev/urandom >"$src/big.dat"
  cp "$src/big.dat" "$WORK/$how/orig"
  start_move "$how" "images:$WORK/$how/out:1.44M" BIG.DAT --manifest "$WORK/$how/m.csv"
  if [ "$how" = cut ]; then truncate -s 100000 "$src/big.dat"; else rm "$src/big.dat"; fi
  wait_for "Spanlet completed with errors!"
  [ "$(exit_status)" = 1 ] || fail "$how: exit status $(cat "$STATUS")"
  fsck.fat -n "$WORK/$how/out/DISK001.IMG" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "$how: fsck.fat"; }
  rm -f "$WORK/$how/back"
  if [ "$how" = cut ]; then
    expect_text "BIG.DAT      not copied, its source was cut short while it was copied"
    mcopy -n -i "$WORK/$how/out/DISK001.IMG" ::BIG.DAT "$WORK/$how/back" 2>/dev/null && fail "cut: a copy is on the disk"
    [ "$(stat -c %s "$src/big.dat")" = 100000 ] || fail "cut: the source is gone or changed"
    [ "$(big_line "$WORK/$how/m.csv")" = "1|900000||not copied, its source was cut short while it was copied" ] ||
      fail "cut: the manifest says $(big_line "$WORK/$how/m.csv")"
  else
    expect_text "BIG.DAT      copied, source gone: deleted or moved while it was copied"
    mcopy -n -i "$WORK/$how/out/DISK001.IMG" ::BIG.DAT "$WORK/$how/back" || fail "deleted: no copy on the disk"
    cmp -s "$WORK/$how/back" "$WORK/$how/orig" || fail "deleted: the copy is not the file as it was"
    crc=$(python3 -c 'import sys,zlib; print("%08x" % zlib.crc32(open(sys.argv[1],"rb").read()))' "$WORK/$how/orig")
    [ "$(big_line "$WORK/$how/m.csv")" = "1|900000|$crc|copied, source gone: deleted or moved while it was copied" ] ||
      fail "deleted: the manifest says $(big_line "$WORK/$how/m.csv")"
  fi
done

# --- the disk taken away while a copy is written -------------------------------------
# The image goes while the copy is written into it: the copy is made, but
# gone when checked, and the source stays. The folder disk goes: the copy
# never takes its name, the disk cannot be flushed at the end, and the run
# ends with that error. Either way the source stays and no success is shown.
for kind in images folders; do
  src=$WORK/gone_$kind/c/DATA
  mkdir -p "$src"
  head -c 900000 /dev/urandom >"$src/big.dat"
  cp "$src/big.dat" "$WORK/gone_$kind/orig"
  out=$WORK/gone_$kind/out
  start_move "gone_$kind" "$kind:$out:1.44M" BIG.DAT
  if [ "$kind" = images ]; then
    rm "$out/DISK001.IMG"
    wait_for "Spanlet completed with errors!"
    expect_text "BIG.DAT      copy gone, source kept, error 71 (disk not ready)"
    [ "$(exit_status)" = 1 ] || fail "gone_$kind: exit status $(cat "$STATUS")"
  else
    rm -rf "$out/DISK001"
    wait_for "Error 71"
    [ "$(exit_status)" = 4 ] || fail "gone_$kind: exit status $(cat "$STATUS")"
  fi
  screen | grep -qF "sucessfully" && fail "gone_$kind: success claimed"
  cmp -s "$src/big.dat" "$WORK/gone_$kind/orig" || fail "gone_$kind: the source is gone or changed"
done

# --- kill -9 in the middle of a copy onto a folder disk ------------------------------
src=$WORK/kill/c/DATA
mkdir -p "$src"
head -c 1000000 /dev/urandom >"$src/big.dat"
cp "$src/big.dat" "$WORK/kill/orig"
start_move kill "folders:$WORK/kill/out:1.44M" BIG.DAT
pid=$(PREFIX=$SLOW program_pid)
kill -9 "$pid"
while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
[ -e "$WORK/kill/out/DISK001/BIG.DAT" ] && fail "kill: a partial BIG.DAT under its name ($(stat -c %s "$WORK/kill/out/DISK001/BIG.DAT") bytes)"
cmp -s "$src/big.dat" "$WORK/kill/orig" || fail "kill: the source is gone or changed"

echo "PASS"
