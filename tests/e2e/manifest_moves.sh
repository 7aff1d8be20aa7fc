#!/bin/bash
# A move (DELETE) with --manifest FILE, watched with strace: each source is
# unlinked only after its "moved" line was written to FILE and FILE synced,
# and FILE's own name in its folder was synced before the first source
# went, so a kill at any moment never leaves a moved file without its
# line. Onto an image changer and a folder changer, and (as root) onto a
# diskette drive, a loop device, which writes its FAT and directory when
# each moved file is committed.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_manifest_moves_$$"
E2E_SESSION=run
E2E_WAIT=30
cleanup() {
  tmux -L "$E2E_SOCK" kill-server 2>/dev/null
  detach_own_loops
  rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"
# shellcheck source=../support/loop.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/loop.sh"

if ! command -v strace >/dev/null || ! strace -f -o /dev/null -e trace=none true 2>/dev/null; then
  echo "SKIP: strace cannot trace here"
  exit 77
fi
command -v python3 >/dev/null || { echo "SKIP: no python3 to read the trace"; exit 77; }

# Lines of the trace that break the order, none when it holds: $1 the
# trace, $2 the source folder, $3 the manifest, then the moved files in the
# order they were moved, as host-name:DOS-name.
order_faults() {
  python3 - "$@" <<'EOF'
import re, sys
trace, source, manifest, *moves = sys.argv[1:]
folder = manifest.rsplit("/", 1)[0]
calls = []
# A call another thread's call cut in two ("<unfinished ...>", then
# "<... write resumed>") is taken whole, where it ended.
started = {}
for raw in open(trace, errors="replace"):
    tid, _, rest = raw.rstrip("\n").partition(" ")
    rest = rest.lstrip()
    if rest.endswith("<unfinished ...>"):
        started[tid] = rest[: -len("<unfinished ...>")].rstrip()
        continue
    resumed = re.match(r"<\.\.\. \w+ resumed>(.*)", rest)
    if resumed:
        if tid not in started: continue
        rest = started.pop(tid) + resumed.group(1)
    line = tid + " " + rest
    m = re.match(r"\d+ +(\w+)\((\d+)<([^>]*)>(.*)\) += (-?\d+)", line)
    if m: calls.append((m.group(1), m.group(3), m.group(4), int(m.group(5)) >= 0, line.strip()))
def first(after, test):
    return next((i for i in range(after + 1, len(calls)) if test(calls[i])), None)
unlinked = -1
folder_synced = first(-1, lambda c: c[0] == "fsync" and c[1] == folder and c[3])
for move in moves:
    host, dos = move.split(":")
    previous = unlinked
    unlinked = first(previous, lambda c: c[0] == "unlinkat" and c[1] == source and c[3] and '"%s"' % host in c[2])
    if unlinked is None:
        print("%s: its source was never unlinked" % host)
        break
    line = first(previous, lambda c: c[0] == "write" and c[1] == manifest and c[3] and
                 (",%s,%s," % (dos, host)) in c[2] and "moved" in c[2])
    if line is None or line > unlinked:
        print("%s: unlinked (call %d) with no \"moved\" line written before it" % (host, unlinked))
        continue
    synced = first(line, lambda c: c[0] in ("fsync", "fdatasync") and c[1] == manifest and c[3])
    if synced is None or synced > unlinked:
        print("%s: the manifest not synced between its line (call %d) and the unlink (call %d)" % (host, line, unlinked))
    if folder_synced is None or folder_synced > unlinked:
        print("%s: unlinked before the manifest's name in %s was synced" % (host, folder))
EOF
}

TRACED="write,fsync,fdatasync,unlink,unlinkat"

# move KIND DRIVE-SPEC: three files moved onto one disk of the drive, the
# run traced; checks the order.
move() {
  local kind=$1 spec=$2
  local src=$WORK/$kind/c/DATA trace=$WORK/$kind/trace.log
  mkdir -p "$src"
  head -c 60000 /dev/urandom >"$src/f1.dat"
  head -c 90000 /dev/urandom >"$src/f2.dat"
  head -c 50000 /dev/urandom >"$src/f3.dat"
  PREFIX="strace -f -y -qq -s 400 -o $(printf '%q' "$trace") -e trace=$TRACED"
  start_spanlet "$WORK/$kind/c" --drive "C=$WORK/$kind/c" --drive "A=$spec" --manifest "$WORK/$kind/m.csv"
  PREFIX=""
  set_directory DATA
  set_delete
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Spanlet has completed sucessfully!"
  [ "$(exit_status)" = 0 ] || fail "$kind: exit status $(cat "$STATUS")"
  [ -z "$(ls -A "$src")" ] || fail "$kind: the source folder still holds $(ls -A "$src")"
  [ "$(grep -c ',moved' "$WORK/$kind/m.csv")" = 3 ] || fail "$kind: the record says $(cat "$WORK/$kind/m.csv")"
  local faults
  faults=$(order_faults "$trace" "$src" "$WORK/$kind/m.csv" f1.dat:F1.DAT f2.dat:F2.DAT f3.dat:F3.DAT)
  if [ -n "$faults" ]; then
    echo "$faults"
    grep -E 'm\.csv|unlink' "$trace" | sed 's/^/  trace: /' | head -40
    fail "$kind: a source went before its line was on stable storage"
  fi
  echo "$kind: each \"moved\" line written and synced before its source went"
}

move images "images:$WORK/images/out:1.44M"
move folders "folders:$WORK/folders/out:1.44M"
if [ "$(id -u)" != 0 ] || ! command -v losetup >/dev/null || [ ! -e /dev/loop-control ]; then
  echo "SKIP (device:): a loop device needs root, losetup and /dev/loop-control"
else
  need_loop_devices
  mkdir -p "$WORK/device"
  MKFS=$(command -v mkfs.fat || echo /sbin/mkfs.fat)
  "$MKFS" -C "$WORK/device/disk.img" 1440 >/dev/null || fail "mkfs.fat"
  LOOP=$(attach_loop "$WORK/device/disk.img") || LOOP=""
  if [ -z "$LOOP" ]; then
    echo "SKIP (device:): no loop device could be attached"
  else
    move device "device:$LOOP"
  fi
fi
echo "PASS"
