#!/usr/bin/env python3
"""The plan of a tree at two sizes, and against find piped into fpart.

    bench/plan_against_fpart.py BUILD/spanlet [runs] [directory]

Two trees are made in a folder of the directory (default /tmp): 10,000
and 30,000 files, 15 to a folder, half the folders a level below the
others, of sizes spread as a documentation tree's are (most a few KB,
up to 128 KB; sparse files, as neither side reads them). For each
tree, in turn, best of `runs` (default 5) each:

- `spanlet --plan -r` with the tree as drive C (its output thrown away);
- `find TREE -type f | fpart -s 1457664 -i -`: the same files cut into
  parts of a 1.44M diskette's bytes (sizes only).

Prints the CPU time (user + system) and wall time of each, the program's
CPU per file at each size and their ratio (goal: the one at 30,000 within
1.25x of the one at 10,000), and the program's wall time against the
pipeline's at 30,000 (goal 1.2x).
"""
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

PER_FOLDER = 15
DISK_BYTES = 1457664  # a 1.44M diskette's data area


def make_tree(root, files, seed):
    rnd = random.Random(seed)
    folders = max(1, files // PER_FOLDER)
    dirs = []
    for d in range(folders):
        if d < folders // 2 or folders == 1:
            path = os.path.join(root, "dir%d" % d)
        else:
            path = os.path.join(root, "dir%d" % (d - folders // 2), "sub%d" % d)
        os.makedirs(path, exist_ok=True)
        dirs.append(path)
    for f in range(files):
        # Log-spread sizes, 64 bytes to 128 KB, most a few KB (17 KB on average).
        size = int(2 ** rnd.uniform(6, 17))
        with open(os.path.join(dirs[f % folders], "file%d.txt" % f), "wb") as out:
            out.truncate(size)


def timed(argv, cwd=None, stdin=None):
    """(cpu seconds of the children, wall seconds) of one command line or pipeline."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    if isinstance(argv, str):
        status = subprocess.run(argv, shell=True, cwd=cwd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
    else:
        status = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stdin=stdin).returncode
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return status, cpu, wall


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.realpath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    base = sys.argv[3] if len(sys.argv) > 3 else "/tmp"
    if shutil.which("fpart") is None:
        sys.exit("fpart is not installed (scripts/install-deps bench)")
    work = tempfile.mkdtemp(prefix="spanlet-bench-plan-", dir=base)
    try:
        results = {}
        for files in (10000, 30000):
            tree = os.path.join(work, "t%d" % files)
            make_tree(tree, files, files)
            plan = [binary, "--plan", "-r", "--drive", "C=" + tree]
            pipe = "find '%s' -type f | fpart -s %d -i -" % (tree, DISK_BYTES)
            ours, theirs = [], []
            # In turn, so that a machine that gets busier or quieter
            # meanwhile weighs on both alike.
            for _ in range(runs):
                status, cpu, wall = timed(plan, cwd=tree)
                if status not in (0, 1):
                    sys.exit("the plan ended with status %d" % status)
                ours.append((cpu, wall))
                status, cpu, wall = timed(pipe)
                if status != 0:
                    sys.exit("find | fpart failed")
                theirs.append((cpu, wall))
            results[files] = (ours, theirs)
            cpus = sorted(c for c, _ in ours)
            print("%d files: --plan -r CPU %.3f s (best; worst %.3f), %.2f us a file, wall %.3f s; "
                  "find | fpart CPU %.3f s, wall %.3f s; wall ratio %.2f"
                  % (files, cpus[0], cpus[-1], cpus[0] / files * 1e6, min(w for _, w in ours),
                     min(c for c, _ in theirs), min(w for _, w in theirs),
                     min(w for _, w in ours) / min(w for _, w in theirs)))
            sys.stdout.flush()
        per = {n: min(c for c, _ in results[n][0]) / n for n in results}
        ours30, theirs30 = results[30000]
        print("best of %d in %s: CPU a file at 30,000 against 10,000: %.2f (goal 1.25); "
              "plan of 30,000 against find | fpart (wall): %.2f (goal 1.20)"
              % (runs, base, per[30000] / per[10000],
                 min(w for _, w in ours30) / min(w for _, w in theirs30)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
