#!/bin/bash
# A write-protected disk at the insert prompt (an image without any write
# permission bit, as a diskette with its tab open) is not ready: a beep and
# the prompt again, never the has-files question nor an erase; given up
# there, the line under the screen says why. Answered again, the changer's
# next disk takes the files. The write-protected image is left as it was.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_write_protected_disk_$$"
E2E_SESSION=run
E2E_WAIT=20
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  chmod -R u+w "$WORK" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"
command -v mcopy >/dev/null || skip "mtools is not installed"
MKFS=$(command -v mkfs.fat || echo /sbin/mkfs.fat)
[ -x "$MKFS" ] || skip "mkfs.fat is not installed (dosfstools)"

mkdir -p "$WORK/src" "$WORK/A"
head -c 50000 /dev/urandom >"$WORK/src/new.dat"
# DISK001.IMG holds a file of its own and may not be written.
"$MKFS" -C "$WORK/A/DISK001.IMG" 1440 >/dev/null || fail "mkfs.fat"
echo "keep me" >"$WORK/old.txt"
mcopy -i "$WORK/A/DISK001.IMG" "$WORK/old.txt" ::OLD.TXT || fail "mcopy"
chmod 0444 "$WORK/A/DISK001.IMG"
cp "$WORK/A/DISK001.IMG" "$WORK/before.img"

# --- given up at the prompt that follows the refusal -------------------------------
start_spanlet "$WORK/src" --drive "A=images:$WORK/A"
keys 8
wait_for "Insert disk into DESTINATION drive"
keys Enter
deadline=$((SECONDS + E2E_WAIT))
until [ -s "$STATUS" ]; do
  ((SECONDS < deadline)) || fail "the prompt did not come back"
  screen | grep -qF "This disk has files on it!" && fail "the has-files question came for a write-protected disk"
  keys Escape
  sleep 0.2
done
[ "$(cat "$STATUS")" = 3 ] || fail "given up: status $(cat "$STATUS"), not 3"
closing_lines |
  grep -qxF "spanlet: A: was not ready: the disk in it (DISK001.IMG) is write-protected" ||
  fail "no line under the screen that says why"
cmp -s "$WORK/A/DISK001.IMG" "$WORK/before.img" || fail "the write-protected image was changed"

# --- answered again: the next disk takes the file -----------------------------------------
start_spanlet "$WORK/src" --drive "A=images:$WORK/A"
watch_bells "$WORK/bells"
keys 8
enter_until_done
wait_for "Spanlet has completed sucessfully!"
(($(bells) == 1)) || fail "$(bells) bells: not one for the write-protected disk"
[ "$(exit_status)" = 0 ] || fail "exit status $(cat "$STATUS")"
cmp -s "$WORK/A/DISK001.IMG" "$WORK/before.img" || fail "the write-protected image was changed"
image_holds "$WORK/A/DISK002.IMG" "$WORK/src" new.dat
echo "PASS"
