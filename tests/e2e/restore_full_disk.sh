#!/bin/bash
# A restore into a folder whose file system fills up: a fatal error (exit
# 4, one line saying so), the files it did not come to named as such, no
# temporary file and no file that is not whole left in the folder. The folder is a small tmpfs of the script's own
# (root only).
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
cleanup() {
  umount "$WORK/small" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
fail() {
  echo "FAIL: $*"
  exit 1
}
[ "$(id -u)" = 0 ] || { echo "SKIP: mounting a tmpfs needs root"; exit 77; }
export MTOOLS_SKIP_CHECK=1

python3 "$SUPPORT/../python/make_set.py" "$WORK/src" "$WORK/fl" "$WORK/m.csv" || fail "making the set"
mkdir "$WORK/small"
mount -t tmpfs -o size=256k tmpfs "$WORK/small" || { echo "SKIP: no tmpfs could be mounted"; exit 77; }

"$BIN" --restore "$WORK/small/out" --drive A=images:"$WORK/fl" --manifest "$WORK/m.csv" </dev/null \
  >"$WORK/r.out" 2>"$WORK/r.err"
status=$?
[ "$status" = 4 ] || fail "exit status $status: $(cat "$WORK/r.out" "$WORK/r.err")"
grep -qxF "spanlet: cannot write into \"$WORK/small/out\": No space left on device" "$WORK/r.err" ||
  fail "no line for the full disk: $(cat "$WORK/r.err")"
# The disks it did not come to are in the changer: their files are named
# as not reached, never as on a disk that is not there.
grep -qxF "three.bin, disk 3: missing: the restore ended before it" "$WORK/r.out" ||
  fail "no line for the file it did not come to: $(cat "$WORK/r.out")"
! grep -F "not among those" "$WORK/r.out" || fail "a disk in the changer is said not to be there"
left=$(find "$WORK/small" -name '.spanlet-restore-*')
[ -z "$left" ] || fail "temporary files left: $left"
while IFS= read -r f; do
  cmp -s "$WORK/src/$f" "$WORK/small/out/$f" || fail "$f is not whole"
done < <(cd "$WORK/small/out" && find . -type f -printf '%P\n')
echo "PASS"
