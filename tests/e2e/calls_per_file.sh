#!/bin/bash
# What a whole run asks of the host per file: 600 files of 6,000 bytes
# (one chunk each) copied under NO DELETE onto 1.44M image disks, the
# program traced with strace -c from its start to its end, Enter at each
# prompt; once as a flat set, once as a tree (-r) four folders deep. At
# most 15 system calls a file in all, start-up, prompts and the completion
# screen included; and the run is what an untraced one is: every file on
# the images byte for byte, the images fsck-clean.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_calls_per_file_$$"
E2E_SESSION=run
E2E_WAIT=40
FILES=600
MOST_PER_FILE=15
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; [ -n "${KEEP_WORK:-}" ] && echo "kept: $WORK" || rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
command -v strace >/dev/null || skip "strace is not installed"
strace -f -o /dev/null -e trace=none true 2>/dev/null || skip "strace cannot trace here"

# A run of folder $1 (the options after it) onto images in $2, traced; its
# calls are checked against the limit.
traced_run() {
  local src=$1 images=$2 what=$3
  shift 3
  fresh_server
  rm -f "$WORK/status"
  tmux -L "$E2E_SOCK" new-session -d -s run -x 80 -y 25 \
    "cd '$src' && TERM=xterm-256color ASAN_OPTIONS=\"\${ASAN_OPTIONS:-}:detect_leaks=0\" strace -c -f -o '$WORK/counts' '$BIN' --drive A=images:$images:1.44M $*; echo \$? >'$WORK/status'; tail -f /dev/null"
  wait_for "LICENCE"
  keys Escape
  wait_for "Execute Routine"
  keys 8
  answer_prompts "completed sucessfully"
  wait_for_file "$WORK/status"
  [ "$(cat "$WORK/status")" = 0 ] || fail "$what: exit status $(cat "$WORK/status")"

  rm -rf "$WORK/back"
  mkdir -p "$WORK/back"
  for img in "$images"/DISK*.IMG; do
    fsck.fat -n "$img" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "$what: fsck.fat on $img"; }
    mcopy -s -n -i "$img" '::*' "$WORK/back/" || fail "$what: mcopy from $img"
  done
  local held=0 f
  while read -r f; do
    cmp -s "$src/$f" "$WORK/back/$(tr a-z A-Z <<<"$f")" || fail "$what: $f is not on the images as it is in the source"
    held=$((held + 1))
  done < <(cd "$src" && find . -type f -printf '%P\n')
  [ "$held" = "$FILES" ] || fail "$what: $held of $FILES files on the images"

  # strace -c: "% time seconds usecs/call calls [errors] syscall", then the total.
  local calls
  calls=$(awk '/^[ ]*[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+/ && $NF != "total" { n += $4 } END { print n + 0 }' "$WORK/counts")
  echo "$what: $calls system calls for $FILES files"
  # A sanitizer build's runtime maps memory for its own bookkeeping on the
  # program's allocations (a thousand mmap calls and more in this run):
  # there the count is not the program's, and only the run itself is checked.
  if ldd "$BIN" 2>/dev/null | grep -qE 'lib(a|ub)san'; then
    echo "note: a sanitizer build; its runtime's own calls are in the count, which is not held to $MOST_PER_FILE a file"
  else
    ((calls <= FILES * MOST_PER_FILE)) || { cat "$WORK/counts"; fail "$what: $calls calls, more than $MOST_PER_FILE a file"; }
  fi
}

mkdir -p "$WORK/flat"
for i in $(seq -w 1 "$FILES"); do head -c 6000 /dev/urandom >"$WORK/flat/f$i.dat"; done
traced_run "$WORK/flat" "$WORK/A" "a flat set"

# The same files in a tree four folders deep, twenty files to a folder: a
# folder's walk is no cost of each of its files.
for i in $(seq -w 1 "$FILES"); do
  dir=$WORK/tree/docs/d${i:0:1}/s$((10#${i:1:1} % 5))/notes
  mkdir -p "$dir"
  cp "$WORK/flat/f$i.dat" "$dir/"
done
traced_run "$WORK/tree" "$WORK/B" "a tree" -r
echo "PASS"
