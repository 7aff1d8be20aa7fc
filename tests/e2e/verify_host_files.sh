#!/bin/bash
# --verify onto image disks and folder disks, traced with strace: each copy
# is read back past the page cache. On an image, every read-back read
# (pread64) comes right after a POSIX_FADV_DONTNEED of that range of the
# image, and no write to the image lies between its last fdatasync and the
# drop. On a folder disk, each copy is opened again by its own name, then
# fsync, POSIX_FADV_DONTNEED of the whole file and the reads follow on
# that descriptor. The runs end as unverified ones do: the files on the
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
skip() {
  echo "SKIP: $*"
  exit 0
}
command -v strace >/dev/null || skip "strace is not installed"
command -v python3 >/dev/null || skip "python3 is not installed"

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
python3 - "$WORK/images.log" "$IMG" <<'PY' || fail "image: the read-backs do not go past the page cache"
import re, sys
log, image = sys.argv[1], sys.argv[2]
fds, last_write, synced, dropped = set(), {}, {}, {}
drops = reads = 0
bad = []
for line in open(log):
    m = re.search(r'openat\(AT_FDCWD, "([^"]*)", [^)]*\) = (\d+)', line)
    if m and m.group(1) == image:
        fds.add(m.group(2))
        continue
    m = re.search(r'(pwrite64|pread64|fdatasync|fadvise64)\((\d+)(.*)\) += ', line)
    if not m or m.group(2) not in fds:
        continue
    call, fd, rest = m.groups()
    if call == "pwrite64":
        last_write[fd] = True
        dropped[fd] = None
    elif call == "fdatasync":
        last_write[fd] = False
    elif call == "fadvise64" and "POSIX_FADV_DONTNEED" in rest:
        drops += 1
        if last_write.get(fd):
            bad.append("a drop with writes not synced: " + line.strip())
        a = rest.split(", ")
        dropped[fd] = (int(a[1]), int(a[2]))
    elif call == "pread64" and dropped.get(fd):
        a = rest.split(", ")
        count, offset = int(a[-2]), int(a[-1])
        start, length = dropped[fd]
        if not (start <= offset and offset + count <= start + length):
            bad.append("a read outside the dropped range: " + line.strip())
        reads += 1
        dropped[fd] = None
# Each of the three read-backs reads the root, the FAT and the data.
if drops < 9 or reads < 9:
    bad.append("%d drops and %d reads after them" % (drops, reads))
print("\n".join(bad))
sys.exit(1 if bad else 0)
PY

run_onto folders "folders:$WORK/folders"
for i in 1 2 3; do
  cmp -s "$WORK/folders/DISK001/F$i.DAT" "$SRC/f$i.dat" || fail "folder: F$i.DAT differs"
done
python3 - "$WORK/folders.log" <<'PY' || fail "folder: the read-backs do not go past the page cache"
import re, sys
state, done, bad = {}, set(), []
for line in open(sys.argv[1]):
    m = re.search(r'openat\(\d+, "(F\d\.DAT)", O_RDONLY\|O_NOCTTY\|O_NONBLOCK\|O_NOFOLLOW\|O_CLOEXEC\) = (\d+)', line)
    if m:
        state[m.group(2)] = [m.group(1)]
        continue
    m = re.search(r'(fsync|fadvise64|pread64|close)\((\d+)(.*)\) += ', line)
    if not m or m.group(2) not in state:
        continue
    call, fd, rest = m.groups()
    steps = state[fd]
    if call == "fadvise64":
        call = "drop" if rest == ", 0, 0, POSIX_FADV_DONTNEED" else "fadvise"
    if call == "close":
        if steps[1:4] == ["fsync", "drop", "pread64"]:
            done.add(steps[0])
        del state[fd]
    else:
        steps.append(call)
if done != {"F1.DAT", "F2.DAT", "F3.DAT"}:
    bad.append("read back past the cache: %s" % sorted(done))
print("\n".join(bad))
sys.exit(1 if bad else 0)
PY
echo "PASS"
