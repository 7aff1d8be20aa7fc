#!/bin/bash
# The loop device helpers of the device scripts touch only the script's own
# devices (those whose backing file is in its WORK folder): a device someone
# else attached meanwhile, perhaps on a number the script had before, is
# never detached, by detach_loop, by detach_own_loops (every cleanup) or by
# change_medium, which attaches the next image to a free device and moves
# the drive's link.
set -u
WORK=$(mktemp -d)
OTHERS=$(mktemp -d)
E2E_SOCK="spanlet_others_loops_$$"
E2E_SESSION=none
OTHER=""
cleanup() {
  detach_own_loops
  [ -n "$OTHER" ] && [ "$(losetup -n -O BACK-FILE "$OTHER" 2>/dev/null)" = "$(realpath "$OTHERS/theirs.img")" ] &&
    losetup -d "$OTHER"
  rm -rf "$WORK" "$OTHERS"
}
trap cleanup EXIT
# shellcheck source=../support/e2e.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/e2e.sh"
# shellcheck source=../support/loop.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/loop.sh"
fail() {
  echo "FAIL: $*"
  exit 1
}
can_use_loop_devices

truncate -s 1474560 "$OTHERS/theirs.img" "$WORK/one.img" "$WORK/two.img"
# Someone else's device, attached as they would.
OTHER=$(losetup -f --show "$OTHERS/theirs.img") || skip "no free loop device"
theirs() { [ "$(losetup -n -O BACK-FILE "$OTHER" 2>/dev/null)" = "$(realpath "$OTHERS/theirs.img")" ]; }

(attach_loop "$OTHERS/theirs.img" >/dev/null 2>&1) && fail "attach_loop took an image outside WORK"
detach_loop "$OTHER" >/dev/null && fail "detach_loop said it detached $OTHER"
theirs || fail "detach_loop detached someone else's $OTHER"

DRIVE_LINK=$WORK/fd
LOOP=""
change_medium "$WORK/one.img"
first=$LOOP
[ "$(readlink "$DRIVE_LINK")" = "$first" ] || fail "the link does not name $first"
change_medium "$WORK/two.img"
[ "$(readlink "$DRIVE_LINK")" = "$LOOP" ] && [ "$LOOP" != "$first" ] || fail "the link does not name a new device"
own_loop "$first" && fail "change_medium left $first attached"
theirs || fail "change_medium detached someone else's $OTHER"

detach_own_loops
own_loop "$LOOP" && fail "detach_own_loops left $LOOP attached"
theirs || fail "detach_own_loops detached someone else's $OTHER"
echo "PASS"
