#!/usr/bin/env bash
# cmake --install into a prefix chosen only now: the layout (program, manual
# page, help and licence texts), the installed program's --help and
# --version, and, started in tmux from a folder that holds neither text, the
# licence and help shown from the prefix's share/spanlet, not from the source
# tree the build came from.
set -euo pipefail
bin=$(realpath "$1")
build=$(dirname "$bin")
root=$(cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../.." && pwd)
[ -f "$build/cmake_install.cmake" ] || { echo "SKIP: $build is not a CMake build tree"; exit 77; }
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }

work=$(mktemp -d)
# One tmux server per program run: a server still shutting down must never
# take the next run's session.
base="spanlet_install_$$"
E2E_SOCK="$base-1"
E2E_SESSION=inst
cleanup() {
  for s in "$base"-1 "$base"-2; do tmux -L "$s" kill-server 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=../support/e2e.sh
source "$root/tests/support/e2e.sh"
# fail() of e2e.sh shows a pane; before the pane exists there is none.
fail() {
  echo "FAIL: $*"
  tmux -L "$E2E_SOCK" capture-pane -p -t "$E2E_SESSION" 2>/dev/null | sed 's/^/| /' || true
  exit 1
}

prefix=$work/some/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$work/install.log")"

# --- the layout ---------------------------------------------------------------
[ -x "$prefix/bin/spanlet" ] || fail "no executable bin/spanlet"
[ "$(stat -c %a "$prefix/bin/spanlet")" = 755 ] || fail "bin/spanlet is $(stat -c %a "$prefix/bin/spanlet")"
page=$prefix/share/man/man1/spanlet.1.gz
[ -f "$page" ] || fail "no share/man/man1/spanlet.1.gz"
gzip -dc "$page" | cmp -s - "$root/doc/spanlet.1" || fail "the installed manual page is not doc/spanlet.1"
for name in SPANLET.HLP license.txt; do
  cmp -s "$prefix/share/spanlet/$name" "$root/data/$name" || fail "share/spanlet/$name is not data/$name"
  [ "$(stat -c %a "$prefix/share/spanlet/$name")" = 644 ] || fail "share/spanlet/$name is not 0644"
done
listing=$(cd "$prefix" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
want="./bin/spanlet ./share/man/man1/spanlet.1.gz ./share/spanlet/SPANLET.HLP ./share/spanlet/license.txt "
[ "$listing" = "$want" ] || fail "installed files: $listing"

# --- the installed program answers its options -------------------------------
help=$("$prefix/bin/spanlet" --help) || fail "spanlet --help ended with status $?"
grep -q '^Usage: spanlet ' <<<"$help" || fail "spanlet --help printed: $help"
grep -qF 'images:floppies/A:1.44M' <<<"$help" || fail "spanlet --help does not give the defaults"
"$prefix/bin/spanlet" --version | grep -q '^Spanlet 2.1s' || fail "spanlet --version"

# --- the texts come from the prefix ------------------------------------------
# Marked copies tell the installed texts from those of the source tree; they
# keep the form the viewer reads (code page 437, CR LF).
printf 'INSTALLED LICENCE OF THIS PREFIX\r\n\r\nPress Esc.\r\n' >"$prefix/share/spanlet/license.txt"
printf 'INSTALLED HELP OF THIS PREFIX\r\n' >"$prefix/share/spanlet/SPANLET.HLP"
elsewhere=$work/elsewhere
mkdir -p "$elsewhere"
tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s "$E2E_SESSION" -x 80 -y 25 \
  "cd '$elsewhere' && '$prefix/bin/spanlet'; echo \$? >'$work/status'; exec sleep 600"
wait_for "INSTALLED LICENCE OF THIS PREFIX"
screen | grep -qF "SPANLET 2.1s  -  LICENCE" && fail "the source tree's licence showed"
keys Escape
wait_for "[9] Quit Program"
keys 7
wait_for "INSTALLED HELP OF THIS PREFIX"
keys Escape
wait_gone "INSTALLED HELP OF THIS PREFIX"
keys 9
wait_for_file "$work/status"
[ "$(cat "$work/status")" = 0 ] || fail "item 9 ended with status $(cat "$work/status")"
[ -z "$(ls -A "$elsewhere")" ] || fail "the program left files in the folder it ran from: $(ls -A "$elsewhere")"

# --- a licence in the current folder still comes first -----------------------
here=$work/here
mkdir -p "$here"
printf 'LICENCE OF THE CURRENT FOLDER
' >"$here/license.txt"
rm -f "$work/status"
tmux -L "$E2E_SOCK" kill-server 2>/dev/null || true
E2E_SOCK="$base-2"
tmux -L "$E2E_SOCK" -f /dev/null new-session -d -s "$E2E_SESSION" -x 80 -y 25 \
  "cd '$here' && '$prefix/bin/spanlet'; echo \$? >'$work/status'; exec sleep 600"
wait_for "LICENCE OF THE CURRENT FOLDER"
keys Escape
wait_for "[9] Quit Program"
keys 9
wait_for_file "$work/status"

# --- an install after `make build` ---------------------------------------------
# The README installs from the build that `make build` makes, which builds
# chosen targets, not all. Building them again would take long; instead a
# tree configured as `make build` configures one (the commands of
# `make -n build` into a tree of the test's) shows that those targets take
# in every file the install copies from the build tree.
tree=$work/make-build
# Whether building one of the targets builds the file (ninja's graph upward).
built_by() {
  local queue=("$1") seen=" " node target
  shift
  while ((${#queue[@]} > 0)); do
    node=${queue[0]}
    queue=("${queue[@]:1}")
    for target in "$@"; do [ "$node" = "$target" ] && return 0; done
    [[ $seen == *" $node "* ]] && continue
    seen+="$node "
    while read -r node; do queue+=("$node"); done < <(ninja -C "$tree" -t query "$node" 2>/dev/null |
      sed -n '/^  outputs:$/,$p' | sed '1d; s/^ *//')
  done
  return 1
}
if command -v make >/dev/null && command -v ninja >/dev/null; then
  steps=$(make -s -n -C "$root" build BUILD="$tree") || fail "make -n build"
  configure=$(grep -F -- "-B $tree " <<<"$steps") || fail "make build does not configure: $steps"
  targets=$(grep -F "cmake --build $tree " <<<"$steps" | sed -n 's/.*--target //p')
  [ -n "$targets" ] || fail "make build builds no named targets: $steps"
  eval "$configure" || fail "configuring $tree as make build does"
  needed=$(grep -F 'file(INSTALL' "$tree/cmake_install.cmake" | grep -o "\"$tree/[^\"]*\"" | sed "s#^\"$tree/##; s#\"\$##")
  [ -n "$needed" ] || fail "the install takes nothing from the build tree: $(cat "$tree/cmake_install.cmake")"
  for file in $needed; do
    # shellcheck disable=SC2086
    built_by "$file" $targets || fail "cmake --install after make build needs $file, which make build (targets: $targets) does not build"
  done
  echo "make build builds all the install takes from the build tree: $(echo $needed)"
else
  echo "SKIP: an install after make build (needs make and ninja)"
fi
echo "installed into a fresh prefix; texts found in its share/spanlet"
