#!/bin/bash
# A script that cannot run here shows as skipped, not passed: skip() ends it
# with status 77, and the guard passes that on to ctest as it is, unless
# the script left something behind, which fails it as a pass would.
set -u
HERE=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

cat >"$WORK/skips.sh" <<INNER
source "$HERE/../support/e2e.sh"
skip "nothing of this kind runs here"
INNER
cat >"$WORK/skips_leaving_a_server.sh" <<INNER
source "$HERE/../support/e2e.sh"
tmux -L left new-session -d -s left sleep 600
skip "nothing of this kind runs here"
INNER
for c in "skips|77|SKIP: nothing of this kind runs here" \
         "skips_leaving_a_server|1|FAIL: the script left these behind"; do
  IFS='|' read -r name status says <<<"$c"
  bash "$HERE/../support/e2e_guard.sh" 20 "$WORK/$name.sh" >"$WORK/out" 2>&1
  got=$?
  [ "$got" = "$status" ] || fail "$name: status $got, not $status: $(cat "$WORK/out")"
  grep -qxF -- "$says" "$WORK/out" || fail "$name: no line \"$says\" in: $(cat "$WORK/out")"
done
echo "PASS"
