#!/usr/bin/env python3
"""The whole run against the same set made by hand.

    bench/against_pipeline.py BUILD/spanlet [runs] [directory]

2,000 files of 6 KB in a folder of the directory (default /tmp) go onto
1.44M image disks twice over, in turn, best of `runs` (default 5) each:

- by the program, on a pseudo terminal of 80 x 25 that this script drives
  as a user would: Esc at the licence, 8 at the menu, Enter as soon as each
  insert prompt shows (NO DELETE, the default drives but A, images in a
  folder of the directory);
- by hand: fpart -f 224 cuts the list into diskettes of at most 224 files
  (the root directory's entries), mkfs.fat -C makes each image, mcopy
  fills it.

Prints the CPU time (user + system, of the program or of the pipeline's
commands) and the ratio, and the wall time: the program's from the 8 to
its completion, less the half-second pause each answered prompt makes
(counted), against the pipeline's.
"""
import os
import pty
import re
import resource
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time

FILES, SIZE, PER_DISK = 2000, 6000, 224
PAUSE_S = 0.5  # the message dialog's pause after its answer


class Screen:
    """Just enough of a terminal for what the program sends: text, cursor
    positions and moves forward, colours and modes ignored."""

    def __init__(self):
        self.rows = [[" "] * 80 for _ in range(25)]
        self.row = self.col = 0
        self.pending = b""

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        i = 0
        while i < len(data):
            b = data[i]
            if b == 0x1B:
                m = re.compile(rb"\x1b\[([?0-9;]*)([ -/]*)([@-~])").match(data, i)
                if m is None:
                    self.pending = data[i:]
                    return
                self.csi(m.group(1).decode(), m.group(3).decode())
                i = m.end()
                continue
            if b in (0x0D, 0x0A, 0x07):
                if b == 0x0D:
                    self.col = 0
                elif b == 0x0A:
                    self.row = min(self.row + 1, 24)
                i += 1
                continue
            n = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
            if i + n > len(data):
                self.pending = data[i:]
                return
            if self.col < 80:
                self.rows[self.row][self.col] = data[i:i + n].decode("utf-8", "replace")
            self.col += 1
            i += n

    def csi(self, params, final):
        if params.startswith("?"):
            return
        nums = [int(p) if p else 0 for p in params.split(";")] if params else []
        if final == "H":
            self.row = max(1, nums[0] if nums else 1) - 1
            self.col = max(1, nums[1] if len(nums) > 1 else 1) - 1
        elif final == "C":
            self.col += max(1, nums[0] if nums else 1)
        elif final == "J" and nums[:1] == [2]:
            self.rows = [[" "] * 80 for _ in range(25)]

    def text(self):
        return "\n".join("".join(r) for r in self.rows)


def program_run(binary, source, images):
    """One whole run: (cpu seconds, wall seconds less the pauses, prompts)."""
    shutil.rmtree(images, ignore_errors=True)
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(source)
        os.environ["TERM"] = "xterm-256color"
        os.execv(binary, [binary, "--drive", "A=images:" + images])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    screen = Screen()
    state, prompts, shown, start, end = "licence", 0, False, None, None
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        screen.feed(data)
        text = screen.text()
        if state == "licence" and "LICENCE" in text:
            os.write(fd, b"\x1b")
            state = "menu"
        elif state == "menu" and "[9] Quit Program" in text:
            os.write(fd, b"8")
            start = time.monotonic()
            state = "run"
        elif state == "run":
            prompt = "Insert disk into DESTINATION drive" in text
            if prompt and not shown:
                os.write(fd, b"\r")
                prompts += 1
            shown = prompt
            if "completed sucessfully" in text:
                end = time.monotonic()
                state = "done"
    # The program ends at the completion screen.
    _, status, usage = os.wait4(pid, 0)
    os.close(fd)
    if end is None or os.waitstatus_to_exitcode(status) != 0:
        sys.exit("the run did not complete (state %s, status %d)" % (state, os.waitstatus_to_exitcode(status)))
    return usage.ru_utime + usage.ru_stime, end - start - PAUSE_S * prompts, prompts, usage.ru_utime


def pipeline_run(source, images, lists):
    """The same set by hand: (cpu seconds, wall seconds, disks)."""
    shutil.rmtree(images, ignore_errors=True)
    shutil.rmtree(lists, ignore_errors=True)
    os.makedirs(images)
    os.makedirs(lists)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(["fpart", "-f", str(PER_DISK), "-o", os.path.join(lists, "disk"), source], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    disks = sorted(os.listdir(lists))
    for n, name in enumerate(disks, 1):
        image = os.path.join(images, "DISK%03d.IMG" % n)
        subprocess.run(["mkfs.fat", "-C", image, "1440"], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(lists, name)) as f:
            files = f.read().split("\n")
        subprocess.run(["mcopy", "-i", image] + [p for p in files if p] + ["::"], check=True,
                       env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall, len(disks), after.ru_utime - before.ru_utime


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.realpath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    base = sys.argv[3] if len(sys.argv) > 3 else "/tmp"
    if shutil.which("fpart") is None:
        sys.exit("fpart is not installed (scripts/install-deps bench)")
    work = tempfile.mkdtemp(prefix="spanlet-bench-pipeline-", dir=base)
    try:
        source = os.path.join(work, "src")
        os.makedirs(source)
        payload = os.urandom(SIZE)
        for i in range(1, FILES + 1):
            with open(os.path.join(source, "f%04d.dat" % i), "wb") as f:
                f.write(payload)
        # Turn about, so that a machine that gets busier or quieter meanwhile
        # weighs on both alike.
        ours, theirs = [], []
        for _ in range(runs):
            ours.append(program_run(binary, source, os.path.join(work, "A")))
            theirs.append(pipeline_run(source, os.path.join(work, "hand"), os.path.join(work, "lists")))
        cpu, wall, user = min(r[0] for r in ours), min(r[1] for r in ours), min(r[3] for r in ours)
        hand_cpu, hand_wall = min(r[0] for r in theirs), min(r[1] for r in theirs)
        hand_user = min(r[3] for r in theirs)
        print("%d files of %d bytes in %s, best of %d" % (FILES, SIZE, base, runs))
        print("spanlet:  %d disks, CPU %.3f s (user %.3f), wall %.3f s outside its %d half-second pauses"
              % (ours[0][2], cpu, user, wall, ours[0][2]))
        print("by hand:  %d disks (fpart -f %d, mkfs.fat -C, mcopy), CPU %.3f s (user %.3f), wall %.3f s"
              % (theirs[0][2], PER_DISK, hand_cpu, hand_user, hand_wall))
        print("CPU ratio %.2f (goal 1.50), wall ratio %.2f" % (cpu / hand_cpu, wall / hand_wall))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
