#!/bin/bash
# A restore of a real tree against mtools: the first FOLDERS folders of
# SOURCE (all of them with 0) copied by the program with -r --split
# --long-names --deep-paths --manifest onto 1.44M images, then read back
# into an empty folder on the machine's disk by --restore (every piece
# checked by its CRC-32, every disk's files on stable storage before its
# line) and by mcopy -s -m of each image (no check, no sync), in turn, each
# from an empty, synced file system; the medians and the ratio. Then one
# more restore under strace counts its syncs.
#
#   bench/restore_tree.sh BUILD/spanlet [folders] [source] [disk-folder] [runs]
#                                       (150, /usr/share/doc, /var/tmp, 5)
#
# KEEP_WORK=1 leaves its folder behind (the images, the manifest, the
# traced restore's counts) and says where. OTHER=PROGRAM times that
# program's restore of the same images too, in the same turns (an earlier
# build, for a before and after).
set -u
BIN=$(realpath "$1")
FOLDERS=${2:-150}
FROM=${3:-/usr/share/doc}
DISK_DIR=${4:-/var/tmp}
RUNS=${5:-5}
E2E_SOCK="spanlet_bench_restore_tree_$$"
E2E_SESSION=run
E2E_WAIT=300
WORK=$(mktemp -d -p "$DISK_DIR")
# The tmux server's socket goes with the folder.
export TMUX_TMPDIR=$WORK
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; if [ -n "${KEEP_WORK:-}" ]; then echo "kept: $WORK"; else rm -rf "$WORK"; fi' EXIT
export MTOOLS_SKIP_CHECK=1
HERE=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=../tests/support/e2e.sh
source "$HERE/../tests/support/e2e.sh"
# shellcheck source=../tests/support/e2e_run.sh
source "$HERE/../tests/support/e2e_run.sh"
# shellcheck source=../tests/support/e2e_restore.sh
source "$HERE/../tests/support/e2e_restore.sh"
command -v mcopy >/dev/null || { echo "SKIP: mcopy is not installed (mtools)"; exit 0; }

# The folders as regular files only: no links, nothing hidden, nothing
# unreadable, so both sides take the same files.
mkdir -p "$WORK/src"
if [ "$FOLDERS" = 0 ]; then
  cp -a "$FROM/." "$WORK/src/" 2>/dev/null
else
  find "$FROM" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | LC_ALL=C sort | head -n "$FOLDERS" |
    while read -r d; do cp -a "$FROM/$d" "$WORK/src/" 2>/dev/null; done
fi
find "$WORK/src" -type l -delete
find "$WORK/src" -name '.*' -prune -exec rm -rf {} +
chmod -R u+rwX "$WORK/src"
files=$(find "$WORK/src" -type f | wc -l)
copy_run_onto_images "$WORK/src" "$WORK/fl" -r --split --long-names --deep-paths --manifest "$WORK/m.csv"
images=$(find "$WORK/fl" -name 'DISK*.IMG' | wc -l)

seconds() { # COMMAND...: how long it ran
  local start end
  start=$(date +%s.%N)
  "$@" || fail "$* failed"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
# Each side starts from no folder and a file system with nothing left to
# write (the other side's files removed and synced outside the time).
fresh() { rm -rf "$WORK/out" && sync; }
by_restore() { # [PROGRAM]
  "${1:-$BIN}" --restore "$WORK/out" --drive A=images:"$WORK/fl" --manifest "$WORK/m.csv" \
    </dev/null >/dev/null 2>&1
}
by_mcopy() {
  mkdir "$WORK/out" || return 1
  local img
  for img in "$WORK"/fl/DISK*.IMG; do mcopy -s -m -n -i "$img" '::*' "$WORK/out/" || return 1; done
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { sort -n | awk 'NR == 1 { a = $1 } { b = $1 } END { printf "%.3f-%.3f", a, b }'; }

fresh && by_restore && fresh && by_mcopy # the warm-up
for _ in $(seq 1 "$RUNS"); do
  fresh
  seconds by_restore >>"$WORK/restore.times"
  (cd "$WORK/src" && find . -type f -exec cmp -s {} "$WORK/out/{}" \; -print | wc -l) >"$WORK/same"
  [ "$(cat "$WORK/same")" = "$files" ] || fail "the restore gave back $(cat "$WORK/same") of $files files"
  fresh
  seconds by_mcopy >>"$WORK/mcopy.times"
  if [ -n "${OTHER:-}" ]; then
    fresh
    seconds by_restore "$OTHER" >>"$WORK/other.times"
  fi
done
r=$(median <"$WORK/restore.times")
m=$(median <"$WORK/mcopy.times")
rm -rf "$WORK/out"
strace -f -c -o "$WORK/calls" "$BIN" --restore "$WORK/out" --drive A=images:"$WORK/fl" --manifest "$WORK/m.csv" \
  </dev/null >/dev/null 2>&1
count() { awk -v name="$1" '$NF == name { n = $4 } END { print n + 0 }' "$WORK/calls"; }
echo "$files files of $FOLDERS folders of $FROM on $images 1.44M images, into $DISK_DIR, median of $RUNS:"
awk -v r="$r" -v m="$m" -v rs="$(spread <"$WORK/restore.times")" -v ms="$(spread <"$WORK/mcopy.times")" \
  'BEGIN { printf "  --restore --manifest: %.3f s (%s)\n  mcopy -s -m per image: %.3f s (%s)\n  ratio: %.2fx\n", r, rs, m, ms, r / m }'
if [ -n "${OTHER:-}" ]; then
  awk -v o="$(median <"$WORK/other.times")" -v m="$m" -v os="$(spread <"$WORK/other.times")" \
    'BEGIN { printf "  %s: %.3f s (%s), %.2fx\n", ENVIRON["OTHER"], o, os, o / m }'
fi
echo "  the restore's syncs: $(count fsync) fsync, $(count fdatasync) fdatasync, $(count syncfs) syncfs, $(count sync) sync"
