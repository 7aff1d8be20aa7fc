#!/bin/bash
# A NO DELETE run onto 720K images, killed with SIGKILL at random moments
# and resumed (--resume) each time, until a run goes through: at least 20
# kills, some while a file is copied, some at a prompt. In the end every
# file is on exactly one disk, byte for byte, each image is a sound
# diskette, and the manifest (one run) matches the disks line for line,
# with each disk's serial. The moments come from a seeded random: the seed
# is printed, and SPANLET_E2E_SEED=N replays a run.
#
# Before that, what --resume refuses at start: no manifest, or one that
# holds no run (exit status 2, one line).
set -u
BIN=$(realpath "$1")
WORK=$(mktemp -d)
E2E_SOCK="spanlet_resume_killed_$$"
E2E_SESSION=run
E2E_WAIT=20
trap 'tmux -L "$E2E_SOCK" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
SUPPORT="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support"
# shellcheck source=../support/e2e.sh
source "$SUPPORT/e2e.sh"
# shellcheck source=../support/e2e_run.sh
source "$SUPPORT/e2e_run.sh"

# The image writes are slowed (strace delays each pwrite), so that a kill
# lands among a few files rather than after all of them.
command -v strace >/dev/null && strace -f -o /dev/null -e trace=none true 2>/dev/null ||
  { echo "SKIP: strace is needed to slow the copies down"; exit 77; }
SLOW="strace -f -o /dev/null --seccomp-bpf -e trace=pwrite64 -e inject=pwrite64:delay_exit=3000"

SEED=${SPANLET_E2E_SEED:-$(( $(date +%s) % 100000 ))}
echo "seed: $SEED (SPANLET_E2E_SEED=$SEED replays it)"
RANDOM=$SEED
KILLS_WANTED=20
KILLS_AT_MOST=24

# --- refusals ---------------------------------------------------------------------
mkdir -p "$WORK/src"
printf 'run,disk,medium,dos_name,source_name,bytes,crc32,result,piece,volume,modified\r\n' >"$WORK/header.csv"
# refused WHY ARGS...: ends at once with status 2 and the one line WHY.
refused() {
  local why=$1
  shift
  (cd "$WORK/src" && timeout 10 "$BIN" "$@" </dev/null >"$WORK/out" 2>"$WORK/err")
  local status=$?
  [ "$status" = 2 ] || fail "$*: exit status $status"
  [ "$(cat "$WORK/err")" = "spanlet: $why" ] || fail "$* says: $(cat -v "$WORK/err")"
  [ ! -e "$WORK/src/floppies" ] || fail "$*: a disk was made"
}
refused "--resume goes on with the run a manifest holds: it wants --manifest FILE" --resume
refused "--resume: the manifest \"$WORK/header.csv\" cannot be used: it holds no run" --resume --manifest "$WORK/header.csv"
refused "--resume: cannot read the manifest \"$WORK/none.csv\": No such file or directory" --resume --manifest "$WORK/none.csv"
[ ! -e "$WORK/none.csv" ] || fail "--resume made the manifest it could not read"
echo "refusals: no manifest, one without a run, one missing: status 2, one line each"

# --- the set ------------------------------------------------------------------------
rm -rf "$WORK/src"
mkdir -p "$WORK/src" "$WORK/orig"
# 120 files of 5 to 40 KB: more than a 720K root holds, some four disks.
python3 - "$WORK/orig" "$SEED" <<'EOF' || fail "making the files"
import os, random, sys
folder, seed = sys.argv[1], int(sys.argv[2])
rnd = random.Random(seed)
for n in range(1, 121):
    with open(os.path.join(folder, "f%03d.dat" % n), "wb") as f:
        f.write(rnd.randbytes(rnd.randint(5000, 40000)))
EOF
cp -p "$WORK/orig/"* "$WORK/src/"
MANIFEST=$WORK/m.csv

lines() { [ -f "$MANIFEST" ] && echo $(($(wc -l <"$MANIFEST") - 1)) || echo 0; }

# One program run, resumed when the manifest holds lines. With a target of
# lines it is killed once the manifest has that many more (after a random
# few milliseconds more), or at a prompt when the target is "prompt";
# without one it runs to its end. Prompts and the has-files warning get
# Enter. Returns 1 when the run ended by itself.
run_once() {
  local target=${1:-} resume=() start pid
  (($(lines) > 0)) && resume=(--resume)
  start=$(lines)
  PREFIX=$SLOW start_spanlet "$WORK/src" --drive "A=images:$WORK/A:720K" --drive "C=$WORK/src" --manifest "$MANIFEST" \
    "${resume[@]}"
  pid=$(PREFIX=$SLOW program_pid)
  keys 8
  local deadline=$((SECONDS + 60)) pane
  while :; do
    ((SECONDS < deadline)) || fail "run stuck"
    [ -s "$STATUS" ] && return 1
    pane=$(screen)
    if grep -qF -e "Insert disk into DESTINATION drive" -e "This disk has files on it!" <<<"$pane"; then
      [ "$target" = prompt ] && break
      keys Enter
    fi
    [ -n "$target" ] && [ "$target" != prompt ] && (($(lines) >= start + target)) && break
    sleep 0.02
  done
  sleep "0.0$((RANDOM % 5))$((RANDOM % 10))"
  kill -9 "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
  wait_for_file "$STATUS"
  return 0
}

# How many files the images hold that no line names: copies a kill left
# between a copy and its line, which the next run must take over.
unrecorded() {
  python3 - "$MANIFEST" "$WORK/A" <<'EOF'
import csv, os, subprocess, sys
manifest, folder = sys.argv[1:3]
recorded = set()
if os.path.exists(manifest):
    for r in csv.DictReader(open(manifest, newline="")):
        if r["disk"]: recorded.add((r["medium"], r["dos_name"]))
count = 0
for image in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
    if not (image.startswith("DISK") and image.endswith(".IMG")): continue
    out = subprocess.run(["mdir", "-b", "-i", os.path.join(folder, image), "::"], capture_output=True, text=True).stdout
    count += sum(1 for l in out.split() if (image, l.removeprefix("::/")) not in recorded)
print(count)
EOF
}

kills=0
runs=0
left_unrecorded=0
while ((kills < KILLS_AT_MOST)); do
  runs=$((runs + 1))
  if ((RANDOM % 6 == 0)); then target=prompt; else target=$((RANDOM % 4)); fi
  run_once "$target" || break
  kills=$((kills + 1))
  (($(unrecorded) > 0)) && left_unrecorded=$((left_unrecorded + 1))
done
((kills >= KILLS_WANTED)) || fail "the set was done after $kills kills: fewer than $KILLS_WANTED"
if ((kills == KILLS_AT_MOST)); then
  runs=$((runs + 1))
  run_once "" && fail "the last run was killed"
fi
[ "$(cat "$STATUS")" = 0 ] || fail "the last run's exit status: $(cat "$STATUS")"
expect_text "Spanlet has completed sucessfully!"
echo "runs: $runs, killed: $kills ($left_unrecorded leaving a copy without its line), lines: $(lines)," \
  "disks: $(ls "$WORK/A" | grep -c '^DISK...\.IMG$')"

# --- the disks ------------------------------------------------------------------------
# A kill between the writes of a FAT's two copies leaves the second behind:
# fsck.fat finds the first intact and uses it, as DOS and mtools do.
for img in "$WORK/A"/DISK*.IMG; do
  complaints=$(fsck.fat -n "$img" 2>&1 | grep -v -e '^fsck\.fat ' -e '^Reclaimed ' -e 'Leaving filesystem unchanged\.' \
    -e ' files, ' -e '^$' -e '^Starting ' -e 'unused clusters' -e 'lost clusters' -e 'Free cluster summary' \
    -e '^FATs differ but appear to be intact\.' -e '^ *Using first FAT\.')
  [ -z "$complaints" ] || fail "fsck.fat $(basename "$img"): $complaints"
done
python3 "$SUPPORT/../python/manifest_check.py" "$MANIFEST" "$WORK/A" "$WORK/orig" >"$WORK/landed" || fail "the manifest does not match the disks"
# Exactly one copy of each file on all the disks, and one line for it.
python3 - "$WORK/landed" "$WORK/orig" "$MANIFEST" <<'EOF' || fail "a file is not on exactly one disk"
import collections, csv, os, sys
landed, orig, manifest = sys.argv[1:4]
copies = collections.Counter(f.split(":", 1)[1] for f in open(landed).read().split())
wanted = {name.upper() for name in os.listdir(orig)}
bad = {n: c for n, c in copies.items() if c != 1} | {n: 0 for n in wanted - set(copies)}
if set(copies) - wanted: bad["others"] = sorted(set(copies) - wanted)
lines = collections.Counter(r["source_name"] for r in csv.DictReader(open(manifest, newline="")) if r["dos_name"])
bad |= {n: "%d lines" % c for n, c in lines.items() if c != 1}
if bad:
    print("not on exactly one disk:", bad, file=sys.stderr)
    sys.exit(1)
EOF
echo "every file on exactly one disk, byte for byte; the manifest matches the disks"
echo "PASS"
