#!/bin/bash
# Who refused what, on real folders and images:
# - a source file the user may not read fails on its own, and the diskette
#   stays in use (the run runs as an unprivileged user, for whom chmod 000
#   means something);
# - a diskette whose root directory is full of empty files is a used disk:
#   EXPERT asks about it, and under STANDARD the file goes to the next disk;
# - keys typed while a copy runs never answer the next insert prompt.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_refusals_$$"
E2E_SESSION=run
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"

# The names in the root of a folder disk or an image, one a line.
disk_names() {
  if [ -d "$1" ]; then
    ls "$1"
  else
    mdir -b -i "$1" :: 2>/dev/null | sed 's#^::/##' | tr -d ' '
  fi
}

# --- a source the user may not read ----------------------------------------------------
# The user runs a copy of the program: the build may sit where only its
# owner can go.
chmod 755 "$WORK"
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "SKIP: a source the user may not read (needs root and setpriv to run as another user)"
elif ! program_for_user 65534 65534 "$WORK/program"; then
  echo "SKIP: a source the user may not read ($USER_BIN)"
else
  src=$WORK/locked/c/DATA
  mkdir -p "$src"
  head -c 1000 /dev/urandom >"$src/one.dat"
  head -c 1000 /dev/urandom >"$src/locked.dat"
  head -c 1000 /dev/urandom >"$src/three.dat"
  chown -R 65534:65534 "$WORK/locked"
  chmod 000 "$src/locked.dat"
  BIN=$USER_BIN PREFIX="setpriv --reuid=65534 --regid=65534 --clear-groups" \
    start_spanlet "$WORK/locked/c" --drive "C=$WORK/locked/c" --drive "A=folders:$WORK/locked/out:1.44M"
  set_directory DATA
  set_delete
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  # One disk takes the two readable files: no prompt for another.
  wait_for "Spanlet completed with errors!"
  expect_text "LOCKED.DAT   not copied, error 75 (access denied)"
  [ "$(exit_status)" = 1 ] || fail "locked: exit status $(cat "$STATUS")"
  [ "$(disk_names "$WORK/locked/out/DISK001" | tr '\n' ' ')" = "ONE.DAT THREE.DAT " ] ||
    fail "locked: DISK001 holds $(ls "$WORK/locked/out/DISK001")"
  [ -e "$WORK/locked/out/DISK002" ] && fail "locked: a second disk was asked for"
  [ "$(ls "$src")" = locked.dat ] || fail "locked: the source folder holds $(ls "$src")"
fi

# --- a root directory full of empty files -------------------------------------------
# A 720K diskette's root holds 112 entries, a 1.44M one's 224.
for kind in images folders; do
  for option in EXPERT STANDARD; do
    base=$WORK/full_${kind}_$option
    src=$base/c/DATA
    mkdir -p "$src" "$base/out"
    head -c 20000 /dev/urandom >"$src/new.dat"
    : >"$base/empty"
    if [ "$kind" = images ]; then
      format=720K
      disk=$base/out/DISK001.IMG
      mkfs.fat -C "$disk" 720 >/dev/null || fail "mkfs.fat"
      for n in $(seq 1 112); do mcopy -i "$disk" "$base/empty" "::E$n" || fail "mcopy E$n"; done
    else
      format=1.44M
      disk=$base/out/DISK001
      mkdir -p "$disk"
      for n in $(seq 1 224); do : >"$disk/E$n"; done
    fi
    before=$(disk_names "$disk" | md5sum)
    start_spanlet "$base/c" --drive "C=$base/c" --drive "A=$kind:$base/out:$format"
    set_directory DATA
    [ "$option" = STANDARD ] && set_standard
    keys 8
    wait_for "Insert disk into DESTINATION drive"
    keys Enter
    if [ "$option" = EXPERT ]; then
      # The full disk is a used one: asked about, and "No" asks for another.
      wait_for "This disk has files on it! Do you want to use it anyway?"
      keys Right Enter
      wait_gone "This disk has files on it!"
    else
      # The file was tried on the full disk (the status screen under the
      # prompt), refused for the full root, and goes to the next disk.
      wait_for "There are a total of  1 files to copy."
    fi
    wait_for "Insert disk into DESTINATION drive"
    keys Enter
    wait_for "Spanlet has completed sucessfully!"
    [ "$(exit_status)" = 0 ] || fail "$kind $option: exit status $(cat "$STATUS")"
    [ "$(disk_names "$disk" | md5sum)" = "$before" ] || fail "$kind $option: the full disk changed"
    second=$base/out/DISK002
    [ "$kind" = images ] && second=$second.IMG
    [ "$(disk_names "$second")" = NEW.DAT ] || fail "$kind $option: DISK002 holds $(disk_names "$second")"
  done
done

# --- keys typed while a copy runs ----------------------------------------------------
# Esc typed during the last copy onto the first disk would cancel the prompt
# for the second one and end the run. The copy loop itself reads a key (for
# Ctrl+X) after each file and before it asks for a disk, so letters, which
# the prompt only beeps at, go first. The image writes are slowed so the
# keys come while the copy runs.
if command -v strace >/dev/null && strace -f -o /dev/null -e trace=none true 2>/dev/null; then
  src=$WORK/ahead/c/DATA
  mkdir -p "$src"
  head -c 600000 /dev/urandom >"$src/f1.dat"
  head -c 900000 /dev/urandom >"$src/f2.dat"
  head -c 500000 /dev/urandom >"$src/f3.dat"
  PREFIX="strace -f -o /dev/null --seccomp-bpf -e trace=pwrite64 -e inject=pwrite64:delay_exit=100000" \
    start_spanlet "$WORK/ahead/c" --drive "C=$WORK/ahead/c" --drive "A=images:$WORK/ahead/out:1.44M"
  set_directory DATA
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Working on file - F3.DAT"
  keys x x x Escape
  screen | grep -qF "Working on file - F3.DAT" || fail "ahead: the copy ended before the keys were typed"
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Spanlet has completed sucessfully!"
  [ "$(exit_status)" = 0 ] || fail "ahead: exit status $(cat "$STATUS")"
  [ "$(disk_names "$WORK/ahead/out/DISK002.IMG")" = F2.DAT ] || fail "ahead: DISK002 holds $(disk_names "$WORK/ahead/out/DISK002.IMG")"
else
  echo "SKIP: keys typed during a copy (strace cannot slow the writes here)"
fi

echo "PASS"
