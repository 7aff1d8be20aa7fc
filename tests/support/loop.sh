# Loop devices for the end-to-end scripts that stand them in for a diskette
# drive; sourced after e2e.sh. The script sets WORK, the folder it made for
# itself: the images it attaches lie there, and a loop device is the
# script's own while its backing file does. Others use loop devices on the
# same machine at the same time, so a script takes only free devices
# (losetup -f), never takes a number again once it has let it go (someone
# else may have it by then), and detaches only its own. To change the
# diskette at a prompt, it attaches the next image to a free device and moves
# a link the drive is named by (device:$WORK/fd), as a user's
# /dev/disk/by-id/... name is a link too.
#
# Each script holds a lock for its whole run, so two of them never race for
# devices or slow each other's timings down.

# Skips the script where loop devices cannot be used. Under ctest a script
# gets loop devices only when CMakeLists.txt names it among the
# E2E_LOOP_DEVICE_SCRIPTS (E2E_LOOP_DEVICES=yes): it then runs alone among
# them, and its wait for the lock is allowed for.
can_use_loop_devices() {
  [ "${E2E_LOOP_DEVICES:-}" != no ] ||
    fail "$(basename "$0" .sh) uses loop devices: name it in E2E_LOOP_DEVICE_SCRIPTS (CMakeLists.txt)"
  command -v losetup >/dev/null || skip "losetup is not installed"
  [ "$(id -u)" = 0 ] || skip "loop devices need root"
  [ -e /dev/loop-control ] || skip "no /dev/loop-control"
}

# Skips the script where loop devices cannot be used; else waits for the
# lock. The lock is held by a process of its own that ends with the script
# (it looks every 0.2 s), so nothing the script starts, tmux or the
# program, ever holds it: whatever is left of a killed script, the next one
# goes on.
need_loop_devices() {
  can_use_loop_devices
  [ -n "${WORK:-}" ] && [ -d "$WORK" ] || fail "need_loop_devices: no WORK folder"
  local wait=${E2E_LOCK_WAIT:-240} answer="" script=$$ from
  # A guarded run does not count the wait against the script's time.
  [ -n "${E2E_GUARD:-}" ] && : >"$E2E_GUARD/waiting_for_lock"
  exec {from}< <(
    exec 9>>/tmp/spanlet_e2e_loop.lock
    flock -w "$wait" 9 && echo locked && exec tail -s 0.2 --pid="$script" -f /dev/null >/dev/null 2>&1
  )
  read -r answer <&"$from"
  exec {from}<&-
  [ -n "${E2E_GUARD:-}" ] && rm -f "$E2E_GUARD/waiting_for_lock"
  [ "$answer" = locked ] || skip "the loop device lock was busy for $wait s"
}

# Attaches an image of the script's (in WORK) to a free loop device and
# prints the device; extra arguments go to losetup first (-r: read-only).
attach_loop() {
  local image
  image=$(realpath "${*: -1}") || return 1
  case $image in "$(realpath "$WORK")"/*) ;; *) fail "attach_loop: $image is not in $WORK" ;; esac
  losetup -f --show "${@:1:$#-1}" "$image" 2>/dev/null
}

# Whether the device's backing file is one of the script's.
own_loop() {
  local file
  file=$(losetup -n -O BACK-FILE "$1" 2>/dev/null) || return 1
  case $file in "$(realpath "$WORK")"/*) return 0 ;; *) return 1 ;; esac
}

# Detaches each device given that is the script's own; any other is left
# alone. Fails if one of them is not the script's.
detach_loop() {
  local device status=0
  for device in "$@"; do
    if own_loop "$device"; then
      losetup -d "$device" || status=1
    else
      echo "note: $device is not this script's (backing file \"$(losetup -n -O BACK-FILE "$device" 2>/dev/null)\"); left alone"
      status=1
    fi
  done
  return "$status"
}

# Every loop device of the script's, for its cleanup.
detach_own_loops() {
  [ -n "${WORK:-}" ] && [ -d "$WORK" ] || return 0
  local device file real
  real=$(realpath "$WORK")
  while read -r device file; do
    case $file in "$real"/*) losetup -d "$device" 2>/dev/null ;; esac
  done < <(losetup -l -n -O NAME,BACK-FILE 2>/dev/null)
}

# Points the link at the device, in one step (a rename): a program that
# opens the link meanwhile finds the old device or the new one.
point_link() {
  ln -sfn "$2" "$1.new" && mv -Tf "$1.new" "$1"
}

# The diskette change at a prompt: the image goes into a free loop device,
# the link $DRIVE_LINK is moved to it, and the device before (LOOP) is
# detached; LOOP is then the new device. Options for losetup go first (-r).
# Detached, the device before must be gone at once: a device the program
# still holds open would linger (its detach waits for the close).
change_medium() {
  local before=${LOOP:-} device
  device=$(attach_loop "$@") || fail "no free loop device for ${*: -1}"
  [ -n "$device" ] || fail "no free loop device for ${*: -1}"
  point_link "$DRIVE_LINK" "$device" || fail "could not point $DRIVE_LINK at $device"
  LOOP=$device
  [ -n "$before" ] || return 0
  detach_loop "$before" || fail "could not detach $before"
  local deadline=$((SECONDS + 5))
  while own_loop "$before"; do
    ((SECONDS < deadline)) || fail "the program still holds $before at the prompt"
    sleep 0.05
  done
}
