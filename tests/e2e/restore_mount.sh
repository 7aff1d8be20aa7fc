#!/bin/bash
# A restore from a mount: drive: each diskette of the set is a medium of
# the script's own (a tmpfs holding the files mcopy reads off its image)
# mounted at the mount point for its question. Such a medium has no
# volume serial: disk 3, put in first, is known by its files; an empty
# mount point is no disk. The tree comes back with its dates, and the
# media keep what they held (root only).
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_restore_mount_$$"
E2E_SESSION=restore
E2E_WAIT=20
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  umount "$WORK/mnt" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_restore.sh
source "$SUPPORT/e2e_restore.sh"
[ "$(id -u)" = 0 ] || { echo "SKIP: mounting needs root"; exit 77; }

python3 "$SUPPORT/../python/make_set.py" "$WORK/src" "$WORK/fl" "$WORK/m.csv" || fail "making the set"
mkdir "$WORK/mnt"

# Puts disk $1 in (none for an empty mount point): a fresh medium with the
# files of its image.
insert() {
  umount "$WORK/mnt" 2>/dev/null
  [ -n "${1:-}" ] || return 0
  mount -t tmpfs spanlet-e2e "$WORK/mnt" || { echo "SKIP: no tmpfs could be mounted"; exit 77; }
  mcopy -s -n -m -i "$WORK/fl/DISK00$1.IMG" '::*' "$WORK/mnt/" || fail "mcopy from DISK00$1.IMG"
  (cd "$WORK/mnt" && find . -type f -exec sha256sum {} + | sort) >"$WORK/disk.sums"
}
unchanged() { [ "$(cd "$WORK/mnt" && find . -type f -exec sha256sum {} + | sort)" = "$(cat "$WORK/disk.sums")" ]; }

insert 3
start_restore --restore "$WORK/out" --drive A=mount:"$WORK/mnt" --manifest "$WORK/m.csv"
ask1="Insert disk 1 of 3 (volume 1111-AAAA) into A: and press Enter; s skips it, q stops"
wait_for "$ask1"
keys Enter
wait_for "The disk in A: is disk 3 of 3: restored all the same."
wait_for_rows "$ask1" 2
unchanged || fail "disk 3 changed"
insert ""
keys Enter
wait_for "A: has no disk to read:"
wait_for_rows "$ask1" 3
[ -z "$(ls -A "$WORK/mnt")" ] || fail "something was written under the empty mount point"
insert 1
keys Enter
wait_for "Insert disk 2 of 3 (volume 2222-BBBB) into A: and press Enter; s skips it, q stops"
unchanged || fail "disk 1 changed"
insert 2
keys Enter
status=$(restore_status)
[ "$status" = 0 ] || fail "exit status $status: $(cat "$RESTORE_OUT")"
unchanged || fail "disk 2 changed"
diff -r "$WORK/src" "$WORK/out" || fail "the restored tree differs"
[ "$(file_dates "$WORK/src")" = "$(file_dates "$WORK/out")" ] || fail "the restored dates differ"
insert ""
echo "PASS"
