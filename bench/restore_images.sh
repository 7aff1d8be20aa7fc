#!/bin/bash
# A restore of a whole set against mtools: 2,000 files of 6 KB copied by
# the program onto 9 1.44M images with a manifest, then read back into an
# empty folder on the machine's disk by --restore (every piece checked by
# its CRC-32, every file synced before it takes its name) and by mcopy -s
# of each image (no check, no sync), and the ratio.
#
#   bench/restore_images.sh BUILD/spanlet [files] [file-bytes] [disk-folder]
#
# Each side runs 5 times after one warm-up, the two in turn; the medians
# are compared.
set -u
BIN=$(realpath "$1")
FILES=${2:-2000}
BYTES=${3:-6144}
DISK_DIR=${4:-/var/tmp}
RUNS=5
E2E_SOCK="spanlet_bench_restore_$$"
E2E_SESSION=run
E2E_WAIT=300
WORK=$(mktemp -d -p "$DISK_DIR")
# The tmux server's socket goes with the folder.
export TMUX_TMPDIR=$WORK
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
HERE=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=../tests/support/e2e.sh
source "$HERE/../tests/support/e2e.sh"
# shellcheck source=../tests/support/e2e_run.sh
source "$HERE/../tests/support/e2e_run.sh"
# shellcheck source=../tests/support/e2e_restore.sh
source "$HERE/../tests/support/e2e_restore.sh"
command -v mcopy >/dev/null || { echo "SKIP: mcopy is not installed (mtools)"; exit 0; }

mkdir -p "$WORK/src"
for i in $(seq 1 "$FILES"); do head -c "$BYTES" /dev/urandom >"$WORK/src/f$i.dat"; done
copy_run_onto_images "$WORK/src" "$WORK/fl" --manifest "$WORK/m.csv"
images=$(ls "$WORK/fl" | wc -l)

seconds() { # COMMAND...: how long it ran
  local start end
  start=$(date +%s.%N)
  "$@" || fail "$* failed"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
by_restore() {
  rm -rf "$WORK/out" && "$BIN" --restore "$WORK/out" --drive A=images:"$WORK/fl" --manifest "$WORK/m.csv" \
    </dev/null >/dev/null 2>&1
}
by_mcopy() {
  rm -rf "$WORK/out" && mkdir "$WORK/out" || return 1
  local img
  for img in "$WORK"/fl/DISK*.IMG; do mcopy -s -n -i "$img" '::*' "$WORK/out/" || return 1; done
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

by_restore && by_mcopy  # the warm-up
for _ in $(seq 1 "$RUNS"); do
  seconds by_restore >>"$WORK/restore.times"
  [ "$(find "$WORK/out" -type f | wc -l)" = "$FILES" ] || fail "the restore did not give $FILES files"
  seconds by_mcopy >>"$WORK/mcopy.times"
done
# mcopy names a file by its 8.3 name in capitals (F1.DAT): the bytes are compared.
contents() { (cd "$1" && md5sum -- * | awk '{ print $1 }' | sort); }
[ "$(contents "$WORK/src")" = "$(contents "$WORK/out")" ] || fail "mcopy's files are not the source"
r=$(median <"$WORK/restore.times")
m=$(median <"$WORK/mcopy.times")
echo "$FILES files of $BYTES bytes on $images 1.44M images, into $DISK_DIR, median of $RUNS:"
awk -v r="$r" -v m="$m" 'BEGIN { printf "  --restore --manifest: %.3f s\n  mcopy -s per image:   %.3f s\n  ratio: %.2fx\n", r, m, r / m }'
