#!/bin/bash
# A whole tree onto 1.44M images by the program (-r --split --deep-paths,
# in an 80 x 25 tmux pane, Enter at each prompt) against tar -c -M -L 1440
# writing its volumes to files, in turn: the CPU of each (user and system,
# from /usr/bin/time; the program's pauses at its prompts cost no CPU), the
# medians and the ratio; then one more run of each under strace -c -f: the
# system calls a file, and the program's most frequent ones.
#
#   bench/tree_against_tar.sh BUILD/spanlet [folders] [source] [disk-folder] [runs]
#                                           (150, /usr/share/doc, /var/tmp, 5)
#
# FOLDERS is how many of SOURCE's folders are taken (all with 0). KEEP_WORK=1
# leaves its folder behind and says where.
set -u
BIN=$(realpath "$1")
FOLDERS=${2:-150}
FROM=${3:-/usr/share/doc}
DISK_DIR=${4:-/var/tmp}
RUNS=${5:-5}
E2E_SOCK="spanlet_bench_tree_tar_$$"
E2E_SESSION=run
E2E_WAIT=300
WORK=$(mktemp -d -p "$DISK_DIR")
export TMUX_TMPDIR=$WORK
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; if [ -n "${KEEP_WORK:-}" ]; then echo "kept: $WORK"; else rm -rf "$WORK"; fi' EXIT
HERE=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=../tests/support/e2e.sh
source "$HERE/../tests/support/e2e.sh"
# shellcheck source=../tests/support/e2e_run.sh
source "$HERE/../tests/support/e2e_run.sh"
command -v strace >/dev/null || { echo "SKIP: strace is not installed"; exit 0; }
[ -x /usr/bin/time ] || { echo "SKIP: /usr/bin/time is not installed"; exit 0; }

# Regular files only, so both take the same files.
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
folders=$(find "$WORK/src" -mindepth 1 -type d | wc -l)

cpu() { awk '{ printf "%.3f\n", $1 + $2 }' "$1"; }
by_tar() { # PREFIX...: tar with one -f for each volume it may need, so it never asks
  rm -rf "$WORK/tar" && mkdir "$WORK/tar" || return 1
  local args=() v
  for v in $(seq 1 400); do args+=(-f "$WORK/tar/v$v"); done
  "$@" tar -C "$WORK/src" -c -M -L 1440 "${args[@]}" . 2>/dev/null
}
by_program() { # PREFIX
  rm -rf "$WORK/fl"
  PREFIX=$1 start_spanlet "$WORK/src" --drive A=images:"$WORK/fl" -r --split --deep-paths
  keys 8
  answer_prompts "Spanlet has completed|Spanlet completed with" 120
  wait_for "Spanlet has completed sucessfully!"
  [ "$(exit_status)" = 0 ] || fail "the run's exit status $(exit_status)"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { sort -n | awk 'NR == 1 { a = $1 } { b = $1 } END { printf "%.3f-%.3f", a, b }'; }

by_tar && by_program "" # the warm-up
for _ in $(seq 1 "$RUNS"); do
  by_tar /usr/bin/time -o "$WORK/t" -f "%U %S" && cpu "$WORK/t" >>"$WORK/tar.cpu"
  by_program "/usr/bin/time -o $WORK/p -f '%U %S'"
  cpu "$WORK/p" >>"$WORK/program.cpu"
done
disks=$(find "$WORK/fl" -name 'DISK*.IMG' | wc -l)
volumes=$(find "$WORK/tar" -type f | wc -l)
by_program "strace -c -f -o $WORK/program.calls"
by_tar strace -c -f -o "$WORK/tar.calls"
calls() { # the calls column of strace -c: "% time seconds usecs/call calls [errors] syscall"
  awk '/^[ ]*[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+/ && $NF != "total" { n += $4 } END { print n + 0 }' "$1"
}
top() {
  awk -v files="$files" '/^[ ]*[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+/ && $NF != "total" { print $4, $NF }' "$1" |
    sort -rn | head -6 | awk -v files="$files" '{ printf "%s%s %.2f", (NR > 1 ? ", " : ""), $2, $1 / files } END { print "" }'
}
p=$(median <"$WORK/program.cpu")
t=$(median <"$WORK/tar.cpu")
echo "$files files in $folders folders of $FROM, in $DISK_DIR: $disks images, tar $volumes volumes; CPU, median of $RUNS:"
awk -v p="$p" -v t="$t" -v ps="$(spread <"$WORK/program.cpu")" -v ts="$(spread <"$WORK/tar.cpu")" \
  'BEGIN { printf "  -r --split onto images: %.3f s (%s)\n  tar -c -M -L 1440:      %.3f s (%s)\n  ratio: %.2fx\n", p, ps, t, ts, p / t }'
awk -v a="$(calls "$WORK/program.calls")" -v b="$(calls "$WORK/tar.calls")" -v f="$files" \
  'BEGIN { printf "  system calls a file: the program %.1f, tar %.1f\n", a / f, b / f }'
echo "  the program's, a file: $(top "$WORK/program.calls")"
echo "  tar's, a file: $(top "$WORK/tar.calls")"
