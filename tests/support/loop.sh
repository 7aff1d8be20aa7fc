# Loop devices for the end-to-end scripts that stand them in for a diskette
# drive; sourced after e2e.sh. Each script holds a lock for its whole run, so
# two of them never change media on nodes the other one uses.

# Ends the script as skipped, with the reason.
skip() {
  echo "SKIP: $*"
  exit 0
}

# Skips the script where loop devices cannot be used; else takes the lock.
need_loop_devices() {
  command -v losetup >/dev/null || skip "losetup is not installed"
  [ "$(id -u)" = 0 ] || skip "loop devices need root"
  [ -e /dev/loop-control ] || skip "no /dev/loop-control"
  exec 9>/tmp/spanlet_e2e_loop.lock
  flock -w 300 9 || skip "the loop device lock is busy"
}

# Attaches an image to a free loop device and prints the device; extra
# arguments go to losetup (-r: read-only).
attach_loop() {
  local image=$1
  shift
  losetup -f --show "$@" "$image" 2>/dev/null
}
