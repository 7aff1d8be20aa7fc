#!/bin/bash
# --verify onto image disks and folder disks, traced with strace: each copy
# is read back past the page cache. On an image, every read-back read
# (pread64) comes right after a POSIX_FADV_DONTNEED of that range of the
# image, no write to the image lies between its last fdatasync and the
# drop, and the reads take in all the copies' data. On a folder disk, each
# copy is opened again by its own name, then fsync, POSIX_FADV_DONTNEED of
# the whole file and the reads follow on that descriptor. The runs end as unverified ones do: the files on the
# disks byte for byte, the images fsck-clean.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_verify_host_$$"
E2E_SESSION=run
E2E_WAIT=30
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
command -v strace >/dev/null || skip "strace is not installed"

SRC=$WORK/src
mkdir -p "$SRC"
head -c 300000 /dev/urandom >"$SRC/f1.dat"
head -c 70001 /dev/urandom >"$SRC/f2.dat"
head -c 511 /dev/urandom >"$SRC/f3.dat"

# One verified run onto drive A as SPEC, traced into $WORK/$name.log.
run_onto() {
  local name=$1 spec=$2
  rm -f "$WORK/status"
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  E2E_SOCK="spanlet_verify_host_$$_$name"
  # A sanitizer build's leak check cannot work under ptrace (strace).
  tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
    "cd '$SRC' && TERM=xterm-256color ASAN_OPTIONS=\"\${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -o '$WORK/$name.log' -e trace=openat,pwrite64,pread64,fsync,fdatasync,fadvise64,close '$BIN' --verify --drive A=$spec; echo \$? >'$WORK/status'; tail -f /dev/null"
  wait_for "LICENCE"
  keys Escape
  wait_for "Execute Routine"
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Spanlet has completed sucessfully!"
  wait_for_file "$WORK/status"
  [ "$(cat "$WORK/status")" = 0 ] || fail "$name: exit status $(cat "$WORK/status")"
}

run_onto images "images:$WORK/images"
IMG=$WORK/images/DISK001.IMG
fsck.fat -n "$IMG" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat"; }
for i in 1 2 3; do
  mcopy -n -i "$IMG" "::F$i.DAT" "$WORK/x" && cmp -s "$WORK/x" "$SRC/f$i.dat" || fail "image: F$i.DAT differs"
done
# strace lines: "PID call(fd, ..., count, offset) = result".
trace_awk='
function parse(line,   rest) {
  call = line; sub(/^[0-9]+ +/, "", call); sub(/\(.*/, "", call)
  fd = line; sub(/^[^(]*\(/, "", fd); sub(/[^0-9].*/, "", fd)
  rest = line; sub(/\) +=[^=]*$/, "", rest)
  n = split(rest, arg, ", ")
}'
awk -v image="$IMG" "$trace_awk"'
{ parse($0) }
call == "openat" && index($0, "\"" image "\"") { fds[$NF] = 1; next }
!(fd in fds) { next }
call == "pwrite64" { unsynced[fd] = 1; drop[fd] = "" }
call == "fdatasync" { unsynced[fd] = 0 }
call == "fadvise64" && arg[4] == "POSIX_FADV_DONTNEED" {
  drops++
  if (unsynced[fd]) { print "a drop with writes not synced: " $0; bad = 1 }
  drop[fd] = arg[2] " " arg[3]
}
call == "pread64" && drop[fd] != "" {
  split(drop[fd], range, " ")
  if (arg[n] + 0 < range[1] + 0 || arg[n] + arg[n - 1] > range[1] + range[2]) { print "a read outside the dropped range: " $0; bad = 1 }
  reads++
  if (arg[n] + 0 >= 33 * 512) data += $NF
  drop[fd] = ""
}
# The disk is read back once it is committed: the FAT, the root and the
# data of the three files (which lie side by side), all of it.
END {
  if (drops < 3 || reads < 3) { print drops + 0 " drops and " reads + 0 " reads after them"; bad = 1 }
  if (data < 300000 + 70001 + 511) { print data + 0 " bytes of data read back"; bad = 1 }
  exit bad
}' "$WORK/images.log" || fail "image: the read-backs do not go past the page cache"

run_onto folders "folders:$WORK/folders"
for i in 1 2 3; do
  cmp -s "$WORK/folders/DISK001/F$i.DAT" "$SRC/f$i.dat" || fail "folder: F$i.DAT differs"
done
awk "$trace_awk"'
{ parse($0) }
call == "openat" && $0 ~ /"F[0-9]\.DAT", O_RDONLY\|O_NOCTTY\|O_NONBLOCK\|O_NOFOLLOW\|O_CLOEXEC\)/ {
  name = $0; sub(/^[^"]*"/, "", name); sub(/".*/, "", name)
  file[$NF] = name; steps[$NF] = ""
  next
}
!(fd in file) { next }
call == "fadvise64" { call = (arg[2] == "0" && arg[3] == "0" && arg[4] == "POSIX_FADV_DONTNEED") ? "drop" : "fadvise" }
call == "close" {
  if (index(steps[fd], " fsync drop pread64") == 1) done[file[fd]] = 1
  delete file[fd]
  next
}
{ steps[fd] = steps[fd] " " call }
END {
  for (i = 1; i <= 3; i++) if (!(("F" i ".DAT") in done)) { print "F" i ".DAT was not read back past the cache"; bad = 1 }
  exit bad
}' "$WORK/folders.log" || fail "folder: the read-backs do not go past the page cache"
echo "PASS"
