#!/bin/bash
# A device: drive needs no root, only the device's permissions. A device
# node of a loop device (made with mknod, as udev makes /dev/sdb) is given
# to an unprivileged user, who runs the program:
# - read and write on the node: the files land on the medium, fsck-clean
#   and byte for byte as mtools reads them;
# - read only: the medium is write-protected, not ready at the prompt (given
#   up there, the line under the screen says so), and it keeps every byte;
# - neither: the program ends at start-up with one line and status 2.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_device_permissions_$$"
E2E_SESSION=run
E2E_WAIT=20
LOOP=""
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/loop.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/loop.sh"
need_loop_devices
# The user runs a copy: the build may sit where only its owner can go.
become_nobody

SRC=$WORK/src
mkdir -p "$SRC"
head -c 7000 /dev/urandom >"$SRC/a.dat"
head -c 12000 /dev/urandom >"$SRC/b.dat"
chmod 755 "$SRC"
chmod 644 "$SRC"/*

IMG=$WORK/disk.img
mkfs.fat -C "$IMG" 1440 >/dev/null || fail "mkfs.fat"
LOOP=$(attach_loop "$IMG") || skip "no free loop device"
NODE=$WORK/fd
mknod "$NODE" b "$(stat -c %t "$LOOP" | xargs printf '%d')" "$(stat -c %T "$LOOP" | xargs printf '%d')" ||
  skip "cannot make a device node in $WORK"
chown "$USER_ID:$GROUP_ID" "$NODE"
# The node must open for the user (a folder mounted nodev would refuse it).
chmod 600 "$NODE"
"${AS_USER[@]}" dd if="$NODE" of=/dev/null bs=512 count=1 status=none 2>/dev/null ||
  skip "the device node in $WORK cannot be opened (nodev?)"

# One run as the user up to the completion screen showing $1 (with "",
# given up at the prompt that follows the first check); the status is
# written.
run_as_user() {
  rm -f "$WORK/status"
  fresh_server
  tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
    "cd '$SRC' && TERM=xterm-256color ${AS_USER[*]} '$BIN' --drive A=device:$NODE; echo \$? >'$WORK/status'; tail -f /dev/null"
  wait_for "LICENCE"
  keys Escape
  wait_for "Execute Routine"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  if [ -z "$1" ]; then
    # Not ready: given up at the prompt again.
    local deadline=$((SECONDS + E2E_WAIT))
    until [ -s "$WORK/status" ]; do
      ((SECONDS < deadline)) || fail "the prompt did not come back"
      keys Escape
      sleep 0.2
    done
    return
  fi
  wait_for "$1"
  wait_for_file "$WORK/status"
}

# Read only for the user: a write-protected medium, not ready.
chmod 400 "$NODE"
before=$(sha256sum <"$LOOP")
run_as_user ""
[ "$(cat "$WORK/status")" = 3 ] || fail "read-only node: exit status $(cat "$WORK/status")"
tmux -L "$E2E_SOCK" capture-pane -p -J -t run | sed 's/ *$//' |
  grep -qxF "spanlet: A: was not ready: the disk in it ($NODE) is write-protected" ||
  fail "read-only node: no line under the screen that says the medium is write-protected"
[ "$(sha256sum <"$LOOP")" = "$before" ] || fail "the medium behind a read-only node changed"

# Read and write: the files land.
chmod 600 "$NODE"
run_as_user "Spanlet has completed sucessfully!"
[ "$(cat "$WORK/status")" = 0 ] || fail "read-write node: exit status $(cat "$WORK/status")"
detach_loop "$LOOP" || fail "detaching $LOOP"
LOOP=""
fsck.fat -n "$IMG" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat"; }
[ "$(mdir -b -i "$IMG" :: | sed 's#^::/##' | tr -d ' ')" = "$(printf 'A.DAT\nB.DAT')" ] ||
  fail "the medium holds: $(mdir -b -i "$IMG" ::)"
for f in a b; do
  mcopy -n -i "$IMG" "::${f^^}.DAT" "$WORK/back" && cmp -s "$WORK/back" "$SRC/$f.dat" || fail "${f^^}.DAT differs"
done

# Neither: refused before the screen is touched.
chmod 000 "$NODE"
"${AS_USER[@]}" "$BIN" --drive "A=device:$NODE" </dev/null >"$WORK/out" 2>"$WORK/err"
status=$?
[ "$status" = 2 ] || fail "no permission: exit status $status"
[ ! -s "$WORK/out" ] || fail "no permission: wrote to standard output"
[ "$(wc -l <"$WORK/err")" = 1 ] || fail "no permission: not one line: $(cat -v "$WORK/err")"
grep -qF "drive A: no permission to open device \"$NODE\"" "$WORK/err" || fail "no permission: said $(cat -v "$WORK/err")"
echo "PASS"
