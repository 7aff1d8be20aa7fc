# The diskette with faults, for end-to-end scripts; sourced after
# tests/support/e2e.sh and tests/support/loop.sh. The script sets WORK (its
# own folder) and BIN (the program; the server, diskette_server, is built
# beside it; RIG_SERVER names another). One diskette at a time:
#
#   need_loop_devices                 # on a line of its own: ctest sees it
#   need_diskette_rig
#   start_diskette "$WORK/disk.img" --do "bad write 300-307"
#   LOOP=$(attach_diskette)           # a loop device in front of it
#   diskette_do "bad read 40" "good 300-307"
#   diskette_stat sectors_written
#   stop_diskette                     # or kill_diskette: the device then
#                                     # fails every request
#   cleanup_diskette                  # in the script's cleanup, before
#                                     # detach_own_loops and rm -rf "$WORK"
#
# The server's folder is $WORK/diskette: the file system on mnt/ (the disk
# file mnt/disk, the control file mnt/control), the drive model's counts in
# stats, a line for each request in log, the server's errors in err.
# The commands of diskette_do are those of faults.h.
#
# However the script ends, nothing stays: the script's cleanup stops the
# server, which lets go of the loop devices on its disk file and unmounts;
# should the script be killed, the suite's guard sends the server the same
# stop. A loop device is detached before the file system under it is
# unmounted: unmounted first (lazily, as it is busy), the device would name
# a file nobody can reach, and no cleanup that looks for the script's own
# backing files would find it.

RIG_DIR=""
RIG_PID=""

# Skips the script where the rig cannot run. The caller takes the loop
# devices' lock itself (need_loop_devices).
need_diskette_rig() {
  [ "$(id -u)" = 0 ] || skip "the FUSE diskette needs root"
  [ -c /dev/fuse ] || skip "no /dev/fuse"
  grep -qw fuse /proc/filesystems 2>/dev/null || skip "the kernel has no FUSE"
  : "${RIG_SERVER:=$(dirname "$BIN")/diskette_server}"
  [ -x "$RIG_SERVER" ] || skip "no diskette_server beside the program (built with libfuse3-dev)"
}

# Serves image $1 (in WORK) as $RIG_DIR/mnt/disk; further arguments go to
# the server (--slow, --no-host-time, --do COMMAND). Waits until the disk
# file answers with the image's size.
start_diskette() {
  local image=$1
  shift
  [ -z "$RIG_PID" ] || fail "start_diskette: a diskette is served already"
  RIG_DIR=$WORK/diskette
  mkdir -p "$RIG_DIR/mnt" || fail "start_diskette: no $RIG_DIR"
  rm -f "$RIG_DIR/stats" "$RIG_DIR/log" "$RIG_DIR/err"
  "$RIG_SERVER" "$image" "$RIG_DIR/mnt" --stats "$RIG_DIR/stats" --log "$RIG_DIR/log" "$@" \
    </dev/null >/dev/null 2>"$RIG_DIR/err" &
  RIG_PID=$!
  local size deadline=$((SECONDS + 10))
  size=$(stat -c %s "$image") || fail "start_diskette: no image $image"
  until [ "$(stat -c %s "$RIG_DIR/mnt/disk" 2>/dev/null)" = "$size" ]; do
    if ! diskette_alive; then
      wait "$RIG_PID"
      RIG_PID=""
      fail "the diskette server did not start: $(cat "$RIG_DIR/err")"
    fi
    ((SECONDS < deadline)) || fail "the diskette server did not answer in 10 s"
    sleep 0.02
  done
}

# Attaches the served disk to a free loop device and prints it; options go
# to losetup first (-r). A machine's udev reads a new device to see what it
# holds: that is over before the device is given, so the counts that
# follow are the script's.
attach_diskette() {
  attach_loop "$@" "$RIG_DIR/mnt/disk" || return 1
  if command -v udevadm >/dev/null; then udevadm settle --timeout=10 >/dev/null 2>&1; fi
  return 0
}

# Gives the server each argument as a command line; fails the script on a
# command the server refuses.
diskette_do() {
  local line
  for line in "$@"; do
    echo "$line" >"$RIG_DIR/mnt/control" 2>/dev/null ||
      fail "the diskette server refused \"$line\": $(tail -1 "$RIG_DIR/err")"
  done
}

# A figure of the drive model's (stats: requests, sectors_written,
# busy_ms ...); returns 1, with a note on standard error, when there is
# none.
diskette_stat() {
  awk -v k="$1" '$1 == k { print $2; found = 1 } END { exit !found }' "$RIG_DIR/stats" 2>/dev/null ||
    { echo "no $1 in $RIG_DIR/stats" >&2; return 1; }
}

# The medium's limit (drive_model.h) of FAT12 image $1, in ms.
diskette_limit() {
  "$RIG_SERVER" --limit "$1" | awk '$1 == "limit_ms" { print $2 }'
}

# Whether the server still runs (an ended one stays a zombie until it is
# waited for, which kill -0 does not tell). Builtins only: a command that
# ends meanwhile would have the shell report a killed server on its own.
diskette_alive() {
  local state
  [ -n "$RIG_PID" ] && read -r state 2>/dev/null <"/proc/$RIG_PID/stat" || return 1
  state=${state##*) }
  [ "${state%% *}" != Z ]
}

# Waits for the server to end, at most $1 seconds (10); its exit status
# goes to DISKETTE_STATUS (3: it died at a sector, die-at).
wait_diskette_end() {
  local deadline=$((SECONDS + ${1:-10}))
  while diskette_alive; do
    ((SECONDS < deadline)) || fail "the diskette server is still running"
    sleep 0.02
  done
  DISKETTE_STATUS=0
  wait "$RIG_PID" 2>/dev/null || DISKETTE_STATUS=$?
  RIG_PID=""
}

# A stop as a user's: the server lets go of its loop devices (a device
# still open goes when its last user closes it) and unmounts. Fails the
# script if the server does not end in 5 s, ends with an error (a
# sanitizer's report among them) or leaves the mount.
stop_diskette() {
  [ -n "$RIG_PID" ] || return 0
  kill -TERM "$RIG_PID" 2>/dev/null
  wait_diskette_end 5
  [ "$DISKETTE_STATUS" = 0 ] || fail "the diskette server ended with $DISKETTE_STATUS: $(cat "$RIG_DIR/err")"
  ! findmnt -rn "$RIG_DIR/mnt" >/dev/null || fail "the diskette server left $RIG_DIR/mnt mounted"
}

# A crash: the file system is left, dead, and every request of a loop
# device on it fails from now on.
kill_diskette() {
  [ -n "$RIG_PID" ] || return 0
  kill -KILL "$RIG_PID" 2>/dev/null
  wait "$RIG_PID" 2>/dev/null
  RIG_PID=""
}

# For the script's cleanup: the server stopped (killed after 4 s), the
# loop devices on the disk file detached, then the file system unmounted.
cleanup_diskette() {
  [ -n "$RIG_DIR" ] || return 0
  if [ -n "$RIG_PID" ]; then
    kill -TERM "$RIG_PID" 2>/dev/null
    local deadline=$((SECONDS + 4))
    while diskette_alive && ((SECONDS < deadline)); do sleep 0.05; done
    kill -KILL "$RIG_PID" 2>/dev/null
    wait "$RIG_PID" 2>/dev/null
    RIG_PID=""
  fi
  # A file system whose server has gone names its file "... (deleted)".
  local disk device file
  disk=$(realpath "$RIG_DIR")/mnt/disk
  while read -r device file; do
    [ "$file" = "$disk" ] || [ "$file" = "$disk (deleted)" ] && losetup -d "$device" 2>/dev/null
  done < <(losetup -l -n -O NAME,BACK-FILE 2>/dev/null)
  findmnt -rn "$RIG_DIR/mnt" >/dev/null || return 0
  local deadline=$((SECONDS + 3))
  until umount "$RIG_DIR/mnt" 2>/dev/null; do
    if ((SECONDS >= deadline)); then
      umount -l "$RIG_DIR/mnt" 2>/dev/null
      return 0
    fi
    sleep 0.05
  done
}

# Fails the script if loop device $1 is still attached to the disk file,
# by its name or by what a lazy unmount leaves of it ("/disk (deleted)").
expect_let_go() {
  local file
  file=$(losetup -n -O BACK-FILE "$1" 2>/dev/null) || return 0
  case $file in
    */mnt/disk | */mnt/disk" (deleted)" | /disk | "/disk (deleted)") fail "$1 is still attached to the disk file ($file)" ;;
  esac
}
