#!/bin/bash
# A move (DELETE) onto an image changer and onto a folder changer, watched
# from outside with strace: each source is unlinked only after its copy is
# on stable storage. On an image: the image was synced after the last write
# of that copy, and the new image's name in the changer's folder was synced.
# On a folder disk: the copy's data was synced after its last write (fsync
# of the file before it took its name, or syncfs), the disk folder was
# synced after the rename, and the new disk folder's name in the changer's
# folder was synced.
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_durable_$$"
E2E_SESSION=run
E2E_WAIT=30
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e_run.sh"

if ! command -v strace >/dev/null || ! strace -f -o /dev/null -e trace=none true 2>/dev/null; then
  echo "SKIP: strace cannot trace here"
  exit 77
fi

# Lines of the trace that fail the check, none when every move was durable.
# $1 the trace, $2 the source folder, $3 the changer's folder, $4 images or
# folders, then the moved files in the order they were moved, as
# host-name:disk (f1.dat:DISK001).
durability_faults() {
  local trace=$1 source=$2 changer=$3 kind=$4
  shift 4
  awk -v source="$source" -v changer="$changer" -v kind="$kind" -v moves="$*" '
    # The call and the path of its first argument (strace -y: fd<path>).
    {
      line[NR] = $0
      call[NR] = ""
      if (match($0, /^[0-9]+ +[a-z0-9_]+\(/)) {
        head = substr($0, RSTART, RLENGTH - 1)
        sub(/^[0-9]+ +/, "", head)
        call[NR] = head
      }
      path[NR] = ""
      if (match($0, /\([0-9]+<[^>]*>/)) {
        p = substr($0, RSTART, RLENGTH)
        sub(/^\([0-9]+</, "", p)
        sub(/>$/, "", p)
        path[NR] = p
      }
      ok[NR] = ($0 ~ /\) += 0$/ || $0 ~ /\) += [0-9]+$/)
    }
    function is_sync(i) { return call[i] == "fsync" || call[i] == "fdatasync" }
    # The last sync of target between the lines after and before; 0 if none.
    function find_sync(after, before, target, i) {
      for (i = before - 1; i > after; --i)
        if (ok[i] && is_sync(i) && path[i] == target) return i
      return 0
    }
    # The same for a syncfs of the file system under the changer.
    function find_syncfs(after, before, i) {
      for (i = before - 1; i > after; --i)
        if (ok[i] && call[i] == "syncfs" && index(path[i], changer "/") == 1) return i
      return 0
    }
    END {
      n = split(moves, move, " ")
      previous = 0        # the unlink of the file moved before this one
      previous_disk = 0   # the last unlink of a file on an earlier disk
      disk_before = ""
      for (k = 1; k <= n; ++k) {
        split(move[k], part, ":")
        name = part[1]; disk = part[2]
        if (disk != disk_before) { previous_disk = previous; disk_before = disk }
        unlinked = 0
        for (i = previous + 1; i <= NR; ++i)
          if (call[i] == "unlinkat" && ok[i] && path[i] == source && index(line[i], ", \"" name "\", 0)") > 0) {
            unlinked = i
            break
          }
        if (!unlinked) { print name ": no unlink of the source after the one before"; continue }
        dos = toupper(name)
        if (kind == "images") {
          medium = changer "/" disk ".IMG"
          written = 0
          for (i = unlinked - 1; i > previous; --i)
            if (call[i] == "pwrite64" && path[i] == medium) { written = i; break }
          if (!written) print name ": nothing written to " medium " before its source went"
          else if (!find_sync(written, unlinked, medium))
            print name ": " medium " not synced between its last write (line " written ") and the unlink (line " unlinked ")"
        } else {
          medium = changer "/" disk
          renamed = 0
          for (i = previous + 1; i < unlinked; ++i)
            if (call[i] ~ /^rename/ && ok[i] && index(line[i], "<" medium ">, \"" dos "\")") > 0) { renamed = i; break }
          if (!renamed) { print name ": the copy never took its name " dos " in " medium " before its source went"; continue }
          written = 0
          for (i = renamed - 1; i > previous; --i)
            if (call[i] == "pwrite64" && index(path[i], medium "/") == 1) { written = i; break }
          if (!written) { print name ": nothing written into " medium " before its copy took its name"; continue }
          data = find_syncfs(written, unlinked)
          for (i = renamed - 1; i > written && !data; --i)
            if (ok[i] && is_sync(i) && index(path[i], medium "/") == 1) data = i
          if (!data) print name ": the data of its copy not synced between its last write (line " written ") and the unlink (line " unlinked ")"
          if (!find_sync(renamed, unlinked, medium) && !find_syncfs(renamed, unlinked))
            print name ": " medium " not synced between the rename (line " renamed ") and the unlink (line " unlinked ")"
        }
        if (!find_sync(previous_disk, unlinked, changer) && !find_syncfs(previous_disk, unlinked))
          print name ": the name of " medium " in " changer " not synced before the unlink (line " unlinked ")"
        previous = unlinked
      }
    }' "$trace"
}

TRACED="fsync,fdatasync,syncfs,unlink,unlinkat,rename,renameat,renameat2,pwrite64"

for kind in images folders; do
  src=$WORK/$kind/c/DATA
  changer=$WORK/$kind/out
  mkdir -p "$src"
  head -c 600000 /dev/urandom >"$src/f1.dat"
  head -c 900000 /dev/urandom >"$src/f2.dat"
  head -c 500000 /dev/urandom >"$src/f3.dat"
  cp -a "$src" "$WORK/$kind/orig"
  trace=$WORK/$kind/trace.log
  PREFIX="strace -f -y -qq -o $(printf '%q' "$trace") -e trace=$TRACED"
  start_spanlet "$WORK/$kind/c" --drive "C=$WORK/$kind/c" --drive "A=$kind:$changer:1.44M"
  PREFIX=""
  set_directory DATA
  set_delete
  keys 8
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  # The first disk takes f1.dat and f3.dat; then the prompt for the second.
  deadline=$((SECONDS + E2E_WAIT))
  until [ "$(ls "$src")" = f2.dat ]; do
    ((SECONDS < deadline)) || fail "$kind: the first disk's files were not moved: $(ls "$src")"
    sleep 0.05
  done
  wait_for "Insert disk into DESTINATION drive"
  keys Enter
  wait_for "Spanlet has completed sucessfully!"
  [ "$(exit_status)" = 0 ] || fail "$kind: exit status $(cat "$STATUS")"
  [ -z "$(ls -A "$src")" ] || fail "$kind: the source folder still holds $(ls -A "$src")"

  # The copies are whole, where first fit puts them.
  for placed in f1.dat:DISK001 f3.dat:DISK001 f2.dat:DISK002; do
    name=${placed%%:*} disk=${placed##*:}
    dos=$(echo "$name" | tr '[:lower:]' '[:upper:]')
    if [ "$kind" = images ]; then
      fsck.fat -n "$changer/$disk.IMG" >"$WORK/fsck.log" 2>&1 || { cat "$WORK/fsck.log"; fail "fsck.fat $disk.IMG"; }
      rm -f "$WORK/back"
      mcopy -n -i "$changer/$disk.IMG" "::$dos" "$WORK/back" || fail "$kind: no $dos on $disk"
      cmp -s "$WORK/back" "$WORK/$kind/orig/$name" || fail "$kind: $dos on $disk differs"
    else
      cmp -s "$changer/$disk/$dos" "$WORK/$kind/orig/$name" || fail "$kind: $dos on $disk differs"
    fi
  done

  faults=$(durability_faults "$trace" "$src" "$changer" "$kind" f1.dat:DISK001 f3.dat:DISK001 f2.dat:DISK002)
  if [ -n "$faults" ]; then
    echo "$faults"
    grep -v pwrite64 "$trace" | sed 's/^/  trace: /' | head -80
    fail "$kind: a source went before its copy was durable"
  fi
done

echo "PASS"
